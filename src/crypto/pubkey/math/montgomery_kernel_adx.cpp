// Montgomery multiplication on BMI2 and ADX: 64-bit digits, a row of products at a time (CIOS). In a row, the
// low halves of the products ripple their carries through CF and the high halves through OF, so that the two
// additions run side by side.

#include <immintrin.h>

#include "crypto/pubkey/math/montgomery_kernel.h"
#include "platform/cpu_features.h"

namespace quorvan {
namespace {

using namespace limbs;

// t[0..N+1] += a * x, where t has N + 2 limbs and N is even.
template <size_t N>
[[gnu::always_inline]] inline void addRow(Limb* t, const Limb* a, Limb x) {
  Limb low, high0, high1, zero;
  asm volatile(
      "xorl %k[zero], %k[zero]\n\t"
      "xorl %k[high0], %k[high0]\n\t"
      ".set qvAt, 0\n\t"
      ".rept %c[pairs]\n\t"
      "mulx qvAt(%[a]), %[low], %[high1]\n\t"
      "adcx qvAt(%[t]), %[low]\n\t"
      "adox %[high0], %[low]\n\t"
      "movq %[low], qvAt(%[t])\n\t"
      "mulx qvAt+8(%[a]), %[low], %[high0]\n\t"
      "adcx qvAt+8(%[t]), %[low]\n\t"
      "adox %[high1], %[low]\n\t"
      "movq %[low], qvAt+8(%[t])\n\t"
      ".set qvAt, qvAt+16\n\t"
      ".endr\n\t"
      "movq qvAt(%[t]), %[low]\n\t"
      "adcx %[zero], %[low]\n\t"
      "adox %[high0], %[low]\n\t"
      "movq %[low], qvAt(%[t])\n\t"
      "movq qvAt+8(%[t]), %[low]\n\t"
      "adcx %[zero], %[low]\n\t"
      "adox %[zero], %[low]\n\t"
      "movq %[low], qvAt+8(%[t])"
      : [low] "=&r"(low), [high0] "=&r"(high0), [high1] "=&r"(high1), [zero] "=&r"(zero)
      : [a] "r"(a), [t] "r"(t), "d"(x), [pairs] "i"(N / 2)
      : "cc", "memory");
}

// t = (t + m * x) / 2^64, where m makes the lowest limb zero: the row of the reduction, which moves every
// limb down by one as it writes it.
template <size_t N>
[[gnu::always_inline]] inline void reduceRow(Limb* t, const Limb* m, Limb x) {
  Limb low, high0, high1, zero;
  asm volatile(
      "xorl %k[zero], %k[zero]\n\t"
      "mulx 0(%[m]), %[low], %[high1]\n\t"
      "adcx 0(%[t]), %[low]\n\t"
      ".set qvAt, 8\n\t"
      ".rept %c[pairs]\n\t"
      "mulx qvAt(%[m]), %[low], %[high0]\n\t"
      "adcx qvAt(%[t]), %[low]\n\t"
      "adox %[high1], %[low]\n\t"
      "movq %[low], qvAt-8(%[t])\n\t"
      "mulx qvAt+8(%[m]), %[low], %[high1]\n\t"
      "adcx qvAt+8(%[t]), %[low]\n\t"
      "adox %[high0], %[low]\n\t"
      "movq %[low], qvAt(%[t])\n\t"
      ".set qvAt, qvAt+16\n\t"
      ".endr\n\t"
      "mulx qvAt(%[m]), %[low], %[high0]\n\t"
      "adcx qvAt(%[t]), %[low]\n\t"
      "adox %[high1], %[low]\n\t"
      "movq %[low], qvAt-8(%[t])\n\t"
      "movq qvAt+8(%[t]), %[low]\n\t"
      "adcx %[zero], %[low]\n\t"
      "adox %[high0], %[low]\n\t"
      "movq %[low], qvAt(%[t])\n\t"
      "movq qvAt+16(%[t]), %[low]\n\t"
      "adcx %[zero], %[low]\n\t"
      "adox %[zero], %[low]\n\t"
      "movq %[low], qvAt+8(%[t])\n\t"
      "movq %[zero], qvAt+16(%[t])"
      : [low] "=&r"(low), [high0] "=&r"(high0), [high1] "=&r"(high1), [zero] "=&r"(zero)
      : [m] "r"(m), [t] "r"(t), "d"(x), [pairs] "i"(N / 2 - 1)
      : "cc", "memory");
}

template <size_t N>
[[gnu::target("bmi2,adx")]] void multiply(Limb* out, const Limb* a, const Limb* b,
                                          const MontgomeryKernel::Modulus& modulus) {
  const Limb* m = modulus.digits;
  Limb t[N + 2] = {};
  for (size_t i = 0; i < N; ++i) {
    addRow<N>(t, a, b[i]);
    reduceRow<N>(t, m, t[0] * modulus.factor);
  }

  // Below twice the modulus: one subtraction, kept or not.
  Limb reduced[N];
  unsigned char borrow = 0;
  QUORVAN_UNROLLED
  for (size_t i = 0; i < N; ++i) reduced[i] = subtractWithBorrow(t[i], m[i], borrow);
  const Mask wasReduced = maskOf(borrow - t[N]);
  QUORVAN_UNROLLED
  for (size_t i = 0; i < N; ++i) out[i] = select(wasReduced, t[i], reduced[i]);
}

// Each entry in four-limb pieces.
[[gnu::target("avx2")]] void lookUp(Limb* out, const Limb* table, size_t numEntries, size_t stride,
                                    size_t index) {
  for (size_t i = 0; i < stride; i += 4) {
    __m256i found = _mm256_setzero_si256();
    for (size_t entry = 0; entry < numEntries; ++entry) {
      const __m256i piece = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + entry * stride + i));
      found = _mm256_or_si256(found, _mm256_and_si256(piece, _mm256_set1_epi64x(isEqual(entry, index))));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), found);
  }
}

template <size_t N>
constexpr MontgomeryKernel kernelOf() {
  static_assert(N % 4 == 0);
  return {kLimbBits, N, N, multiply<N>, lookUp};
}

// Fitted to moduli of 512, 768, 1024, 1536, 2048, 3072, 4096, 6144 and 8192 bits.
constexpr MontgomeryKernel kKernels[] = {kernelOf<8>(),  kernelOf<12>(), kernelOf<16>(),
                                         kernelOf<24>(), kernelOf<32>(), kernelOf<48>(),
                                         kernelOf<64>(), kernelOf<96>(), kernelOf<128>()};

}  // namespace

std::optional<MontgomeryKernel> MontgomeryKernel::adx(size_t modulusBits) {
  const auto& cpu = platform::cpuFeatures();
  if (!cpu.bmi2 || !cpu.adx || !cpu.avx2) return std::nullopt;

  for (const MontgomeryKernel& kernel : kKernels) {
    if (modulusBits <= kernel.numDigits * kLimbBits) return kernel;
  }
  return std::nullopt;
}

}  // namespace quorvan
