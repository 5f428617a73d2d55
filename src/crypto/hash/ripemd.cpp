// RIPEMD-128, -160, -256 and -320 (Dobbertin, Bosselaers and Preneel): two parallel lines of four or five
// words, which the single-width digests merge after each block and the double-width ones keep apart.
#include <bit>

#include "crypto/hash/algorithms.h"

namespace quorvan {
namespace {

enum Side { Left, Right };

// Round r reads the message through rho applied r times, after 9i + 5 on the right side.
constexpr auto wordOrder = [] {
  constexpr uint8_t rho[16] = {7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8};
  std::array<std::array<uint8_t, 80>, 2> order{};
  for (int step = 0; step < 80; ++step) {
    order[Left][step] = static_cast<uint8_t>(step < 16 ? step : rho[order[Left][step - 16]]);
    order[Right][step] = static_cast<uint8_t>(step < 16 ? (9 * step + 5) % 16 : rho[order[Right][step - 16]]);
  }
  return order;
}();

// By round and message word.
constexpr uint8_t shifts[5][16] = {
    {11, 14, 15, 12, 5, 8, 7, 9, 11, 13, 14, 15, 6, 7, 9, 8},
    {12, 13, 11, 15, 6, 9, 9, 7, 12, 15, 11, 13, 7, 8, 7, 7},
    {13, 15, 14, 11, 7, 7, 6, 8, 13, 14, 13, 12, 5, 5, 6, 9},
    {14, 11, 12, 14, 8, 6, 5, 5, 15, 12, 15, 14, 9, 9, 8, 6},
    {15, 12, 13, 13, 9, 5, 8, 6, 14, 11, 12, 11, 8, 6, 5, 5},
};

constexpr uint32_t leftConstants[5] = {0, 0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xa953fd4e};
constexpr uint32_t rightConstants[5] = {0x50a28be6, 0x5c4dd124, 0x6d703ef3, 0x7a6d76e9, 0};

// The word that the lines of RIPEMD-320 exchange after each round; those of RIPEMD-256 take them in order.
constexpr int exchangedOfFive[5] = {1, 3, 0, 2, 4};

constexpr uint32_t mix(int function, uint32_t x, uint32_t y, uint32_t z) {
  switch (function) {
    case 0: return x ^ y ^ z;
    case 1: return z ^ (x & (y ^ z));
    case 2: return (x | ~y) ^ z;
    case 3: return y ^ (z & (x ^ y));
    default: return x ^ (y | ~z);
  }
}

// A line has as many rounds as words.
template <int width>
using Line = std::array<uint32_t, width>;

template <int width>
[[gnu::always_inline]] inline void advance(Line<width>& v, Side side, int step, const uint8_t* block) {
  const int round = step / 16;
  const int function = side == Left ? round : width - 1 - round;
  const uint32_t constant = side == Left ? leftConstants[round] : function == 0 ? 0 : rightConstants[round];
  const int word = wordOrder[side][step];
  const uint32_t sum = v[0] + loadLe32(block + 4 * word) + constant + mix(function, v[1], v[2], v[3]);
  const uint32_t rotated = std::rotl(sum, shifts[round][word]);

  if constexpr (width == 4) {
    v = {v[3], rotated, v[1], v[2]};
  } else {
    v = {v[4], rotated + v[4], v[1], std::rotl(v[2], 10), v[3]};
  }
}

template <int width, bool doubled>
void transform(ChainingState& state, const uint8_t* blocks, size_t count) {
  uint32_t* chain = state.words;

  for (; count > 0; --count, blocks += 64) {
    Line<width> start, left, right;
    std::copy_n(chain, width, start.begin());
    std::copy_n(chain + (doubled ? width : 0), width, right.begin());
    left = start;

#ifndef __clang__  // Clang takes minutes over the unrolled steps when it also sanitizes them.
#pragma GCC unroll 80
#endif
    for (int step = 0; step < 16 * width; ++step) {
      advance<width>(left, Left, step, blocks);
      advance<width>(right, Right, step, blocks);
      if (doubled && step % 16 == 15) {
        const int exchanged = width == 4 ? step / 16 : exchangedOfFive[step / 16];
        std::swap(left[exchanged], right[exchanged]);
      }
    }

    for (int i = 0; i < width; ++i) {
      if constexpr (doubled) {
        chain[i] += left[i];
        chain[width + i] += right[i];
      } else {
        chain[i] = start[(i + 1) % width] + left[(i + 2) % width] + right[(i + 3) % width];
      }
    }
  }
}

constexpr ChainingState initialOfFour{.words = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0x76543210,
                                                0xfedcba98, 0x89abcdef, 0x01234567}};
constexpr ChainingState initialOfFive{.words = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0,
                                                0x76543210, 0xfedcba98, 0x89abcdef, 0x01234567, 0x3c2d1e0f}};

}  // namespace

constinit const DigestAlgorithm Ripemd128{64, 16, initialOfFour, transform<4, false>, finishLittleEndian};
constinit const DigestAlgorithm Ripemd160{64, 20, initialOfFive, transform<5, false>, finishLittleEndian};
constinit const DigestAlgorithm Ripemd256{64, 32, initialOfFour, transform<4, true>, finishLittleEndian};
constinit const DigestAlgorithm Ripemd320{64, 40, initialOfFive, transform<5, true>, finishLittleEndian};

}  // namespace quorvan
