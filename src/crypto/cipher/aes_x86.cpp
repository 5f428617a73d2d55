// A round takes several cycles but a new one can start every cycle, so independent blocks go through eight at
// a time.
#include "crypto/cipher/aes_x86.h"

#include "crypto/x86_vectors.h"
#include "platform/cpu_features.h"

namespace quorvan::aesNi {
namespace {

using namespace x86;

constexpr size_t inFlight = 8;

enum class Way { Encrypt, Decrypt };

// Decryption needs the schedule of invertKeys, whose keys are in reverse order and unmixed as
// _mm_aesdec_si128 expects.
template <Way way, size_t n>
[[gnu::target("aes"), gnu::always_inline]] inline void applyRounds(const AesRoundKeys& schedule,
                                                                   __m128i (&blocks)[n]) {
#pragma GCC unroll 8
  for (__m128i& block : blocks) block ^= load128(schedule.keys[0]);

  for (int round = 1; round < schedule.rounds; ++round) {
    const __m128i key = load128(schedule.keys[round]);
#pragma GCC unroll 8
    for (__m128i& block : blocks)
      block = way == Way::Encrypt ? _mm_aesenc_si128(block, key) : _mm_aesdec_si128(block, key);
  }

  const __m128i key = load128(schedule.keys[schedule.rounds]);
#pragma GCC unroll 8
  for (__m128i& block : blocks)
    block = way == Way::Encrypt ? _mm_aesenclast_si128(block, key) : _mm_aesdeclast_si128(block, key);
}

// Each of these works from block `at` in groups of n, and returns the first block that it left.

template <Way way, size_t n>
[[gnu::target("aes")]] size_t ecbGroups(const AesRoundKeys& schedule, const uint8_t* in, uint8_t* out,
                                        size_t at, size_t count) {
  // `at` never passes `count`, so the difference cannot wrap. For 19 blocks, groups of 8 stop at
  // 16 and groups of 1 do the last three.
  for (; count - at >= n; at += n) {
    __m128i blocks[n];
#pragma GCC unroll 8
    for (size_t i = 0; i < n; ++i) blocks[i] = load128(in + 16 * (at + i));
    applyRounds<way>(schedule, blocks);
#pragma GCC unroll 8
    // The whole group was loaded before this, so `out` may be `in`.
    for (size_t i = 0; i < n; ++i) store128(out + 16 * (at + i), blocks[i]);
  }
  return at;
}

template <size_t n>
[[gnu::target("aes")]] size_t cbcDecryptGroups(const AesRoundKeys& schedule, __m128i& chain,
                                               const uint8_t* in, uint8_t* out, size_t at, size_t count) {
  __m128i previous = chain;
  for (; count - at >= n; at += n) {
    __m128i blocks[n];
#pragma GCC unroll 8
    for (size_t i = 0; i < n; ++i) blocks[i] = load128(in + 16 * (at + i));
    applyRounds<Way::Decrypt>(schedule, blocks);
#pragma GCC unroll 8
    for (size_t i = 0; i < n; ++i) {
      const __m128i plain = blocks[i] ^ previous;
      // The ciphertext is fetched again, as `blocks` now holds decrypted data, and before the
      // store, which would overwrite it when working in place.
      previous = load128(in + 16 * (at + i));
      store128(out + 16 * (at + i), plain);
    }
  }
  // The last ciphertext block goes back to the caller, so the next group size or call carries on
  // from it; with no group done the chain is unchanged.
  chain = previous;
  return at;
}

// `first` is the counter of block 0 with its bytes reversed, so that the counting word is the lowest.
template <size_t n>
[[gnu::target("aes,ssse3")]] size_t ctrGroups(const AesRoundKeys& schedule, __m128i first, const uint8_t* in,
                                              uint8_t* out, size_t at, size_t count) {
  // Only the lowest 32 bits are added to, so the counter wraps from 0xffffffff to 0 without a
  // carry into the other twelve bytes, like BlockCipher::ctrXor. Starting from `first` plus `at`
  // lets each group size pick up where the one before stopped.
  __m128i counter = _mm_add_epi32(first, _mm_cvtsi32_si128(static_cast<int>(at)));
  for (; count - at >= n; at += n) {
    __m128i blocks[n];
#pragma GCC unroll 8
    for (__m128i& block : blocks) {
      // The cipher takes the counter in its big-endian order, so the bytes are turned back.
      block = reverseBytes(counter);
      counter = _mm_add_epi32(counter, _mm_cvtsi32_si128(1));
    }
    applyRounds<Way::Encrypt>(schedule, blocks);
#pragma GCC unroll 8
    for (size_t i = 0; i < n; ++i) store128(out + 16 * (at + i), blocks[i] ^ load128(in + 16 * (at + i)));
  }
  return at;
}

// The same with two blocks in each register.
[[gnu::target("avx2,vaes")]] size_t ctrPairGroups(const AesRoundKeys& schedule, __m128i first,
                                                  const uint8_t* in, uint8_t* out, size_t count) {
  const __m256i reversal = _mm256_broadcastsi128_si256(byteReversal());
  // The low half starts at the first counter and the high half one above it; both then step by 2,
  // giving 0 and 1, 2 and 3, and so on.
  __m256i counters =
      _mm256_add_epi32(_mm256_broadcastsi128_si256(first), _mm256_set_epi32(0, 0, 0, 1, 0, 0, 0, 0));
  size_t at = 0;

  // A turn takes 16 blocks: of 37 it does 32 and leaves five to ctrGroups.
  for (; count - at >= 2 * inFlight; at += 2 * inFlight) {
    __m256i pairs[inFlight];
#pragma GCC unroll 8
    for (__m256i& pair : pairs) {
      pair = _mm256_shuffle_epi8(counters, reversal) ^ loadTwice(schedule.keys[0]);
      counters = _mm256_add_epi32(counters, _mm256_set_epi32(0, 0, 0, 2, 0, 0, 0, 2));
    }

    for (int round = 1; round < schedule.rounds; ++round) {
      const __m256i key = loadTwice(schedule.keys[round]);
#pragma GCC unroll 8
      for (__m256i& pair : pairs) pair = _mm256_aesenc_epi128(pair, key);
    }

    const __m256i key = loadTwice(schedule.keys[schedule.rounds]);
#pragma GCC unroll 8
    for (size_t i = 0; i < inFlight; ++i) {
      const size_t offset = 16 * at + 32 * i;
      // The last round ends by XORing its key, so putting the input into the key first yields the
      // finished output without another XOR.
      store256(out + offset, _mm256_aesenclast_epi128(pairs[i], key ^ load256(in + offset)));
    }
  }
  return at;
}

template <Way way>
void ecb(const AesRoundKeys& schedule, const uint8_t* in, uint8_t* out, size_t count) {
  const size_t done = ecbGroups<way, inFlight>(schedule, in, out, 0, count);
  ecbGroups<way, 1>(schedule, in, out, done, count);
}

}  // namespace

// With four equal columns, the last round's row shift changes nothing and only the substitution is left.
[[gnu::target("aes")]] uint32_t subWord(uint32_t word) {
  const __m128i columns = _mm_set1_epi32(static_cast<int>(word));
  // The zero key makes the final XOR do nothing, and the lowest column is as good as the others
  // since all are equal.
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_aesenclast_si128(columns, _mm_setzero_si128())));
}

[[gnu::target("aes")]] void invMixColumns(uint32_t* columns) {
  store128(columns, _mm_aesimc_si128(load128(columns)));
}

void ecbEncrypt(const AesRoundKeys& schedule, const uint8_t* in, uint8_t* out, size_t count) {
  ecb<Way::Encrypt>(schedule, in, out, count);
}

void ecbDecrypt(const AesRoundKeys& schedule, const uint8_t* in, uint8_t* out, size_t count) {
  ecb<Way::Decrypt>(schedule, in, out, count);
}

[[gnu::target("aes")]] void cbcEncrypt(const AesRoundKeys& schedule, CipherBlock& chain, const uint8_t* in,
                                       uint8_t* out, size_t count) {
  const int rounds = schedule.rounds;
  __m128i block = load128(chain.data());
  for (; count > 0; --count, in += 16, out += 16) {
    // Each block needs the ciphertext before it, so nothing can run side by side here.
    block ^= load128(in) ^ load128(schedule.keys[0]);
    for (int round = 1; round < rounds; ++round)
      block = _mm_aesenc_si128(block, load128(schedule.keys[round]));
    block = _mm_aesenclast_si128(block, load128(schedule.keys[rounds]));
    store128(out, block);
  }
  // After the loop `block` is the last ciphertext, or the old chain when `count` is 0.
  store128(chain.data(), block);
}

void cbcDecrypt(const AesRoundKeys& schedule, CipherBlock& chain, const uint8_t* in, uint8_t* out,
                size_t count) {
  __m128i previous = load128(chain.data());
  // `previous` passes from the groups of eight to the single blocks, which must therefore run
  // second.
  const size_t done = cbcDecryptGroups<inFlight>(schedule, previous, in, out, 0, count);
  cbcDecryptGroups<1>(schedule, previous, in, out, done, count);
  store128(chain.data(), previous);
}

[[gnu::target("ssse3")]] void ctrXor(const AesRoundKeys& schedule, CipherBlock& counter, const uint8_t* in,
                                     uint8_t* out, size_t count) {
  const __m128i first = reverseBytes(load128(counter.data()));
  // The two-block registers need VAES; without it, ctrGroups starts at block 0.
  size_t done = platform::cpuFeatures().vaes ? ctrPairGroups(schedule, first, in, out, count) : 0;
  done = ctrGroups<inFlight>(schedule, first, in, out, done, count);
  ctrGroups<1>(schedule, first, in, out, done, count);
  // `counter` still has its old value here, and its last four bytes advance modulo 2^32:
  // 0xfffffffe after 3 blocks is 1.
  storeBe32(&counter[12], loadBe32(&counter[12]) + static_cast<uint32_t>(count));
}

}  // namespace quorvan::aesNi
