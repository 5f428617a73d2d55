// MD5, RFC 1321.
#include <bit>

#include "crypto/hash/algorithms.h"

namespace quorvan {
namespace {

// floor(2^32 * |sin(i + 1)|)
constexpr uint32_t sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
constexpr int shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
// Word number (firstWord + wordStride * step) % 16, with the step counted over all 64. Step 17 is
// in round 1 and reads (1 + 5 * 17) % 16 = 6. Counting on from earlier rounds changes nothing, as
// 16 times a stride vanishes modulo 16.
constexpr int firstWord[4] = {0, 1, 5, 0};
constexpr int wordStride[4] = {1, 5, 3, 7};

// Keeps the compiler from regrouping a sum that is already in its best order.
inline uint32_t settled(uint32_t value) {
  // The empty asm adds no instruction of its own, but tells the compiler that the value may have
  // changed in its register.
  asm("" : "+r"(value));
  return value;
}

// Each step waits for x, the result of the step before, so everything else is added first.
inline uint32_t addMix(int round, uint32_t sum, uint32_t x, uint32_t y, uint32_t z) {
  switch (round) {
    case 0: return settled(sum) + (z ^ (x & (y ^ z)));
    case 1: return settled(sum + (y & ~z)) + (x & z);
    // The two masked halves never have a set bit in common, so adding them equals joining them
    // with OR, and the half without x can go into the sum early.
    case 2: return settled(sum) + (x ^ settled(y ^ z));
    default: return settled(sum) + (y ^ (x | ~z));
  }
}

void transform(ChainingState& state, const uint8_t* blocks, size_t count) {
  std::array<uint32_t, 4> chain{state.words[0], state.words[1], state.words[2], state.words[3]};

  for (; count > 0; --count, blocks += 64) {
    // These are copies: chain must keep the values from before the block for the addition at the
    // end.
    auto [a, b, c, d] = chain;

#pragma GCC unroll 64
    for (int step = 0; step < 64; ++step) {
      const int round = step / 16;
      const uint32_t word = loadLe32(blocks + 4 * ((firstWord[round] + wordStride[round] * step) % 16));
      const uint32_t sum = addMix(round, a + word + sines[step], b, c, d);
      a = d;
      d = c;
      c = b;
      // b still holds its old value, the same that c has just received, and MD5 adds the rotated
      // sum to it.
      b += std::rotl(sum, shifts[round][step % 4]);
    }

    chain = {settled(chain[0] + a), settled(chain[1] + b), settled(chain[2] + c), settled(chain[3] + d)};
  }
  std::copy(chain.begin(), chain.end(), state.words);
}

}  // namespace

constinit const DigestAlgorithm _qvMd5{
    64, 16, {.words = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}}, transform, finishLittleEndian};

}  // namespace quorvan
