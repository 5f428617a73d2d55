/*
 * Decodes an LZMA stream in one pass with bounded memory. `RangeDecoder` turns input bytes into
 * bits, the shared `Model` turns bits into packets, and `decode` checks each packet before it
 * writes the literal or copy to `Window`. The window serves both as the history that copies and
 * contexts look back into and as the buffer for output. Running out of input is only flagged while
 * a packet is read, so `decode` must test the flag before it uses the packet.
 */
#include "compress/lzma/lzma.h"
#include "compress/lzma/lzma_model.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "files/io/buffered_source.h"

namespace quorvan {
namespace {

using namespace lzma;

// The numbers are logged.
enum class Outcome { Done = 0, Corrupt = 1, InputEnded = 8, OutputFailed = 9 };

class RangeDecoder {
public:
  explicit RangeDecoder(BufferedSource& source) : m_source{source} {}

  // The encoder's first byte out is always 0, so any other value marks a corrupt stream. The next
  // four bytes fill the code.
  bool start() {
    const bool isValid = nextByte() == 0;
    for (size_t i = 0; i < sizeof m_code; ++i) m_code = m_code << 8 | nextByte();
    return isValid;
  }

  // The range is split in proportion to the probability, and the side the code falls in is the
  // bit. At the start, an even chance gives a bound of 0x7FFFFC00: a smaller code means 0. The
  // unnamed argument is the value an encoder would write.
  unsigned bit(Probability& probability, unsigned) {
    const uint32_t bound = probability.shareOf(m_range);
    const bool isOne = m_code >= bound;
    if (isOne) {
      m_code -= bound;
      m_range -= bound;
      probability.sawOne();
    } else {
      m_range = bound;
      probability.sawZero();
    }
    normalize();
    return isOne;
  }

  uint32_t directBits(unsigned count, uint32_t) {
    uint32_t value = 0;
    while (count-- > 0) {
      m_range /= 2;
      const bool isOne = m_code >= m_range;
      m_code -= isOne ? m_range : 0;
      value = value * 2 + isOne;
      normalize();
    }
    return value;
  }

  bool ranOut() const { return m_ranOut; }
  // The encoder flushes its low end in full, so after the last packet nothing remains of the code.
  bool mayEndHere() const { return m_code == 0; }

private:
  uint8_t nextByte() {
    const int byte = m_source.getByte();
    // The flag stays set once the input has ended. The made-up bytes after that let the current
    // packet complete, and `decode` then discards it.
    m_ranOut |= byte == BufferedSource::endOfData;
    return static_cast<uint8_t>(byte);
  }

  // One byte is enough. A probability stays within 31 to 2017 of 2048, so a range of at least 2^24
  // shrinks to no less than 8192 * 31 = 253,952, and a shift by 8 lifts that above the floor
  // again.
  void normalize() {
    if (m_range >= rangeFloor) return;
    m_range <<= 8;
    m_code = m_code << 8 | nextByte();
  }

  BufferedSource& m_source;
  uint32_t m_range = UINT32_MAX;
  uint32_t m_code = 0;
  bool m_ranOut = false;
};

// The latest output. It grows with the data, and becomes a ring once it has the dictionary's size.
class Window {
public:
  Window(uint32_t dictionarySize, _qvOutput& output, _qvIoParams& io, LogBase& log)
      : m_limit{std::max<size_t>(dictionarySize, smallest)}, m_output{output}, m_io{io}, m_log{log} {}

  uint64_t total() const { return m_total; }
  // An offset of 0 means the latest byte. Copies must pass this test first, since `byteAt` does
  // not check how far back it looks.
  bool reaches(uint32_t offset) const { return offset < m_total && offset < m_limit; }

  uint8_t byteAt(uint32_t offset) const {
    if (m_total == 0) return 0;
    // Offsets beyond the start of the ring continue from its end: with a limit of 4096 and
    // `m_next` at 2, offset 5 is index 4092.
    return m_bytes[(offset < m_next ? m_next : m_next + m_limit) - offset - 1];
  }

  bool put(uint8_t byte) {
    if (m_next == m_pieceEnd && !startPiece()) return false;
    m_bytes[m_next++] = byte;
    ++m_total;
    return true;
  }

  bool deliver() {
    const ByteView piece = m_bytes.view().subspan(m_delivered, m_next - m_delivered);
    m_delivered = m_next;
    return m_output.writeBytes(piece, m_io, m_log);
  }

private:
  static constexpr size_t smallest = 4096;
  static constexpr size_t pieceSize = 64 * 1024;

  bool startPiece() {
    // Bytes must be handed on before the ring wraps, or new data would overwrite them.
    if (!deliver()) return false;

    if (m_next == m_limit) m_next = m_delivered = 0;
    // Growing by pieces means that a large dictionary size in the header costs no memory until
    // data fills it. A limit of 100,000 gives piece ends of 65,536 and 100,000, then 65,536 again
    // after the wrap.
    m_pieceEnd = std::min(m_next + pieceSize, m_limit);
    if (m_pieceEnd > m_bytes.size()) m_bytes.extend(m_pieceEnd - m_bytes.size());
    return true;
  }

  const size_t m_limit;
  _qvOutput& m_output;
  _qvIoParams& m_io;
  LogBase& m_log;
  DataBuffer m_bytes;
  size_t m_delivered = 0;
  size_t m_next = 0;
  size_t m_pieceEnd = 0;
  uint64_t m_total = 0;
};

Outcome decode(RangeDecoder& coder, Model& model, Window& window, std::optional<uint64_t> size) {
  const bool isValid = coder.start();
  if (coder.ranOut()) return Outcome::InputEnded;
  if (!isValid) return Outcome::Corrupt;

  const auto byteAt = [&](uint32_t offset) { return window.byteAt(offset); };
  // Without a size the first test always holds, so only an end marker ends the loop. With the size
  // reached but code left over, one more packet is read, and it must be the end marker.
  while (window.total() != size || !coder.mayEndHere()) {
    const Packet packet = model.code(coder, {}, window.total(), byteAt);
    if (coder.ranOut()) return Outcome::InputEnded;

    if (packet.offset == endMarker) {
      if (!coder.mayEndHere() || (size && window.total() != *size)) return Outcome::Corrupt;
      break;
    }
    // The total never exceeds the size, so the subtraction cannot wrap. With 2 bytes to go, a copy
    // of 3 is corrupt.
    if (size && std::max(packet.length, 1u) > *size - window.total()) return Outcome::Corrupt;
    if (packet.length > 0 && !window.reaches(packet.offset)) return Outcome::Corrupt;

    if (packet.length == 0 && !window.put(packet.literal)) return Outcome::OutputFailed;
    for (unsigned i = 0; i < packet.length; ++i) {
      // A copy may overlap its own output, so each byte is looked up after the one before it is
      // stored: offset 0 repeats the last byte.
      if (!window.put(window.byteAt(packet.offset))) return Outcome::OutputFailed;
    }
  }
  return window.deliver() ? Outcome::Done : Outcome::OutputFailed;
}

}  // namespace

bool lzmaDecodeToOutput(_qvDataSource& source, _qvOutput& output, std::optional<uint64_t> size,
                        _qvIoParams& io, LogBase& log) {
  BufferedSource buffered{source, io, log};
  std::array<uint8_t, 5> header;
  if (buffered.readBytes(header) < header.size()) return log.fail("Failed to read LZMA properties bytes.");
  // The byte packs three numbers: 93 is 2 * 45 + 0 * 9 + 3, which gives 3, 0 and 2. From 225 on,
  // the third would exceed 4.
  if (header[0] >= Properties::byteLimit)
    return log.fail("Failed to allocate for LZMA decoding.", "unsupportedProperties", header[0]);

  RangeDecoder coder{buffered};
  Model model{Properties::fromByte(header[0])};
  Window window{loadLe32(&header[1]), output, io, log};
  const Outcome outcome = decode(coder, model, window, size);
  return outcome == Outcome::Done ||
         log.fail("Failed to decode LZMA data.", "LzmaError", static_cast<int>(outcome));
}

}  // namespace quorvan
