/*
 * Frames payloads into SSH packets and takes them out of a received byte stream. The writer
 * compresses, pads and seals at the end of the caller's buffer; the reader buffers input, opens
 * the length, waits for the rest, checks it and strips the padding. Both keep a sequence number
 * that goes on across new keys unless these restart it, and it must stay in step with the peer's.
 */
#include "net/ssh/packets.h"

#include <utility>

#include "core/log_base.h"
#include "crypto/random/quorvan_rand.h"

namespace quorvan {
namespace {

constexpr size_t lengthSize = 4;
constexpr size_t headerSize = lengthSize + 1;
constexpr size_t minPadding = 4;
constexpr size_t randomStockSize = 2048;

}  // namespace

bool SshPacketDirection::install(const SshPacketKeys& keys, CipherDirection direction, LogBase& log) {
  // The new cipher is made before the old one is replaced, so a failure here leaves cipher,
  // compression mode and sequence number as they were.
  auto cipher = SshPacketCipher::create(keys, direction, log);
  if (!cipher) return false;

  m_cipher = std::move(cipher);
  m_compression = keys.algorithms.compression->start;
  if (keys.restartsSequence) m_sequence = 0;
  return true;
}

bool SshPacketDirection::compresses() const {
  using enum SshCompressionAlgorithm::Start;
  return m_compression == AtOnce || (m_compression == AfterLogin && m_loggedIn);
}

bool SshPacketWriter::installNewKeys(const SshPacketKeys& keys, LogBase& log) {
  m_compressor.restart();
  return install(keys, CipherDirection::Encrypt, log);
}

bool SshPacketWriter::write(ByteView head, ByteView body, DataBuffer& out, LogBase& log) {
  const SshPacketCipher::Layout& layout = m_cipher->layout();
  const size_t start = out.size();

  // Room for the length and the padding count, which are known only after compression and padding.
  out.extend(headerSize);
  if (compresses()) {
    m_compressor.compress(head, body, out);
  } else {
    out.append(head);
    out.append(body);
  }

  // With blocks of 8 and a payload of 10, 15 bytes need 1 more; that is under the minimum, so 9
  // are added and the packet has 24. If the length field is not counted, 11 bytes need 5, and the
  // packet has 20.
  size_t padding = layout.blockSize - (out.size() - start - layout.unpaddedSize) % layout.blockSize;
  if (padding < minPadding) padding += layout.blockSize;
  if (!appendPadding(padding, out, log)) return false;

  const size_t size = out.size() - start;
  uint8_t* const tag = out.extend(layout.tagSize).data();
  // Taken after the last growth of the buffer, which may have moved the bytes.
  const MutableBytes packet{out.data() + start, size};
  storeBe32(packet.data(), size - lengthSize);
  packet[lengthSize] = padding;
  return m_cipher->seal(m_sequence++, packet, tag, log);
}

bool SshPacketWriter::appendPadding(size_t count, DataBuffer& out, LogBase& log) {
  // Random bytes are drawn in bulk and used up from the end, so that small packets do not each
  // call the generator and no padding is used twice.
  if (m_randomStock.size() < count && !QuorvanRand::appendRandomBytes(randomStockSize, m_randomStock, log))
    return false;

  out.append(m_randomStock.view().last(count));
  m_randomStock.shorten(count);
  return true;
}

bool SshPacketReader::installNewKeys(const SshPacketKeys& keys, LogBase& log) {
  m_decompressor.restart();
  return install(keys, CipherDirection::Decrypt, log);
}

DataBuffer& SshPacketReader::input() {
  // The last packet is dropped only now, because the payload handed out may point into it. The
  // exchange keeps a second call from removing more.
  m_input.removeHead(std::exchange(m_usedSize, 0));
  return m_input;
}

SshPacketReader::Result SshPacketReader::read(ByteView& payload, LogBase& log) {
  const SshPacketCipher::Layout& layout = m_cipher->layout();
  const MutableBytes bytes{input()};
  if (m_rejecting) return reject(log);

  // The length is kept while the rest arrives, since opening it again would run the cipher twice
  // over the same bytes.
  if (!m_length) {
    if (bytes.size() < layout.headSize) return Result::NeedMore;

    m_length = m_cipher->openLength(m_sequence, bytes.first(layout.headSize), log);
    if (!m_length || !isValidLength(*m_length)) return reject(log);
  }

  const size_t size = lengthSize + *m_length;
  if (bytes.size() < size + layout.tagSize) return Result::NeedMore;
  if (!m_cipher->open(m_sequence, bytes.first(size), bytes.subspan(size, layout.tagSize), log))
    return reject(log);

  // Counted once the packet has passed its check, so lastSequenceNumber is that of the packet
  // being returned.
  ++m_sequence;
  m_length.reset();
  m_usedSize = size + layout.tagSize;
  return unwrap(bytes.first(size), payload, log);
}

bool SshPacketReader::isValidLength(uint32_t length) const {
  const SshPacketCipher::Layout& layout = m_cipher->layout();
  // A length of 4 or less cannot hold the padding count and the least padding. With blocks of 16,
  // a length of 28 passes, as 4 + 28 is 32, and 30 does not.
  return length > minPadding && length <= maxPacketLength &&
         (lengthSize + length - layout.unpaddedSize) % layout.blockSize == 0;
}

SshPacketReader::Result SshPacketReader::unwrap(ByteView packet, ByteView& payload, LogBase& log) {
  static constexpr uint8_t ignored[] = {static_cast<uint8_t>(SshMsg::Ignore)};

  const size_t padding = packet[lengthSize];
  // Keeps the subtraction below from wrapping: a packet of 16 bytes can have up to 11 of padding,
  // which leaves an empty payload.
  if (padding < minPadding || headerSize + padding > packet.size()) {
    log.logError("Invalid padding length in SSH packet.");
    return Result::Corrupt;
  }

  payload = packet.subspan(headerSize, packet.size() - headerSize - padding);
  if (compresses() && !m_decompressor.decompress(payload, log)) return Result::Corrupt;
  // An empty payload becomes an Ignore message, so callers can read a message number from the
  // first byte. The array is static because the view outlives this call.
  if (payload.empty()) payload = ignored;
  return Result::Packet;
}

// With CBC, the moment of giving up would tell an attacker what a block of their choice decrypts to. So a bad
// length and a bad MAC both fail only when as many bytes have come as the longest packet has.
SshPacketReader::Result SshPacketReader::reject(LogBase& log) {
  const SshPacketCipher::Layout& layout = m_cipher->layout();
  // Set first, so that later reads return here without running the cipher again.
  m_rejecting = true;
  if (layout.isCbc && m_input.size() < lengthSize + maxPacketLength + layout.tagSize) return Result::NeedMore;

  log.logError("Invalid packet length or MAC.");
  return Result::Corrupt;
}

}  // namespace quorvan
