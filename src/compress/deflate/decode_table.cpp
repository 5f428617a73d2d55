/*
 * Builds a look-up table indexed by the next input bits: 1024 entries for the first ten, then
 * tables of 32 for the remaining five bits of longer codes.
 */
#include "compress/deflate/decode_table.h"

#include "compress/deflate/huffman.h"

namespace quorvan::deflate {

bool DecodeTable::build(std::span<const uint8_t> lengths, std::span<const Entry> meanings) {
  constexpr size_t firstSize = size_t{1} << firstBits;
  constexpr size_t secondSize = size_t{1} << (maxCodeLength - firstBits);

  std::array<uint16_t, literalSymbols + 2> codes;
  if (!assignCodes(lengths, codes)) return false;

  // An invalid code counts as a long one, so that input which merely ends there waits for more.
  constexpr Entry invalid{.codeBits = maxCodeLength};
  m_entries.assign(firstSize, invalid);

  for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    const unsigned length = lengths[symbol];
    if (length == 0) continue;

    Entry entry = meanings[symbol];
    entry.codeBits = static_cast<uint8_t>(length);
    if (length <= firstBits) {
      // The bits after a short code can be anything, so it fills every slot whose low bits match:
      // a code of 3 bits takes 128 of the 1024.
      for (size_t at = codes[symbol]; at < firstSize; at += size_t{1} << length) m_entries[at] = entry;
      continue;
    }

    const size_t prefix = codes[symbol] % firstSize;
    if (m_entries[prefix].kind != Kind::Link) {
      // The link holds an index, taken before the insertion below, which may move the entries in
      // memory.
      m_entries[prefix] = {.value = static_cast<uint16_t>(m_entries.size()), .kind = Kind::Link};
      m_entries.insert(m_entries.end(), secondSize, invalid);
    }
    for (size_t at = codes[symbol] >> firstBits; at < secondSize; at += size_t{1} << (length - firstBits)) {
      m_entries[m_entries[prefix].value + at] = entry;
    }
  }
  return true;
}

}  // namespace quorvan::deflate
