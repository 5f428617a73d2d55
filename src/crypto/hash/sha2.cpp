// SHA-224, SHA-256, SHA-384 and SHA-512, FIPS 180-4: one compression over two word sizes.
#include <algorithm>
#include <bit>
#include <cstring>

#include "crypto/hash/algorithms.h"
#include "platform/cpu_features.h"

namespace quorvan {

// The fractions of the cube roots of the first primes.
constinit const uint32_t sha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

namespace {

// The same cube-root fractions to 64 bits: the upper half of the first entry, 0x428a2f98, is the
// first entry of the 32-bit table. The length of this table also sets the number of rounds, 80.
constexpr uint64_t sha512RoundConstants[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

// Gathers what differs between the word sizes, so that the rounds and the schedule are written
// once. This one gives 64 rounds on 32-bit words.
struct Narrow {
  using Word = uint32_t;
  static constexpr auto& roundConstants = sha256RoundConstants;
  static constexpr int bigSigma[2][3] = {{2, 13, 22}, {6, 11, 25}};
  // The first two numbers are rotations and the third is a plain shift, unlike in bigSigma, where
  // all three are rotations.
  static constexpr int smallSigma[2][3] = {{7, 18, 3}, {17, 19, 10}};
  static Word load(const uint8_t* bytes) { return loadBe32(bytes); }
};

// The 64-bit counterpart, for SHA-384 and SHA-512. It works on the lanes of the chaining state,
// not on its words.
struct Wide {
  using Word = uint64_t;
  static constexpr auto& roundConstants = sha512RoundConstants;
  static constexpr int bigSigma[2][3] = {{28, 34, 39}, {14, 18, 41}};
  static constexpr int smallSigma[2][3] = {{1, 8, 7}, {19, 61, 6}};
  static Word load(const uint8_t* bytes) { return loadBe64(bytes); }
};

template <class Word>
constexpr Word bigSigma(Word x, const int (&by)[3]) {
  return std::rotr(x, by[0]) ^ std::rotr(x, by[1]) ^ std::rotr(x, by[2]);
}

template <class Word>
constexpr Word smallSigma(Word x, const int (&by)[3]) {
  // The shift drops the low bits and brings in zeros, so the order of the three amounts matters
  // here.
  return std::rotr(x, by[0]) ^ std::rotr(x, by[1]) ^ (x >> by[2]);
}

// The rounds, given `scheduled(t)`: word t of the message schedule plus round constant t.
template <class Size, class Word = typename Size::Word, class Schedule>
[[gnu::always_inline]] inline void rounds(Word* chain, Schedule&& scheduled) {
  // The round count comes from the constant table: 64 for Narrow and 80 for Wide.
  constexpr size_t count = std::size(Size::roundConstants);
  Word a = chain[0], b = chain[1], c = chain[2], d = chain[3], e = chain[4], f = chain[5], g = chain[6],
       h = chain[7];

#pragma GCC unroll 80
  for (size_t t = 0; t < count; ++t) {
    // Only the sigma of e waits for e: what does not is added first, so that the next e is one addition away.
    const Word early = h + scheduled(t) + (g ^ (e & (f ^ g)));
    const Word sigma = bigSigma(e, Size::bigSigma[1]);
    const Word t1 = early + sigma;
    // The first term is the majority of a, b and c: where a and b agree it gives b, and where they
    // differ it gives c.
    const Word t2 = (b ^ ((a ^ b) & (b ^ c))) + bigSigma(a, Size::bigSigma[0]);
    h = g;
    g = f;
    f = e;
    // This is d + t1, regrouped so that sigma comes last. It must stand before d is overwritten
    // with c.
    e = (d + early) + sigma;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }

  const Word results[8] = {a, b, c, d, e, f, g, h};
  // Adding the result to the old chaining value, instead of replacing it, is what links this block
  // to those before it.
  for (int i = 0; i < 8; ++i) chain[i] += results[i];
}

template <class Size, class Word = typename Size::Word>
[[gnu::always_inline]] inline void compress(Word* chain, const uint8_t* block) {
  // A ring of the last sixteen schedule words. The lambda fills it as it goes, so it has to be
  // called once for each t, in rising order.
  Word w[16];
  rounds<Size>(
      chain, [&](size_t t) __attribute__((always_inline)) {
        if (t < 16) {
          w[t] = Size::load(block + sizeof(Word) * t);
        } else {
          // Slot t % 16 still holds word t - 16, which the addition keeps as the fourth term. For
          // t = 16 the others come from slots 1, 9 and 14, and the sum lands in slot 0.
          w[t % 16] += smallSigma(w[(t - 15) % 16], Size::smallSigma[0]) + w[(t - 7) % 16] +
                       smallSigma(w[(t - 2) % 16], Size::smallSigma[1]);
        }
        return w[t % 16] + Size::roundConstants[t];
      });
}

void transform256(ChainingState& state, const uint8_t* blocks, size_t count) {
  if (platform::cpuFeatures().sha) return transformSha256X86(state, blocks, count);
  for (; count > 0; --count, blocks += 64) compress<Narrow>(state.words, blocks);
}

// The same source, compiled with the three-operand rotation.
[[gnu::target("bmi,bmi2")]] void transform512Bmi(ChainingState& state, const uint8_t* blocks, size_t count) {
  // The helpers are always inlined, so they are compiled for the instruction set of this function.
  // It may run only where the caller has found those instructions.
  for (; count > 0; --count, blocks += 128) compress<Wide>(state.lanes, blocks);
}

// The message schedules of four blocks side by side, lane i for block i. While the rounds of one group of
// four run on the general registers, the vector unit prepares the schedules of the next.
using FourWords = uint64_t __attribute__((vector_size(32)));
// Four 64-bit lanes fill one 32-byte vector, so a group is four blocks of 128 bytes, or 512 bytes.
constexpr size_t scheduleLanes = 4;
constexpr size_t scheduleWords = std::size(sha512RoundConstants);
constexpr size_t groupSize = 128 * scheduleLanes;

// Below this many blocks, the first group's schedules, which nothing overlaps, cost more than they save.
constexpr size_t minScheduledBlocks = 8;

// These have no target of their own: they are inlined into the rounds, and those into a function for AVX2.
[[gnu::always_inline]] inline void rotateRightByte(FourWords& x) {
  using Bytes = uint8_t __attribute__((vector_size(32)));
  // In a little-endian word, turning right by 8 bits moves each byte down one place and the lowest
  // to the top. One shuffle does this, where AVX2 would need two shifts and an OR for a 64-bit
  // rotation.
  x = FourWords(__builtin_shufflevector(Bytes(x), Bytes(x), 1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15,
                                        8, 17, 18, 19, 20, 21, 22, 23, 16, 25, 26, 27, 28, 29, 30, 31, 24));
}

// Words 0 to 15 of each block, from big-endian bytes: four words of four blocks at a time, transposed.
// Lanes past the last block repeat the first; their schedules go unused.
[[gnu::always_inline]] inline void startSchedules(const uint8_t* group, size_t blocks, FourWords* ring,
                                                  FourWords* scheduled) {
  using Bytes = uint8_t __attribute__((vector_size(32)));
#pragma GCC unroll 4
  // Each quarter is 32 bytes of every block, or four words: quarter 1 yields words 4 to 7.
  for (int quarter = 0; quarter < 4; ++quarter) {
    FourWords rows[scheduleLanes];
#pragma GCC unroll 4
    for (size_t lane = 0; lane < scheduleLanes; ++lane) {
      Bytes bytes;
      // With two blocks left, lanes 2 and 3 load block 0 again, so that nothing is read past the
      // end of the input. The copy also allows input of any alignment.
      std::memcpy(&bytes, group + 128 * (lane < blocks ? lane : 0) + 32 * quarter, sizeof bytes);
      // Reverses the bytes within each 8-byte word, which turns big-endian message words into
      // native ones.
      rows[lane] = FourWords(__builtin_shufflevector(bytes, bytes, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11,
                                                     10, 9, 8, 23, 22, 21, 20, 19, 18, 17, 16, 31, 30, 29, 28,
                                                     27, 26, 25, 24));
    }
    // Indices 0 to 3 take from the first vector and 4 to 7 from the second. So low01 holds word 0
    // of blocks 0 and 1, then word 2 of both, and high01 holds words 1 and 3 in the same way.
    const FourWords low01 = __builtin_shufflevector(rows[0], rows[1], 0, 4, 2, 6);
    const FourWords high01 = __builtin_shufflevector(rows[0], rows[1], 1, 5, 3, 7);
    const FourWords low23 = __builtin_shufflevector(rows[2], rows[3], 0, 4, 2, 6);
    const FourWords high23 = __builtin_shufflevector(rows[2], rows[3], 1, 5, 3, 7);
    // Joins the halves, so that one vector holds the same word of all four blocks: here word 0 of
    // blocks 0 to 3, in lane order.
    ring[4 * quarter] = __builtin_shufflevector(low01, low23, 0, 1, 4, 5);
    ring[4 * quarter + 1] = __builtin_shufflevector(high01, high23, 0, 1, 4, 5);
    ring[4 * quarter + 2] = __builtin_shufflevector(low01, low23, 2, 3, 6, 7);
    ring[4 * quarter + 3] = __builtin_shufflevector(high01, high23, 2, 3, 6, 7);
  }
#pragma GCC unroll 16
  // The ring keeps the bare words, because later words are derived from them. Only the copy for
  // the rounds has the constant added.
  for (size_t t = 0; t < 16; ++t) scheduled[t] = ring[t] + sha512RoundConstants[t];
}

// Schedule word t, which lands where word t - 16 was in the ring of the last sixteen.
[[gnu::always_inline]] inline void extendSchedules(FourWords* ring, size_t t, FourWords* scheduled,
                                                   size_t at) {
  // Only t modulo 16 matters for the ring, so a caller may pass a smaller t than the true word
  // number, as long as it is at least 16 and the two agree modulo 16. The true number goes in as
  // `at`, which picks the constant and the place to store.
  const FourWords& x = ring[(t - 15) % 16];
  const FourWords& y = ring[(t - 2) % 16];
  FourWords byteTurned = x;
  rotateRightByte(byteTurned);
  // The same amounts as Wide::smallSigma, with rotations written as pairs of shifts: 1, 8 and 7
  // for x, then 19, 61 and 6 for y.
  ring[t % 16] += ((x >> 1 | x << 63) ^ byteTurned ^ x >> 7) + ring[(t - 7) % 16] +
                  ((y >> 19 | y << 45) ^ (y >> 61 | y << 3) ^ y >> 6);
  scheduled[at] = ring[t % 16] + sha512RoundConstants[at];
}

[[gnu::target("avx2,bmi,bmi2")]] void transform512Avx2(ChainingState& state, const uint8_t* blocks,
                                                       size_t count) {
  FourWords ring[16];
  // Two sets of schedules take turns: the rounds read one while the other is filled for the next
  // group.
  FourWords scheduled[2][scheduleWords];
  startSchedules(blocks, std::min(count, scheduleLanes), ring, scheduled[0]);
#pragma GCC unroll 64
  // The first group has no earlier rounds to share the time with, so its schedules are finished
  // before any round starts.
  for (size_t t = 16; t < scheduleWords; ++t) extendSchedules(ring, t, scheduled[0], t);

  for (size_t group = 0; count > 0; ++group, blocks += groupSize) {
    // What was `next` for one group becomes `current` for the following one, without copying.
    const FourWords* current = scheduled[group % 2];
    FourWords* next = scheduled[(group + 1) % 2];
    // True only if a further group follows. Nine blocks run as 4, 4 and 1, and exactly four go
    // straight to the last branch.
    if (count > scheduleLanes) {
      // Each of the four blocks' rounds extends the next schedules by sixteen words, one every fifth round.
      startSchedules(blocks + groupSize, std::min(count - scheduleLanes, scheduleLanes), ring, next);
      // The schedules are parallel but the rounds are not: each block starts from the chaining
      // value that the block before it left, so the lanes must run in order.
      for (size_t lane = 0; lane < scheduleLanes; ++lane) {
        rounds<Wide>(
            state.lanes, [&](size_t t) __attribute__((always_inline)) {
              // In 80 rounds t % 5 is zero sixteen times. Lane 0 makes words 16 to 31 and lane 3
              // words 64 to 79, so the next schedules are complete exactly when this group ends.
              if (t % 5 == 0) extendSchedules(ring, 16 + t / 5, next, 16 * (lane + 1) + t / 5);
              return current[t][lane];
            });
      }
      count -= scheduleLanes;
    } else {
      // Stops at count, so that the lanes filled with a repeated block never reach the state.
      for (size_t lane = 0; lane < count; ++lane)
        rounds<Wide>(
            state.lanes, [&](size_t t) __attribute__((always_inline)) { return current[t][lane]; });
      count = 0;
    }
  }
  // The ring and the schedules are derived from the message, which may be secret, for instance a
  // padded HMAC key.
  secureWipe(ring, sizeof ring);
  secureWipe(scheduled, sizeof scheduled);
}

void transform512(ChainingState& state, const uint8_t* blocks, size_t count) {
  // Eight blocks are 1024 bytes. Shorter runs use the block-by-block code, with the BMI form if
  // the CPU has it.
  if (count >= minScheduledBlocks && platform::cpuFeatures().avx2 && platform::cpuFeatures().bmi2)
    return transform512Avx2(state, blocks, count);
  if (platform::cpuFeatures().bmi2) return transform512Bmi(state, blocks, count);
  for (; count > 0; --count, blocks += 128) compress<Wide>(state.lanes, blocks);
}

void final512(BlockHasher& hasher, uint8_t* digest) {
  // SHA-384 and SHA-512 reserve 16 bytes for the message length. The 64-bit count goes into the
  // last eight.
  storeBe64(hasher.pad(0x80, 16) + 8, hasher.bitCount());
  hasher.transformLastBlock();
  // SHA-384 writes 48 / 8 = 6 lanes and leaves out the last two; SHA-512 writes all eight.
  for (size_t i = 0; i < hasher.algorithm().digestSize / 8; ++i)
    storeBe64(digest + 8 * i, hasher.state().lanes[i]);
}

// The fractions of the square roots of the first primes.
constexpr ChainingState initial224{.words = {
                                       0xc1059ed8,
                                       0x367cd507,
                                       0x3070dd17,
                                       0xf70e5939,
                                       0xffc00b31,
                                       0x68581511,
                                       0x64f98fa7,
                                       0xbefa4fa4,
                                   }};
constexpr ChainingState initial256{.words = {
                                       0x6a09e667,
                                       0xbb67ae85,
                                       0x3c6ef372,
                                       0xa54ff53a,
                                       0x510e527f,
                                       0x9b05688c,
                                       0x1f83d9ab,
                                       0x5be0cd19,
                                   }};
// The lower half of each lane is the matching word of initial224: 0xcbbb9d5dc1059ed8 ends in
// 0xc1059ed8.
constexpr ChainingState initial384{.lanes = {
                                       0xcbbb9d5dc1059ed8,
                                       0x629a292a367cd507,
                                       0x9159015a3070dd17,
                                       0x152fecd8f70e5939,
                                       0x67332667ffc00b31,
                                       0x8eb44a8768581511,
                                       0xdb0c2e0d64f98fa7,
                                       0x47b5481dbefa4fa4,
                                   }};
// Here the upper halves match initial256: 0x6a09e667f3bcc908 begins with 0x6a09e667.
constexpr ChainingState initial512{.lanes = {
                                       0x6a09e667f3bcc908,
                                       0xbb67ae8584caa73b,
                                       0x3c6ef372fe94f82b,
                                       0xa54ff53a5f1d36f1,
                                       0x510e527fade682d1,
                                       0x9b05688c2b3e6c1f,
                                       0x1f83d9abfb41bd6b,
                                       0x5be0cd19137e2179,
                                   }};

}  // namespace

// Differs from SHA-256 only in its start values and its length: 28 bytes are seven of the eight
// state words.
constinit const DigestAlgorithm _qvSha2::sha224{64, 28, initial224, transform256, finishBigEndian};
constinit const DigestAlgorithm _qvSha2::sha256{64, 32, initial256, transform256, finishBigEndian};
// Paired with SHA-512 in the same way. The different start values keep its digest from being just
// a prefix of the SHA-512 one.
constinit const DigestAlgorithm _qvSha2::sha384{128, 48, initial384, transform512, final512};
constinit const DigestAlgorithm _qvSha2::sha512{128, 64, initial512, transform512, final512};

}  // namespace quorvan
