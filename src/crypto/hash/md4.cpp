// MD4, RFC 1320.
#include <bit>

#include "crypto/hash/algorithms.h"

namespace quorvan {
namespace {

constexpr uint32_t roundConstants[3] = {0, 0x5a827999, 0x6ed9eba1};
constexpr int shifts[3][4] = {{3, 7, 11, 19}, {3, 5, 9, 13}, {3, 9, 11, 15}};
// Indexed by round and by step within the round: step 17 is round 1, position 1, and so reads word
// 4.
constexpr uint8_t wordOrder[3][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15},
    {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15},
};

constexpr uint32_t mix(int round, uint32_t x, uint32_t y, uint32_t z) {
  // Where a bit of x is set the result takes the bit of y, elsewhere that of z. Round 1 takes the
  // majority of the three bits instead.
  if (round == 0) return z ^ (x & (y ^ z));
  if (round == 1) return (x & (y | z)) | (y & z);
  return x ^ y ^ z;
}

void transform(ChainingState& state, const uint8_t* blocks, size_t count) {
  for (; count > 0; --count, blocks += 64) {
    uint32_t a = state.words[0], b = state.words[1], c = state.words[2], d = state.words[3];

#pragma GCC unroll 48
    for (int step = 0; step < 48; ++step) {
      const int round = step / 16;
      const uint32_t word = loadLe32(blocks + 4 * wordOrder[round][step % 16]);
      const uint32_t sum = a + word + roundConstants[round] + mix(round, b, c, d);
      // Only one word is computed per step. The others move along by one place, and copying from d
      // towards b keeps each old value until it has been read.
      a = d;
      d = c;
      c = b;
      b = std::rotl(sum, shifts[round][step % 4]);
    }

    state.words[0] += a;
    state.words[1] += b;
    state.words[2] += c;
    state.words[3] += d;
  }
}

}  // namespace

constinit const DigestAlgorithm _qvMd4{
    64, 16, {.words = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}}, transform, finishLittleEndian};

}  // namespace quorvan
