#pragma once

#include "compress/lzma/lzma_model.h"
#include "core/data_buffer.h"

namespace quorvan::lzma {

// The input of the encoder, with chains of the earlier positions that begin with the same four bytes. Its
// memory grows with the input, up to five times the dictionary.
class MatchFinder {
public:
  static constexpr uint32_t dictionarySize = 1 << 24;

  explicit MatchFinder(std::optional<uint64_t> expectedSize);

  // Also forgets what lies further than the dictionary's size before `position`.
  void append(ByteView bytes, uint64_t position);

  uint64_t end() const { return m_start + m_window.size(); }
  uint8_t byteAt(uint64_t position) const { return m_window[position - m_start]; }

  // How long a copy to `position` from `offset + 1` bytes back could be.
  unsigned lengthAt(uint64_t position, uint32_t offset) const;

  // The best copy, or one of length 0. Each position may be asked for once, in rising order.
  Packet find(uint64_t position);

private:
  uint32_t insert(uint64_t position);

  DataBuffer m_window;
  uint64_t m_start = 0;
  uint64_t m_inserted = 0;

  // Positions are kept modulo 2^32. A stale one does no harm, because the bytes are always compared.
  unsigned m_hashBits;
  std::vector<uint32_t> m_heads;
  std::vector<uint32_t> m_earlier;
};

// Whether a copy pays better than another, given that each doubling of the offset costs a bit.
bool isBetter(const Packet& copy, const Packet& other);

}  // namespace quorvan::lzma
