#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The constants of RFC 1951.
namespace quorvan::deflate {

enum class BlockType : uint8_t { Stored, Fixed, Dynamic };

constexpr size_t windowSize = 32 * 1024;
constexpr size_t maxStoredSize = 65535;
constexpr unsigned maxMatch = 258;
constexpr unsigned maxCodeLength = 15;

constexpr unsigned endOfBlock = 256;
constexpr unsigned firstLengthSymbol = 257;
constexpr unsigned literalSymbols = 286;
constexpr unsigned distanceSymbols = 30;

// A symbol that stands for `base` plus the number in the extra bits that follow it.
struct Range {
  uint16_t base;
  uint8_t extraBits;
};

// Consecutive ranges: `plain` without extra bits, then one more bit for every `step` symbols.
template <size_t count>
constexpr std::array<Range, count> makeRanges(unsigned base, unsigned plain, unsigned step) {
  std::array<Range, count> ranges{};
  for (unsigned i = 0; i < count; ++i) {
    const unsigned extraBits = i < plain ? 0 : (i - plain) / step + 1;
    ranges[i] = {static_cast<uint16_t>(base), static_cast<uint8_t>(extraBits)};
    base += 1u << extraBits;
  }
  return ranges;
}

inline constexpr auto lengthRanges = [] {
  auto ranges = makeRanges<literalSymbols - firstLengthSymbol>(3, 8, 4);
  ranges.back() = {maxMatch, 0};
  return ranges;
}();

// The last two exist in Deflate64 only.
inline constexpr auto distanceRanges = makeRanges<distanceSymbols + 2>(1, 4, 2);

// A dynamic block describes its two codes with a third, whose last three symbols repeat a length.
constexpr unsigned codeLengthSymbols = 19;
constexpr unsigned maxCodeLengthCodeLength = 7;
enum RepeatSymbol : uint8_t { repeatPrevious = 16, repeatFewZeros, repeatManyZeros };
inline constexpr Range repeatRanges[] = {{3, 2}, {3, 3}, {11, 7}};
inline constexpr uint8_t codeLengthOrder[codeLengthSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                               11, 4,  12, 3, 13, 2, 14, 1, 15};

inline constexpr auto fixedLiteralLengths = [] {
  std::array<uint8_t, literalSymbols + 2> lengths{};
  for (unsigned i = 0; i < lengths.size(); ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  return lengths;
}();

inline constexpr auto fixedDistanceLengths = [] {
  std::array<uint8_t, distanceSymbols + 2> lengths{};
  lengths.fill(5);
  return lengths;
}();

}  // namespace quorvan::deflate
