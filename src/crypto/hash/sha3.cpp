// SHA-3, FIPS 202. Lane (x, y) of the state is lanes[x + 5 * y].
#include <bit>
#include <utility>

#include "crypto/hash/algorithms.h"
#include "platform/cpu_features.h"

namespace quorvan {
namespace {

constexpr int roundCount = 24;
constexpr size_t stateSize = 200;

// Section 3.2.5: bit 2^j - 1 of each constant is the next output of an 8-bit shift register.
constexpr auto roundConstants = [] {
  std::array<uint64_t, roundCount> constants{};
  // The register must run on from round to round. Round 0 puts out a 1 and six zeros, giving
  // constant 1 and leaving 0x80; round 1 then sets bits 1, 7 and 15, giving 0x8082.
  unsigned bits = 1;
  for (uint64_t& constant : constants) {
    for (int j = 0; j < 7; ++j) {
      constant |= uint64_t{bits & 1} << ((1 << j) - 1);
      bits = (bits << 1) ^ ((bits & 0x80) ? 0x171 : 0);
    }
  }
  return constants;
}();

// Section 3.2.2: the triangular numbers, along the orbit of lane (1, 0).
constexpr auto rotations = [] {
  std::array<int, 25> rotations{};
  for (int t = 0, x = 1, y = 0; t < 24; ++t) {
    rotations[x + 5 * y] = (t + 1) * (t + 2) / 2 % 64;
    // The new y is worked out from both old values before x takes the old y: (1, 0) gets 1, (0, 2)
    // gets 3, (2, 1) gets 6. The path misses lane (0, 0), which keeps 0.
    x = std::exchange(y, (2 * x + 3 * y) % 5);
  }
  return rotations;
}();

// `in` and `out` must not overlap: each output row draws on all five input rows, so writing in
// place would spoil lanes still to be read.
[[gnu::always_inline]] inline void applyRound(const uint64_t* in, uint64_t* out, uint64_t constant) {
  uint64_t parity[5];
  uint64_t theta[5];
#pragma GCC unroll 5
  for (int x = 0; x < 5; ++x) parity[x] = in[x] ^ in[x + 5] ^ in[x + 10] ^ in[x + 15] ^ in[x + 20];
#pragma GCC unroll 5
  for (int x = 0; x < 5; ++x) theta[x] = parity[(x + 4) % 5] ^ std::rotl(parity[(x + 1) % 5], 1);

#pragma GCC unroll 5
  for (int y = 0; y < 5; ++y) {
    uint64_t row[5];
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) {
      const int column = (x + 3 * y) % 5;
      row[x] = std::rotl(in[column + 5 * x] ^ theta[column], rotations[column + 5 * x]);
    }
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) out[x + 5 * y] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
  }
  out[0] ^= constant;
}

[[gnu::always_inline]] inline void applyRounds(uint64_t* lanes) {
  uint64_t other[25];
  // Rounds go in pairs, there and back between two buffers, so an even round count leaves the
  // result in `lanes` without a copy.
  for (int round = 0; round < roundCount; round += 2) {
    applyRound(lanes, other, roundConstants[round]);
    applyRound(other, lanes, roundConstants[round + 1]);
  }
}

// The same source, compiled with and-not and the three-operand rotation.
[[gnu::target("bmi,bmi2")]] void permuteBmi(uint64_t* lanes) {
  applyRounds(lanes);
}

void permute(uint64_t* lanes) {
  if (platform::cpuFeatures().bmi2) return permuteBmi(lanes);
  applyRounds(lanes);
}

template <size_t rate>
void absorb(ChainingState& state, const uint8_t* blocks, size_t count) {
  for (; count > 0; --count, blocks += rate) {
    // Input touches the first rate / 8 lanes, 17 of 25 for a rate of 136; the others change
    // through the permutation alone.
    for (size_t i = 0; i < rate / 8; ++i) state.lanes[i] ^= loadLe64(blocks + 8 * i);
    permute(state.lanes);
  }
}

void finish(BlockHasher& hasher, uint8_t* digest) {
  uint8_t* blockEnd = hasher.pad(0x06, 0);
  // An OR, because with one free byte the 0x06 shares the last byte and the two make 0x86.
  blockEnd[-1] |= 0x80;
  hasher.transformLastBlock();
  // Stores are whole lanes: a 28-byte digest takes four, so `digest` needs room for 32 bytes.
  for (size_t i = 0; 8 * i < hasher.algorithm().digestSize; ++i)
    storeLe64(digest + 8 * i, hasher.state().lanes[i]);
}

template <size_t digestSize, size_t rate = stateSize - 2 * digestSize>
constexpr DigestAlgorithm sponge{rate, digestSize, {.lanes = {}}, absorb<rate>, finish};

}  // namespace

constinit const DigestAlgorithm _qvSha3::sha224 = sponge<28>;
constinit const DigestAlgorithm _qvSha3::sha256 = sponge<32>;
constinit const DigestAlgorithm _qvSha3::sha384 = sponge<48>;
constinit const DigestAlgorithm _qvSha3::sha512 = sponge<64>;

}  // namespace quorvan
