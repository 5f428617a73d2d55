/*
 * Builds Huffman codes in two independent steps: code lengths from frequencies, then the codes
 * themselves from the lengths. For the lengths, `countDepths` finds only how many codes each
 * length gets, `restoreKraftSum` repairs those counts if the limit was exceeded, and
 * `chooseCodeLengths` deals them out to the symbols, longest to rarest. A length of 0 means that a
 * symbol has no code.
 */
#include "compress/deflate/huffman.h"

#include <algorithm>

#include "compress/deflate/deflate_format.h"

namespace quorvan::deflate {
namespace {

constexpr size_t maxSymbols = literalSymbols + 2;
using LengthCounts = std::array<unsigned, maxCodeLength + 1>;

struct Leaf {
  uint32_t frequency;
  uint16_t symbol;
};

// Huffman's algorithm on sorted leaves. The inner nodes arise in order too, so two queues replace the heap.
LengthCounts countDepths(std::span<const Leaf> leaves, unsigned limit) {
  const size_t count = leaves.size();
  // Leaves take indices 0 to count - 1 and inner nodes follow, the root last. This needs at least
  // two leaves.
  const size_t root = 2 * count - 2;
  std::array<uint32_t, 2 * maxSymbols> weight;
  std::array<uint16_t, 2 * maxSymbols> parent;
  for (size_t i = 0; i < count; ++i) weight[i] = leaves[i].frequency;

  size_t nextLeaf = 0;
  size_t nextInner = count;
  for (size_t node = count; node <= root; ++node) {
    weight[node] = 0;
    for (int child = 0; child < 2; ++child) {
      // When `nextInner` equals `node`, no finished inner node is waiting and a leaf must be
      // taken.
      const bool takeLeaf = nextLeaf < count && (nextInner == node || weight[nextLeaf] <= weight[nextInner]);
      const size_t taken = takeLeaf ? nextLeaf++ : nextInner++;
      weight[node] += weight[taken];
      parent[taken] = static_cast<uint16_t>(node);
    }
  }

  LengthCounts counts{};
  std::array<uint16_t, 2 * maxSymbols> depth;
  depth[root] = 0;
  // A parent has a higher index than its children, so its depth is known first. Frequencies 1, 1,
  // 2, 4 give depths 3, 3, 2, 1.
  for (size_t node = root; node-- > 0;) {
    depth[node] = depth[parent[node]] + 1;
    if (node < count) ++counts[std::min<unsigned>(depth[node], limit)];
  }
  return counts;
}

// Cutting lengths to the limit has over-filled the code. Each step pairs one of the longest codes with a
// shorter one.
void restoreKraftSum(LengthCounts& counts, unsigned limit) {
  // Counts in units of the longest code: a code of `length` bits uses 2^(limit - length) of the
  // 2^limit places.
  uint32_t sum = 0;
  for (unsigned length = 1; length <= limit; ++length) sum += counts[length] << (limit - length);

  for (; sum > 1u << limit; --sum) {
    unsigned shorter = limit - 1;
    while (counts[shorter] == 0) --shorter;
    // Frees exactly one place and keeps the number of codes. With limit 3, lengths 1, 2, 3, 3, 3
    // use 9 of 8 places; one step makes them 1, 3, 3, 3, 3, which use 8.
    --counts[limit];
    --counts[shorter];
    counts[shorter + 1] += 2;
  }
}

uint16_t reversed(uint32_t code, unsigned length) {
  // Swaps bits, pairs, nibbles and then bytes, and shifts out the padding: 011 becomes 110.
  code = (code & 0x5555) << 1 | (code >> 1 & 0x5555);
  code = (code & 0x3333) << 2 | (code >> 2 & 0x3333);
  code = (code & 0x0F0F) << 4 | (code >> 4 & 0x0F0F);
  return __builtin_bswap16(static_cast<uint16_t>(code)) >> (16 - length);
}

}  // namespace

void chooseCodeLengths(std::span<const uint32_t> frequencies, unsigned limit, std::span<uint8_t> lengths) {
  std::array<Leaf, maxSymbols> leaves;
  size_t count = 0;
  for (size_t symbol = 0; symbol < frequencies.size(); ++symbol) {
    if (frequencies[symbol] > 0) leaves[count++] = {frequencies[symbol], static_cast<uint16_t>(symbol)};
  }
  // Tops up with unused symbols at frequency 0, so `frequencies` needs at least two entries.
  for (uint16_t symbol = 0; count < 2; ++symbol) {
    if (frequencies[symbol] == 0) leaves[count++] = {0, symbol};
  }
  std::sort(leaves.begin(), leaves.begin() + count,
            [](const Leaf& a, const Leaf& b) { return a.frequency < b.frequency; });

  LengthCounts counts = countDepths({leaves.data(), count}, limit);
  restoreKraftSum(counts, limit);

  std::fill(lengths.begin(), lengths.end(), 0);
  const Leaf* rarest = leaves.data();
  for (unsigned length = limit; length > 0; --length) {
    for (unsigned i = 0; i < counts[length]; ++i) lengths[rarest++->symbol] = static_cast<uint8_t>(length);
  }
}

bool assignCodes(std::span<const uint8_t> lengths, std::span<uint16_t> codes) {
  LengthCounts counts{};
  for (const uint8_t length : lengths) ++counts[length];

  LengthCounts next{};
  for (unsigned length = 1, code = 0; length <= maxCodeLength; ++length, code <<= 1) {
    // The first code of each length follows the last shorter one, doubled. Lengths 2, 1, 3, 3 give
    // 10, 0, 110, 111 before reversal.
    next[length] = code;
    code += counts[length];
    // Only too many codes are refused, such as three of length 1; a code with gaps passes.
    if (code > 1u << length) return false;
  }

  for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    if (const unsigned length = lengths[symbol]) codes[symbol] = reversed(next[length]++, length);
  }
  return true;
}

}  // namespace quorvan::deflate
