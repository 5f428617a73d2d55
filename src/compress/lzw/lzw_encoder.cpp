/*
 * Writes the longest known string as one code, then adds that string plus the next byte to a hash
 * table. Codes are packed from the lowest bit up and widen as the table fills; a full table stays
 * until compression gets worse, when a clear code starts it afresh. One string is held back
 * between calls of `write`, so `finish` must come last, to write it and the remaining bits.
 */
#include <algorithm>
#include <vector>

#include "compress/lzw/lzw.h"
#include "files/io/buffered_output.h"

namespace quorvan::QuorvanLzw {
namespace {

class Encoder {
public:
  explicit Encoder(BufferedOutput& output) : m_output{output} {}

  void write(ByteView bytes) {
    for (const uint8_t byte : bytes) {
      if (m_bytesIn++ == 0) {
        m_prefix = byte;
        continue;
      }

      // A prefix has at most 16 bits, so the key fits in 24.
      const uint32_t key = m_prefix << 8 | byte;
      Slot& slot = find(key);
      if (slot.code != unused) {
        m_prefix = slot.code;
        continue;
      }

      putCode(m_prefix);
      m_prefix = byte;
      // The prefix is a single byte by now, so it stays valid even if the table is cleared.
      if (m_nextCode < 1u << maxWidth) {
        addString(slot, key);
      } else if (m_bytesIn >= m_checkpoint) {
        clearIfRatioFalls();
      }
    }
  }

  void finish() {
    if (m_bytesIn > 0) putCode(m_prefix);
    if (m_bitCount > 0) m_output.putByte(static_cast<uint8_t>(m_bits));
  }

private:
  static constexpr unsigned hashBits = maxWidth + 1;
  // Zero can mark an empty slot because added strings have codes from 257 up.
  static constexpr uint32_t unused = 0;
  static constexpr uint64_t checkInterval = 10000;

  // A string, as the code of its prefix and its last byte.
  struct Slot {
    uint32_t key = 0;
    uint32_t code = unused;
  };

  Slot& find(uint32_t key) {
    // The table has twice as many slots as there are codes, so the search always meets an empty
    // one.
    size_t index = key * 0x9E3779B1u >> (32 - hashBits);
    while (m_slots[index].code != unused && m_slots[index].key != key) index = (index + 1) % (1u << hashBits);
    return m_slots[index];
  }

  void addString(Slot& slot, uint32_t key) {
    slot = {key, m_nextCode++};
    if (m_nextCode > 1u << m_width) changeWidth(m_width + 1);
  }

  // A full table is kept for as long as it suits the data.
  void clearIfRatioFalls() {
    m_checkpoint = m_bytesIn + checkInterval;
    // Both counts run from the start of the data: 30000 bytes in and 10000 out give 768. The
    // division is sound because a code was written just before.
    const uint64_t ratio = m_bytesIn * 256 / m_bytesOut;
    if (ratio >= m_bestRatio) {
      m_bestRatio = ratio;
      return;
    }

    putCode(clearCode);
    changeWidth(minWidth);
    std::fill(m_slots.begin(), m_slots.end(), Slot{});
    m_nextCode = clearCode + 1;
    // The first check after the table has filled again then sets a new mark to beat.
    m_bestRatio = 0;
  }

  // The filler codes must still have the old width, because the decoder reads whole groups of it.
  // They are needed after a clear code; a growing width finds the group full, first after 256
  // codes.
  void changeWidth(unsigned width) {
    while (m_codesOut % codesPerGroup != 0) putCode(0);
    m_width = width;
  }

  void putCode(uint32_t code) {
    // At most 7 bits wait between calls, so with a code of 16 there are never more than 23.
    m_bits |= code << m_bitCount;
    for (m_bitCount += m_width; m_bitCount >= 8; m_bitCount -= 8) {
      m_output.putByte(static_cast<uint8_t>(m_bits));
      m_bits >>= 8;
      ++m_bytesOut;
    }
    ++m_codesOut;
  }

  BufferedOutput& m_output;
  std::vector<Slot> m_slots = std::vector<Slot>(1u << hashBits);
  uint32_t m_prefix = 0;
  uint32_t m_nextCode = clearCode + 1;
  unsigned m_width = minWidth;

  uint32_t m_bits = 0;
  unsigned m_bitCount = 0;
  uint64_t m_codesOut = 0;

  uint64_t m_bytesIn = 0;
  uint64_t m_bytesOut = 0;
  uint64_t m_checkpoint = checkInterval;
  uint64_t m_bestRatio = 0;
};

}  // namespace

bool lzwCompress(_qvDataSource& source, _qvOutput& output, Magic magic, _qvIoParams& io, LogBase& log) {
  BufferedOutput buffered{output, io, log};
  if (magic == Magic::Present) {
    for (const uint8_t byte : magicBytes) buffered.putByte(byte);
  }
  buffered.putByte(blockModeFlag | maxWidth);

  Encoder encoder{buffered};
  const auto encode = [&](ByteView chunk) {
    encoder.write(chunk);
    return !buffered.failed();
  };
  if (!source.forEachChunk(encode, io, log)) return false;

  encoder.finish();
  return buffered.flush();
}

}  // namespace quorvan::QuorvanLzw
