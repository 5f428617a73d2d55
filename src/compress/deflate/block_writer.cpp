/*
 * Turns collected literals and matches into deflate blocks. `addLiteral` and `addMatch` queue
 * tokens and count their symbols; `writeBlock` fits Huffman codes to those counts, prices the
 * block as stored, fixed and dynamic, writes the cheapest, and clears tokens and counts for the
 * next. A deflate block need not end on a byte boundary, so the bits of an unfinished byte stay in
 * `m_partialByte` and `m_partialBits` between calls, and `alignToByte` must bring them out before
 * whole bytes are appended.
 */
#include "compress/deflate/block_writer.h"

#include <algorithm>

#include "compress/deflate/huffman.h"

namespace quorvan::deflate {
namespace {

// Each range overwrites the table from its base upwards, so a length ends up with the last range
// that starts at or below it. Length 258 thus gets the range of its own that deflate gives it, not
// the one before.
constexpr auto rangeOfLength = [] {
  std::array<uint8_t, maxMatch + 1> table{};
  for (size_t range = 0; range < lengthRanges.size(); ++range) {
    for (unsigned length = lengthRanges[range].base; length <= maxMatch; ++length)
      table[length] = static_cast<uint8_t>(range);
  }
  return table;
}();

// Beyond the first four, each doubling of the offset is split into two ranges, told apart by the
// bit after the highest. Distance 100 has offset 99, seven bits wide, so 5 extra bits and range 2
// * 5 + (99 >> 5) = 13.
unsigned rangeOfDistance(unsigned distance) {
  const unsigned offset = distance - 1;
  if (offset < 4) return offset;
  const unsigned extraBits = std::bit_width(offset) - 2;
  return 2 * extraBits + (offset >> extraBits);
}

template <size_t size>
struct Code {
  std::array<uint8_t, size> lengths{};
  std::array<uint16_t, size> bits{};

  void fit(std::span<const uint32_t> frequencies, unsigned limit) {
    chooseCodeLengths(frequencies, limit, lengths);
    assignCodes(lengths, bits);
  }

  // The lengths without the unused symbols at the end.
  std::span<const uint8_t> used() const {
    size_t count = size;
    while (lengths[count - 1] == 0) --count;
    return {lengths.data(), count};
  }
};

// The lengths of a dynamic block's codes, with runs folded into repeat symbols.
struct CodeDescription {
  struct Item {
    uint8_t symbol;
    uint8_t extra;
  };

  CodeDescription(std::span<const uint8_t> literalLengths, std::span<const uint8_t> distanceLengths) {
    foldRuns(literalLengths);
    foldRuns(distanceLengths);

    std::array<uint32_t, codeLengthSymbols> frequencies{};
    for (const Item& item : items) ++frequencies[item.symbol];
    // The lengths of this code go out in `codeLengthOrder`, so zeros at the end of that order can
    // be left off, down to the four that the format demands.
    code.fit(frequencies, maxCodeLengthCodeLength);
    while (lengthCount > 4 && code.lengths[codeLengthOrder[lengthCount - 1]] == 0) --lengthCount;
  }

  static unsigned extraBits(const Item& item) {
    return item.symbol < repeatPrevious ? 0 : repeatRanges[item.symbol - repeatPrevious].extraBits;
  }

  size_t sizeInBits() const {
    size_t size = 5 + 5 + 4 + 3 * lengthCount;
    for (const Item& item : items) size += code.lengths[item.symbol] + extraBits(item);
    return size;
  }

  // Seven lengths of 8 become a plain 8 and a repeat of 6, because a repeat needs an equal length
  // before it in the same list. Zeros need none: twenty make one `repeatManyZeros` with extra 20 -
  // 11 = 9. A run too short for its repeat symbol is written out one by one.
  void foldRuns(std::span<const uint8_t> lengths) {
    for (size_t at = 0; at < lengths.size();) {
      const uint8_t length = lengths[at];
      size_t run = 1;
      while (at + run < lengths.size() && lengths[at + run] == length) ++run;

      const uint8_t symbol = length != 0 ? repeatPrevious : run < 11 ? repeatFewZeros : repeatManyZeros;
      const Range range = repeatRanges[symbol - repeatPrevious];
      if (run < range.base || (length != 0 && (at == 0 || lengths[at - 1] != length))) {
        items.push_back({length, 0});
        ++at;
      } else {
        const size_t extra = std::min<size_t>(run - range.base, (1u << range.extraBits) - 1);
        items.push_back({symbol, static_cast<uint8_t>(extra)});
        at += range.base + extra;
      }
    }
  }

  std::vector<Item> items;
  Code<codeLengthSymbols> code;
  unsigned lengthCount = codeLengthSymbols;
};

}  // namespace

// Appends bits to the output, in which it makes room once. The last partial byte goes back to the writer.
class BlockWriter::Bits {
public:
  // `put` stores eight bytes at a time however few are new, so the room includes slack past the
  // last bit; the destructor gives back what was not used. `m_next` points into `out`, so nothing
  // else may append to it while this object lives.
  Bits(BlockWriter& writer, size_t bitCount, DataBuffer& out)
      : m_writer{writer},
        m_out{out},
        m_next{out.extend(bitCount / 8 + 2 * sizeof m_buffer).data()},
        m_buffer{writer.m_partialByte},
        m_count{writer.m_partialBits} {}

  ~Bits() {
    m_out.shorten(m_out.end() - m_next);
    m_writer.m_partialByte = m_buffer;
    m_writer.m_partialBits = m_count;
  }

  // At most 56 bits.
  void put(uint64_t value, unsigned count) {
    // At most 7 bits are pending, so 56 more still fit in 64. With 5 pending, a put of 12 makes
    // 17: two whole bytes are passed and one bit stays.
    m_buffer |= value << m_count;
    m_count += count;
    storeLe64(m_next, m_buffer);
    m_next += m_count / 8;
    m_buffer >>= m_count & ~7u;
    m_count &= 7;
  }

  void startBlock(BlockType type, bool isLast) { put(static_cast<unsigned>(type) << 1 | isLast, 3); }

private:
  BlockWriter& m_writer;
  DataBuffer& m_out;
  uint8_t* m_next;
  uint64_t m_buffer;
  unsigned m_count;
};

struct BlockWriter::Codes {
  Code<fixedLiteralLengths.size()> literals;
  Code<fixedDistanceLengths.size()> distances;

  static const Codes& fixed() {
    static const Codes codes = [] {
      Codes made{{fixedLiteralLengths}, {fixedDistanceLengths}};
      assignCodes(made.literals.lengths, made.literals.bits);
      assignCodes(made.distances.lengths, made.distances.bits);
      return made;
    }();
    return codes;
  }
};

void BlockWriter::addMatch(unsigned length, unsigned distance) {
  m_tokens.push_back({static_cast<uint16_t>(length), static_cast<uint16_t>(distance)});
  ++m_literalCounts[firstLengthSymbol + rangeOfLength[length]];
  ++m_distanceCounts[rangeOfDistance(distance)];
}

void BlockWriter::writeBlock(ByteView source, bool isLast, DataBuffer& out) {
  // Set and not added to, as a block has exactly one end symbol; `bitsOfTokens` prices it through
  // this count.
  m_literalCounts[endOfBlock] = 1;
  Codes own;
  own.literals.fit(m_literalCounts, maxCodeLength);
  own.distances.fit(m_distanceCounts, maxCodeLength);
  const CodeDescription description{own.literals.used(), own.distances.used()};

  constexpr size_t storedOverhead = 5;
  const size_t dynamicBits = description.sizeInBits() + bitsOfTokens(own);
  const size_t fixedBits = bitsOfTokens(Codes::fixed());
  const size_t storedBits = 8 * (source.size() + storedOverhead * (1 + source.size() / maxStoredSize));

  // Stored must be strictly shorter to win, and fixed wins a tie with dynamic.
  if (storedBits < std::min(dynamicBits, fixedBits)) {
    writeStored(source, isLast, out);
  } else if (fixedBits <= dynamicBits) {
    Bits bits{*this, fixedBits, out};
    bits.startBlock(BlockType::Fixed, isLast);
    writeTokens(Codes::fixed(), bits);
  } else {
    Bits bits{*this, dynamicBits, out};
    bits.startBlock(BlockType::Dynamic, isLast);
    // The end of the block has a code in every block, so at least `firstLengthSymbol` lengths are
    // in use and the difference is not negative.
    bits.put(own.literals.used().size() - firstLengthSymbol, 5);
    bits.put(own.distances.used().size() - 1, 5);
    bits.put(description.lengthCount - 4, 4);
    for (unsigned i = 0; i < description.lengthCount; ++i)
      bits.put(description.code.lengths[codeLengthOrder[i]], 3);
    for (const CodeDescription::Item& item : description.items) {
      bits.put(description.code.bits[item.symbol], description.code.lengths[item.symbol]);
      bits.put(item.extra, CodeDescription::extraBits(item));
    }
    writeTokens(own, bits);
  }

  m_tokens.clear();
  m_literalCounts.fill(0);
  m_distanceCounts.fill(0);
}

void BlockWriter::writeStored(ByteView bytes, bool isLast, DataBuffer& out) {
  do {
    const ByteView piece = bytes.first(std::min(bytes.size(), maxStoredSize));
    bytes = bytes.subspan(piece.size());
    // The temporary ends with this statement and hands its bits back to the writer, where
    // `alignToByte` looks for them.
    Bits{*this, 0, out}.startBlock(BlockType::Stored, isLast && bytes.empty());
    alignToByte(out);

    uint8_t* const sizes = out.extend(4).data();
    storeLe16(sizes, static_cast<uint16_t>(piece.size()));
    storeLe16(sizes + 2, static_cast<uint16_t>(~piece.size()));
    out.append(piece);
  } while (!bytes.empty());
}

void BlockWriter::alignToByte(DataBuffer& out) {
  if (m_partialBits > 0) out.appendChar(static_cast<uint8_t>(m_partialByte));
  m_partialByte = m_partialBits = 0;
}

void BlockWriter::writeTokens(const Codes& codes, Bits& bits) const {
  const auto& [literals, distances] = codes;
  for (const auto [length, distance] : m_tokens) {
    if (distance == 0) {
      bits.put(literals.bits[length], literals.lengths[length]);
      continue;
    }

    const unsigned lengthRange = rangeOfLength[length];
    const unsigned symbol = firstLengthSymbol + lengthRange;
    const uint64_t lengthExtra = length - lengthRanges[lengthRange].base;
    const unsigned lengthBits = literals.lengths[symbol] + lengthRanges[lengthRange].extraBits;

    const unsigned range = rangeOfDistance(distance);
    const uint64_t distanceExtra = distance - distanceRanges[range].base;
    const uint64_t distanceCode = distances.bits[range] | distanceExtra << distances.lengths[range];

    // One `put` takes the whole match: at most 15 + 5 bits for the length and 15 + 13 for the
    // distance, 48 in all, within its limit of 56.
    bits.put(literals.bits[symbol] | lengthExtra << literals.lengths[symbol] | distanceCode << lengthBits,
             lengthBits + distances.lengths[range] + distanceRanges[range].extraBits);
  }
  bits.put(literals.bits[endOfBlock], literals.lengths[endOfBlock]);
}

size_t BlockWriter::bitsOfTokens(const Codes& codes) const {
  size_t size = 0;
  for (unsigned symbol = 0; symbol < literalSymbols; ++symbol) {
    const unsigned extraBits =
        symbol < firstLengthSymbol ? 0 : lengthRanges[symbol - firstLengthSymbol].extraBits;
    size += size_t{m_literalCounts[symbol]} * (codes.literals.lengths[symbol] + extraBits);
  }
  for (unsigned symbol = 0; symbol < distanceSymbols; ++symbol) {
    size += size_t{m_distanceCounts[symbol]} *
            (codes.distances.lengths[symbol] + distanceRanges[symbol].extraBits);
  }
  return size;
}

}  // namespace quorvan::deflate
