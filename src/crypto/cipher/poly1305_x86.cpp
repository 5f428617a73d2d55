// Lane i sums blocks i, i + 4, i + 8... by multiplying with r^4; a last multiplication with r^(4 - i) lines
// them up. AVX2 multiplies only 32 bits at a time, so its four lanes hold limbs of 26 bits.
#include "crypto/cipher/poly1305_x86.h"

#include "crypto/x86_vectors.h"

namespace quorvan {
namespace {

using Quad = uint64_t __attribute__((vector_size(32)));
using Radix26 = std::array<uint64_t, 5>;

constexpr uint64_t low26Bits = (uint64_t{1} << 26) - 1;

// The same number in five limbs of 26 bits; the top one may run over.
Radix26 toRadix26(const _qvPoly1305::Limbs& limbs) {
  using Wide = __uint128_t;
  const Wide low = limbs[0] + (Wide{limbs[1]} << 44);
  const Wide high = (low >> 64) + (Wide{limbs[2]} << 24);
  const auto w0 = static_cast<uint64_t>(low);
  const auto w1 = static_cast<uint64_t>(high);
  const auto w2 = static_cast<uint64_t>(high >> 64);
  return {w0 & low26Bits, w0 >> 26 & low26Bits, (w0 >> 52 | w1 << 12) & low26Bits, w1 >> 14 & low26Bits,
          w1 >> 40 | w2 << 24};
}

// Back to limbs of 44, 44 and 42 bits, of which the last may run over.
_qvPoly1305::Limbs fromRadix26(const Radix26& limbs) {
  using Wide = __uint128_t;
  const Wide low = limbs[0] + (Wide{limbs[1]} << 26) + (Wide{limbs[2]} << 52) + (Wide{limbs[3]} << 78);
  const Wide high = (low >> 64) + (Wide{limbs[4]} << 40);
  const auto w0 = static_cast<uint64_t>(low);
  const auto w1 = static_cast<uint64_t>(high);
  const auto w2 = static_cast<uint64_t>(high >> 64);
  return {w0 & low44Bits, (w0 >> 44 | w1 << 20) & low44Bits, w1 >> 24 | w2 << 40};
}

struct QuadLimbs {
  Quad limb[5];
};

// A factor, with its limbs times 5 for the products that wrap around.
struct QuadFactor {
  Quad limb[5];
  Quad times5[5];
};

[[gnu::target("avx2"), gnu::always_inline]] inline Quad product(Quad a, Quad b) {
  return Quad(_mm256_mul_epu32(__m256i(a), __m256i(b)));
}

// The multiplier reads the low 32 bits of each lane. Limbs stay below 2^29, so none is cut and no sum of
// products comes near 2^64.
[[gnu::target("avx2"), gnu::always_inline]] inline void multiply(QuadLimbs& a, const QuadFactor& b) {
  Quad d[5];
#pragma GCC unroll 5
  for (int to = 0; to < 5; ++to) {
    d[to] = product(a.limb[0], b.limb[to]);
#pragma GCC unroll 4
    for (int from = 1; from < 5; ++from)
      d[to] += product(a.limb[from], from <= to ? b.limb[to - from] : b.times5[to + 5 - from]);
  }

  // Two chains of carries side by side.
  d[1] += d[0] >> 26;
  d[4] += d[3] >> 26;
  d[0] &= low26Bits;
  d[3] &= low26Bits;
  d[2] += d[1] >> 26;
  d[0] += (d[4] >> 26) * 5;
  d[1] &= low26Bits;
  d[4] &= low26Bits;
  d[3] += d[2] >> 26;
  d[1] += d[0] >> 26;
  d[2] &= low26Bits;
  d[0] &= low26Bits;
  d[4] += d[3] >> 26;
  d[3] &= low26Bits;
#pragma GCC unroll 5
  for (int i = 0; i < 5; ++i) a.limb[i] = d[i];
}

[[gnu::target("avx2"), gnu::always_inline]] inline void addFourBlocks(QuadLimbs& sum, const uint8_t* blocks) {
  const Quad first = Quad(x86::load256(blocks));
  const Quad second = Quad(x86::load256(blocks + 32));
  const Quad low = __builtin_shufflevector(first, second, 0, 2, 4, 6);
  const Quad high = __builtin_shufflevector(first, second, 1, 3, 5, 7);
  sum.limb[0] += low & low26Bits;
  sum.limb[1] += low >> 26 & low26Bits;
  sum.limb[2] += (low >> 52 | high << 12) & low26Bits;
  sum.limb[3] += high >> 14 & low26Bits;
  sum.limb[4] += high >> 40 | uint64_t{1} << 24;
}

}  // namespace

[[gnu::target("avx2")]] void absorbPoly1305Avx2(_qvPoly1305::Limbs& sum, const _qvPoly1305::Limbs* powers,
                                                const uint8_t* blocks, size_t groups) {
  QuadLimbs sums{};
  QuadFactor stride{};
  QuadFactor alignment{};
  const Radix26 start = toRadix26(sum);
  for (size_t lane = 0; lane < poly1305Avx2Lanes; ++lane) {
    const Radix26 power = toRadix26(powers[lane]);
    for (int i = 0; i < 5; ++i) {
      // The top limb of a power is below 2^26 once the bits above 2^130 return at the bottom.
      const uint64_t limb = i == 0   ? power[0] + 5 * (power[4] >> 26)
                            : i == 4 ? power[4] & low26Bits
                                     : power[i];
      alignment.limb[i][lane] = limb;
      alignment.times5[i][lane] = 5 * limb;
      if (lane == 0) {
        stride.limb[i] += limb;
        stride.times5[i] += 5 * limb;
      }
    }
  }
#pragma GCC unroll 5
  for (int i = 0; i < 5; ++i) sums.limb[i][0] = start[i];

  for (; groups > 1; --groups, blocks += 16 * poly1305Avx2Lanes) {
    addFourBlocks(sums, blocks);
    multiply(sums, stride);
  }
  addFourBlocks(sums, blocks);
  multiply(sums, alignment);

  Radix26 total{};
  for (int i = 0; i < 5; ++i)
    for (size_t lane = 0; lane < poly1305Avx2Lanes; ++lane) total[i] += sums.limb[i][lane];
  sum = fromRadix26(total);
  secureWipe(&stride, sizeof stride);
  secureWipe(&alignment, sizeof alignment);
  secureWipe(&sums, sizeof sums);
}

}  // namespace quorvan
