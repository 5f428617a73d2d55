// Lane i sums blocks i, i + 8, i + 16... by multiplying with r^8; a last multiplication with r^(8 - i) lines
// them up. AVX-512 IFMA has eight lanes of the scalar code's 44-bit limbs.
#include "crypto/avx512.h"
#include "crypto/cipher/poly1305_x86.h"

namespace quorvan {
namespace {

using Lanes = uint64_t __attribute__((vector_size(64)));

struct LimbLanes {
  Lanes limb[3];
};

// The multiplier gives the low and the high 52 bits of each product separately.
[[QUORVAN_AVX512_TARGET("avx512f,avx512ifma"), gnu::always_inline]] inline void multiply(LimbLanes& a,
                                                                                         const LimbLanes& b) {
  const Lanes factors[5] = {b.limb[1] * 20, b.limb[2] * 20, b.limb[0], b.limb[1], b.limb[2]};
  __m512i low[3]{};
  __m512i high[3]{};
#pragma GCC unroll 9
  for (int n = 0; n < 9; ++n) {
    const int from = n / 3, to = n % 3;
    low[to] = _mm512_madd52lo_epu64(low[to], __m512i(a.limb[from]), __m512i(factors[2 + to - from]));
    high[to] = _mm512_madd52hi_epu64(high[to], __m512i(a.limb[from]), __m512i(factors[2 + to - from]));
  }

  // Two rounds of carries, side by side, bring every limb back to little more than its size.
  const Lanes fromTop = (Lanes(low[2]) >> 42) + (Lanes(high[2]) << 10);
  const Lanes bottom = (Lanes(low[0]) & low44Bits) + fromTop * 5;
  const Lanes middle = (Lanes(low[1]) & low44Bits) + (Lanes(low[0]) >> 44) + (Lanes(high[0]) << 8);
  const Lanes top = (Lanes(low[2]) & low42Bits) + (Lanes(low[1]) >> 44) + (Lanes(high[1]) << 8);
  a.limb[0] = (bottom & low44Bits) + (top >> 42) * 5;
  a.limb[1] = (middle & low44Bits) + (bottom >> 44);
  a.limb[2] = (top & low42Bits) + (middle >> 44);
}

[[QUORVAN_AVX512_TARGET("avx512f"), gnu::always_inline]] inline void addBlocks(LimbLanes& sum,
                                                                               const uint8_t* blocks) {
  const Lanes first = Lanes(_mm512_loadu_si512(blocks));
  const Lanes second = Lanes(_mm512_loadu_si512(blocks + 64));
  const Lanes low = __builtin_shufflevector(first, second, 0, 2, 4, 6, 8, 10, 12, 14);
  const Lanes high = __builtin_shufflevector(first, second, 1, 3, 5, 7, 9, 11, 13, 15);
  sum.limb[0] += low & low44Bits;
  sum.limb[1] += (low >> 44 | high << 20) & low44Bits;
  sum.limb[2] += high >> 24 | poly1305BlockBit;
}

}  // namespace

template <>
[[QUORVAN_AVX512_TARGET("avx512f,avx512ifma")]] void absorbPoly1305Ifma<QUORVAN_AVX512_BUILD>(
    _qvPoly1305::Limbs& sum, const _qvPoly1305::Limbs* powers, const uint8_t* blocks, size_t groups) {
  LimbLanes sums{};
  LimbLanes stride{};
  LimbLanes alignment{};
#pragma GCC unroll 3
  for (int i = 0; i < 3; ++i) {
    sums.limb[i][0] = sum[i];
    stride.limb[i] += powers[0][i];
    for (size_t lane = 0; lane < poly1305Lanes; ++lane) alignment.limb[i][lane] = powers[lane][i];
  }

  for (; groups > 1; --groups, blocks += 16 * poly1305Lanes) {
    addBlocks(sums, blocks);
    multiply(sums, stride);
  }
  addBlocks(sums, blocks);
  multiply(sums, alignment);

#pragma GCC unroll 3
  for (int i = 0; i < 3; ++i) {
    sum[i] = 0;
    for (size_t lane = 0; lane < poly1305Lanes; ++lane) sum[i] += sums.limb[i][lane];
  }
}

}  // namespace quorvan
