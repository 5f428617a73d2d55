// Montgomery multiplication on BMI2 and ADX: 64-bit digits, a row of products at a time (CIOS). In a row, the
// low halves of the products ripple their carries through CF and the high halves through OF, so that the two
// additions run side by side.

#include <immintrin.h>

#include <utility>

#include "crypto/pubkey/math/montgomery_kernel.h"
#include "platform/cpu_features.h"

namespace quorvan {
namespace {

using namespace limbs;

// Adds to t, from the limb at qvAt on, the limbs of `from` times rdx, two at a time for %[pairs] pairs: the
// low halves carry through CF, and the high halves, which belong one limb up, through OF. high0 holds the
// high half that is due at the start and at the end.
// clang-format off
#define QUORVAN_PAIRS_OF_PRODUCTS(from)                \
  ".rept %c[pairs]\n\t"                                \
  "mulx qvAt(%[" from "]), %[low], %[high1]\n\t"       \
  "adcx qvAt(%[t]), %[low]\n\t"                        \
  "adox %[high0], %[low]\n\t"                          \
  "movq %[low], qvAt(%[t])\n\t"                        \
  "mulx qvAt+8(%[" from "]), %[low], %[high0]\n\t"     \
  "adcx qvAt+8(%[t]), %[low]\n\t"                      \
  "adox %[high1], %[low]\n\t"                          \
  "movq %[low], qvAt+8(%[t])\n\t"                      \
  ".set qvAt, qvAt+16\n\t"                             \
  ".endr\n\t"
// clang-format on

// t[0..N+1] += a * x, where t has N + 2 limbs and N is even.
template <size_t N>
[[gnu::always_inline]] inline void addRow(Limb* t, const Limb* a, Limb x) {
  Limb low, high0, high1, zero;
  asm volatile(
      "xorl %k[zero], %k[zero]\n\t"
      "xorl %k[high0], %k[high0]\n\t"
      ".set qvAt, 0\n\t"
      QUORVAN_PAIRS_OF_PRODUCTS("a")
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

// t[0..L] += a * x, where the sum fits: no carry leaves t[L].
template <size_t L>
[[gnu::always_inline]] inline void addProducts(Limb* t, const Limb* a, Limb x) {
  Limb low, high0, high1, zero;
  asm volatile(
      "xorl %k[zero], %k[zero]\n\t"
      "xorl %k[high0], %k[high0]\n\t"
      ".set qvAt, 0\n\t"
      QUORVAN_PAIRS_OF_PRODUCTS("a")
      ".if %c[odd]\n\t"
      "mulx qvAt(%[a]), %[low], %[high1]\n\t"
      "adcx qvAt(%[t]), %[low]\n\t"
      "adox %[high0], %[low]\n\t"
      "movq %[low], qvAt(%[t])\n\t"
      "movq qvAt+8(%[t]), %[low]\n\t"
      "adcx %[zero], %[low]\n\t"
      "adox %[high1], %[low]\n\t"
      "movq %[low], qvAt+8(%[t])\n\t"
      ".else\n\t"
      "movq qvAt(%[t]), %[low]\n\t"
      "adcx %[zero], %[low]\n\t"
      "adox %[high0], %[low]\n\t"
      "movq %[low], qvAt(%[t])\n\t"
      ".endif"
      : [low] "=&r"(low), [high0] "=&r"(high0), [high1] "=&r"(high1), [zero] "=&r"(zero)
      : [a] "r"(a), [t] "r"(t), "d"(x), [pairs] "i"(L / 2), [odd] "i"(L % 2)
      : "cc", "memory");
}

// t[0..2N-1] = 2 t + the squares of a's limbs, each in the two limbs from 2i: doubling rides on CF, the
// squares on OF.
template <size_t N>
[[gnu::always_inline]] inline void doubleAndAddSquares(Limb* t, const Limb* a) {
  Limb low, high, even, odd;
  asm volatile(
      "xorl %k[low], %k[low]\n\t"
      ".set qvAt, 0\n\t"
      ".rept %c[n]\n\t"
      "movq qvAt(%[a]), %%rdx\n\t"
      "mulx %%rdx, %[low], %[high]\n\t"
      "movq 2*qvAt(%[t]), %[even]\n\t"
      "adcx %[even], %[even]\n\t"
      "adox %[low], %[even]\n\t"
      "movq %[even], 2*qvAt(%[t])\n\t"
      "movq 2*qvAt+8(%[t]), %[odd]\n\t"
      "adcx %[odd], %[odd]\n\t"
      "adox %[high], %[odd]\n\t"
      "movq %[odd], 2*qvAt+8(%[t])\n\t"
      ".set qvAt, qvAt+8\n\t"
      ".endr"
      : [low] "=&r"(low), [high] "=&r"(high), [even] "=&r"(even), [odd] "=&r"(odd)
      : [a] "r"(a), [t] "r"(t), [n] "i"(N)
      : "rdx", "cc", "memory");
}

// t[0..N] += m * x, where m makes t[0] zero, and the carry left over from the row before is added at t[N].
// Leaves in `carry` what passes beyond t[N], at most 2.
template <size_t N>
[[gnu::always_inline]] inline void reduceWideRow(Limb* t, const Limb* m, Limb x, Limb& carry) {
  Limb low, high0, high1;
  asm volatile(
      "xorl %k[high0], %k[high0]\n\t"
      ".set qvAt, 0\n\t"
      QUORVAN_PAIRS_OF_PRODUCTS("m")
      "movq qvAt(%[t]), %[low]\n\t"
      "adcx %[carry], %[low]\n\t"
      "adox %[high0], %[low]\n\t"
      "movq %[low], qvAt(%[t])\n\t"
      "movl $0, %k[carry]\n\t"
      "movl $0, %k[high0]\n\t"
      "adcx %[high0], %[carry]\n\t"
      "adox %[high0], %[carry]"
      : [low] "=&r"(low), [high0] "=&r"(high0), [high1] "=&r"(high1), [carry] "+&r"(carry)
      : [m] "r"(m), [t] "r"(t), "d"(x), [pairs] "i"(N / 2)
      : "cc", "memory");
}

// A string instruction would take longer to start than these stores take to finish.
template <size_t L>
[[gnu::always_inline, gnu::target("avx2")]] inline void clear(Limb* t) {
  QUORVAN_UNROLLED
  for (size_t i = 0; i + 4 <= L; i += 4) _mm256_storeu_si256(reinterpret_cast<__m256i*>(t + i), __m256i{});
  QUORVAN_UNROLLED
  for (size_t i = L / 4 * 4; i < L; ++i) t[i] = 0;
}

// Out = t if t[N] is zero and t is below m, else t - m.
template <size_t N>
[[gnu::always_inline]] inline void subtractOnce(Limb* out, const Limb* t, Limb top, const Limb* m) {
  Limb reduced[N];
  unsigned char borrow = 0;
  QUORVAN_UNROLLED
  for (size_t i = 0; i < N; ++i) reduced[i] = subtractWithBorrow(t[i], m[i], borrow);
  const Mask wasReduced = maskOf(borrow - top);
  QUORVAN_UNROLLED
  for (size_t i = 0; i < N; ++i) out[i] = select(wasReduced, t[i], reduced[i]);
}

// Each product of two different limbs once, doubled, then reduced a row at a time: about a quarter fewer
// products than a multiplication.
template <size_t N, size_t... kRows>
[[gnu::target("bmi2,adx,avx2")]] void square(Limb* out, const Limb* a,
                                             const MontgomeryKernel::Modulus& modulus,
                                             std::index_sequence<kRows...>) {
  const Limb* m = modulus.digits;
  Limb t[2 * N];
  clear<2 * N>(t);
  (addProducts<N - 1 - kRows>(t + 2 * kRows + 1, a + kRows + 1, a[kRows]), ...);
  doubleAndAddSquares<N>(t, a);

  Limb carry = 0;
  for (size_t i = 0; i < N; ++i) reduceWideRow<N>(t + i, m, t[i] * modulus.factor, carry);
  subtractOnce<N>(out, t + N, carry, m);
}

// Squares unrolled past this many limbs would cost more code than they save time.
constexpr size_t kMaxSquaredLimbs = 32;

template <size_t N>
[[gnu::target("bmi2,adx,avx2")]] void multiply(Limb* out, const Limb* a, const Limb* b,
                                               const MontgomeryKernel::Modulus& modulus) {
  // Whether this is a square shows in which operands are passed, never in their values.
  if constexpr (N <= kMaxSquaredLimbs) {
    if (a == b) return square<N>(out, a, modulus, std::make_index_sequence<N - 1>{});
  }

  const Limb* m = modulus.digits;
  Limb t[N + 2];
  clear<N + 2>(t);
  for (size_t i = 0; i < N; ++i) {
    addRow<N>(t, a, b[i]);
    reduceRow<N>(t, m, t[0] * modulus.factor);
  }

  // Below twice the modulus: one subtraction, kept or not.
  subtractOnce<N>(out, t, t[N], m);
}

// The largest count of four-limb pieces, up to eight, that divides an entry: they stay in registers while
// every entry passes.
constexpr size_t piecesAtOnce(size_t numPieces) {
  size_t count = 8;
  while (numPieces % count != 0) --count;
  return count;
}

// Reads each entry once, in blocks of registers, with one mask for each entry and block.
template <size_t N>
[[gnu::target("avx2")]] void lookUp(Limb* out, const Limb* table, size_t numEntries, size_t /* stride */,
                                    size_t index) {
  constexpr size_t kPieces = piecesAtOnce(N / 4);
  const __m256i wanted = _mm256_set1_epi64x(static_cast<long long>(index));
  for (size_t start = 0; start < N; start += 4 * kPieces) {
    __m256i found[kPieces];
    QUORVAN_UNROLLED
    for (size_t i = 0; i < kPieces; ++i) found[i] = _mm256_setzero_si256();
    for (size_t entry = 0; entry < numEntries; ++entry) {
      const __m256i mask = _mm256_cmpeq_epi64(_mm256_set1_epi64x(static_cast<long long>(entry)), wanted);
      const Limb* piece = table + entry * N + start;
      QUORVAN_UNROLLED
      for (size_t i = 0; i < kPieces; ++i) {
        const __m256i limbs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(piece + 4 * i));
        found[i] = _mm256_or_si256(found[i], _mm256_and_si256(mask, limbs));
      }
    }
    QUORVAN_UNROLLED
    for (size_t i = 0; i < kPieces; ++i)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + start + 4 * i), found[i]);
  }
}

template <size_t N>
constexpr MontgomeryKernel kernelOf() {
  static_assert(N % 4 == 0);
  return {kLimbBits, N, N, multiply<N>, lookUp<N>};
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
