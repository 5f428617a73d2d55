// SHA-1, FIPS 180-4.
#include <bit>

#include "crypto/hash/algorithms.h"
#include "platform/cpu_features.h"

namespace quorvan {
namespace {

constexpr uint32_t roundConstants[4] = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xca62c1d6};

constexpr uint32_t mix(int round, uint32_t x, uint32_t y, uint32_t z) {
  // Round 0 selects y or z by the bits of x, and round 2 takes the majority. Rounds 1 and 3 share
  // the plain XOR.
  if (round == 0) return z ^ (x & (y ^ z));
  if (round == 2) return (x & (y | z)) | (y & z);
  return x ^ y ^ z;
}

void compress(uint32_t* chain, const uint8_t* block) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = loadBe32(block + 4 * i);
  uint32_t a = chain[0], b = chain[1], c = chain[2], d = chain[3], e = chain[4];

#pragma GCC unroll 80
  for (int t = 0; t < 80; ++t) {
    // The sixteen words form a ring in which word t replaces word t - 16. Word 16 is made from
    // slots 13, 8, 2 and 0 and stored in slot 0, before the step reads it.
    if (t >= 16) w[t % 16] = std::rotl(w[(t - 3) % 16] ^ w[(t - 8) % 16] ^ w[(t - 14) % 16] ^ w[t % 16], 1);
    const uint32_t sum = e + w[t % 16] + roundConstants[t / 20] + mix(t / 20, b, c, d) + std::rotl(a, 5);
    e = d;
    d = c;
    c = std::rotl(b, 30);
    b = a;
    a = sum;
  }

  chain[0] += a;
  chain[1] += b;
  chain[2] += c;
  chain[3] += d;
  chain[4] += e;
}

void transform(ChainingState& state, const uint8_t* blocks, size_t count) {
  // The CPU is checked once per call, and the whole run of blocks then takes one path.
  if (platform::cpuFeatures().sha) return transformSha1X86(state, blocks, count);
  for (; count > 0; --count, blocks += 64) compress(state.words, blocks);
}

}  // namespace

constinit const DigestAlgorithm _qvSha1{
    64,
    20,
    {.words = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0}},
    transform,
    finishBigEndian};

}  // namespace quorvan
