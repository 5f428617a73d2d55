#pragma once

#include <vector>

#include "compress/deflate/deflate_format.h"
#include "core/data_buffer.h"

namespace quorvan::deflate {

// Collects literals and matches, and writes them as whichever kind of block is shortest.
class BlockWriter {
public:
  void addLiteral(uint8_t byte) {
    m_tokens.push_back({byte, 0});
    ++m_literalCounts[byte];
  }

  void addMatch(unsigned length, unsigned distance);
  size_t tokenCount() const { return m_tokens.size(); }

  // `source` is what the collected tokens stand for.
  void writeBlock(ByteView source, bool isLast, DataBuffer& out);

  // Ends on a byte boundary. Without bytes it is the marker of a flush.
  void writeStored(ByteView bytes, bool isLast, DataBuffer& out);
  void alignToByte(DataBuffer& out);

private:
  struct Token {
    uint16_t lengthOrByte;
    uint16_t distance;  // 0 for a literal.
  };

  class Bits;
  struct Codes;

  void writeTokens(const Codes& codes, Bits& bits) const;
  size_t bitsOfTokens(const Codes& codes) const;

  std::vector<Token> m_tokens;
  std::array<uint32_t, literalSymbols> m_literalCounts{};
  std::array<uint32_t, distanceSymbols> m_distanceCounts{};
  uint64_t m_partialByte = 0;
  unsigned m_partialBits = 0;
};

}  // namespace quorvan::deflate
