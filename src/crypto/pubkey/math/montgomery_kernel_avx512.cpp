// Montgomery multiplication on AVX-512 IFMA: 52-bit digits, eight to a register, with twelve spare bits in
// each lane that let the carries wait until the end.

#include "crypto/avx512.h"
#include "crypto/pubkey/math/montgomery_kernel.h"

namespace quorvan {
namespace {

using namespace limbs;

constexpr unsigned kDigitBits = 52;
constexpr Limb kDigitMask = (Limb{1} << kDigitBits) - 1;
constexpr size_t kLanes = 8;
constexpr __mmask8 kAllLanes = 0xff;

// Montgomery products of kWays numbers, each with its own modulus. One product's steps wait on each other;
// those of another fill the time between them.
template <size_t kVectors, size_t kWays>
[[QUORVAN_AVX512_TARGET("avx512f,avx512ifma,bmi2"), gnu::always_inline]] inline void multiplyTogether(
    Limb* const* out, const Limb* const* a, const Limb* const* b, const MontgomeryKernel::Modulus* moduli) {
  const __m512i zero = _mm512_setzero_si512();
  __m512i sum[kWays][kVectors + 1] = {};

  // The lowest digit decides the next step, so it is kept in a plain register; its lane is ignored.
  Limb lowest[kWays] = {};
  for (size_t i = 0; i < moduli[0].numDigits; ++i) {
    QUORVAN_UNROLLED
    for (size_t w = 0; w < kWays; ++w) {
      const Limb* m = moduli[w].digits;
      const __m512i digit = _mm512_set1_epi64(b[w][i]);
      QUORVAN_UNROLLED
      for (size_t v = 0; v < kVectors; ++v)
        sum[w][v] = _mm512_madd52lo_epu64(sum[w][v], _mm512_loadu_si512(a[w] + v * kLanes), digit);

      const DoubleLimb partial = DoubleLimb{a[w][0]} * b[w][i] + lowest[w];
      const Limb quotient = lowHalf(partial) * moduli[w].factor & kDigitMask;
      const Limb carry = lowHalf((DoubleLimb{m[0]} * quotient + partial) >> kDigitBits);
      lowest[w] = sum[w][0][1] + (m[1] * quotient & kDigitMask) + carry;

      const __m512i multiple = _mm512_set1_epi64(quotient);
      QUORVAN_UNROLLED
      for (size_t v = 0; v < kVectors; ++v)
        sum[w][v] = _mm512_madd52lo_epu64(sum[w][v], _mm512_loadu_si512(m + v * kLanes), multiple);

      // Dividing by 2^52 moves every lane down, to where the high halves of the products belong.
      QUORVAN_UNROLLED
      for (size_t v = 0; v < kVectors; ++v) {
        __m512i high = _mm512_madd52hi_epu64(zero, _mm512_loadu_si512(a[w] + v * kLanes), digit);
        high = _mm512_madd52hi_epu64(high, _mm512_loadu_si512(m + v * kLanes), multiple);
        sum[w][v] = _mm512_add_epi64(_mm512_maskz_alignr_epi64(kAllLanes, sum[w][v + 1], sum[w][v], 1), high);
      }
    }
  }

  // Passes on each lane's spare bits. That leaves carries of one, which ripple as in an addition of bit
  // masks.
  QUORVAN_UNROLLED
  for (size_t w = 0; w < kWays; ++w) {
    sum[w][0] = _mm512_mask_set1_epi64(sum[w][0], 1, lowest[w]);
    const __m512i digitMask = _mm512_set1_epi64(kDigitMask);
    __m512i lowerSpare = zero;
    unsigned ripple = 0;
    QUORVAN_UNROLLED
    for (size_t v = 0; v < kVectors; ++v) {
      const __m512i spare = _mm512_maskz_srli_epi64(kAllLanes, sum[w][v], kDigitBits);
      const __m512i passedOn = _mm512_maskz_alignr_epi64(kAllLanes, spare, lowerSpare, kLanes - 1);
      const __m512i digits = _mm512_add_epi64(sum[w][v] & digitMask, passedOn);
      lowerSpare = spare;

      const unsigned generates = _mm512_cmpgt_epu64_mask(digits, digitMask);
      const unsigned propagates = _mm512_cmpeq_epu64_mask(digits, digitMask);
      ripple = (ripple >> kLanes) + (generates << 1) + propagates;
      const auto receives = static_cast<__mmask8>(ripple ^ propagates);
      _mm512_storeu_si512(out[w] + v * kLanes,
                          _mm512_mask_add_epi64(digits, receives, digits, _mm512_set1_epi64(1)) & digitMask);
    }
  }
}

template <size_t kVectors>
[[QUORVAN_AVX512_TARGET("avx512f,avx512ifma,bmi2")]] void multiply(Limb* out, const Limb* a, const Limb* b,
                                                                   const MontgomeryKernel::Modulus& modulus) {
  multiplyTogether<kVectors, 1>(&out, &a, &b, &modulus);
}

template <size_t kVectors>
[[QUORVAN_AVX512_TARGET("avx512f,avx512ifma,bmi2")]] void multiplyPair(
    Limb* const* out, const Limb* const* a, const Limb* const* b, const MontgomeryKernel::Modulus* moduli) {
  multiplyTogether<kVectors, 2>(out, a, b, moduli);
}

[[QUORVAN_AVX512_TARGET("avx512f")]] void lookUp(Limb* out, const Limb* table, size_t numEntries,
                                                 size_t stride, size_t index) {
  for (size_t i = 0; i < stride; i += kLanes) {
    __m512i found = _mm512_setzero_si512();
    for (size_t entry = 0; entry < numEntries; ++entry) {
      found |= _mm512_loadu_si512(table + entry * stride + i) & _mm512_set1_epi64(isEqual(entry, index));
    }
    _mm512_storeu_si512(out + i, found);
  }
}

// The kernel that serves the primes of RSA-2048 also multiplies two numbers at once: there the steps of one
// product leave most of the units idle.
template <size_t kVectors>
constexpr MontgomeryKernel kernelOf() {
  MontgomeryKernel kernel{kDigitBits, 0, kVectors * kLanes, multiply<kVectors>, lookUp};
  if constexpr (kVectors == 3) kernel.multiplyPair = multiplyPair<kVectors>;
  return kernel;
}

// Fitted to moduli of 512, 1024, 1536, 2048, 3072, 4096, 6144 and 8192 bits.
constexpr MontgomeryKernel kKernels[] = {kernelOf<2>(), kernelOf<3>(),  kernelOf<4>(),  kernelOf<5>(),
                                         kernelOf<8>(), kernelOf<10>(), kernelOf<15>(), kernelOf<20>()};

}  // namespace

template <>
std::optional<MontgomeryKernel> MontgomeryKernel::ifmaKernel<QUORVAN_AVX512_BUILD>(size_t modulusBits) {
  // With R above four times the modulus, products stay below twice the modulus without a subtraction.
  const size_t numDigits = (modulusBits + 2 + kDigitBits - 1) / kDigitBits;
  for (MontgomeryKernel kernel : kKernels) {
    kernel.numDigits = numDigits;
    if (numDigits <= kernel.stride) return kernel;
  }
  return std::nullopt;
}

}  // namespace quorvan
