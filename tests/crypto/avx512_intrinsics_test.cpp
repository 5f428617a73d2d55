// The emulation of the AVX-512 instructions, which the tests' second build of each kernel runs on: each
// emulated intrinsic against the instruction on random operands where the processor has it, and a few results
// worked out by hand from the instructions' descriptions everywhere.
#include <immintrin.h>

#include <functional>
#include <random>
#include <vector>

#include "platform/cpu_features.h"
#include "support/avx512_emulation.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

struct Operands {
  uint64_t a[8], b[8], c[8];
  uint64_t s;  // a scalar
  uint8_t k;   // a mask
};

// A register's bytes, or a mask in the first lane, or what a store left in memory.
using Result = std::array<uint64_t, 8>;

template <class Value>
Result result(const Value& value) {
  static_assert(sizeof(Value) <= sizeof(Result));
  Result lanes{};
  std::memcpy(lanes.data(), &value, sizeof value);
  return lanes;
}

struct Form {
  const char* name;
  Result (*native)(const Operands&);
  Result (*emulated)(const Operands&);
};

std::vector<Form>& forms() {
  static std::vector<Form> all;
  return all;
}

// The same text compiled twice: once with <immintrin.h>'s names, once with the emulation's, which a
// using-directive puts in front of them.
#define QUORVAN_BOTH(name, ...)                                                                             \
  [[gnu::target("avx512f,avx512vl,avx512bw,avx512dq,avx512ifma")]] Result native_##name(const Operands& o){ \
      __VA_ARGS__} Result emulated_##name(const Operands& o) {                                              \
    using namespace avx512_emulation;                                                                       \
    __VA_ARGS__                                                                                             \
  }                                                                                                         \
  const bool registered_##name = (forms().push_back({#name, native_##name, emulated_##name}), true);

#define QUORVAN_512(name, expression)                                                                        \
  QUORVAN_BOTH(name, const __m512i a = _mm512_loadu_si512(o.a); const __m512i b = _mm512_loadu_si512(o.b);   \
               const __m512i c = _mm512_loadu_si512(o.c); const __mmask8 k = o.k; (void)a; (void)b; (void)c; \
               (void)k; return result(expression);)

#define QUORVAN_256(name, expression)                                                             \
  QUORVAN_BOTH(name, const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(o.a)); \
               const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(o.b));       \
               const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(o.c));       \
               const __mmask8 k = o.k; (void)a; (void)b; (void)c; (void)k; return result(expression);)

// clang-format off
QUORVAN_512(madd52lo, _mm512_madd52lo_epu64(a, b, c))
QUORVAN_512(madd52hi, _mm512_madd52hi_epu64(a, b, c))
QUORVAN_512(mask_madd52lo, _mm512_mask_madd52lo_epu64(a, k, b, c))
QUORVAN_512(mask_madd52hi, _mm512_mask_madd52hi_epu64(a, k, b, c))
QUORVAN_512(maskz_madd52lo, _mm512_maskz_madd52lo_epu64(k, a, b, c))
QUORVAN_512(maskz_madd52hi, _mm512_maskz_madd52hi_epu64(k, a, b, c))
QUORVAN_512(alignr0, _mm512_alignr_epi64(a, b, 0))
QUORVAN_512(alignr1, _mm512_alignr_epi64(a, b, 1))
QUORVAN_512(alignr5, _mm512_alignr_epi64(a, b, 5))
QUORVAN_512(alignr7, _mm512_alignr_epi64(a, b, 7))
QUORVAN_512(mask_alignr3, _mm512_mask_alignr_epi64(c, k, a, b, 3))
QUORVAN_512(maskz_alignr1, _mm512_maskz_alignr_epi64(k, a, b, 1))
QUORVAN_512(maskz_alignr7, _mm512_maskz_alignr_epi64(k, a, b, 7))
QUORVAN_512(add, _mm512_add_epi64(a, b))
QUORVAN_512(sub, _mm512_sub_epi64(a, b))
QUORVAN_512(mask_add, _mm512_mask_add_epi64(c, k, a, b))
QUORVAN_512(maskz_add, _mm512_maskz_add_epi64(k, a, b))
QUORVAN_512(mask_sub, _mm512_mask_sub_epi64(c, k, a, b))
QUORVAN_512(maskz_sub, _mm512_maskz_sub_epi64(k, a, b))
QUORVAN_512(mul_epu32, _mm512_mul_epu32(a, b))
QUORVAN_512(mullo, _mm512_mullo_epi64(a, b))
QUORVAN_512(add_epi32, _mm512_add_epi32(a, b))
QUORVAN_512(and_si, _mm512_and_si512(a, b))
QUORVAN_512(or_si, _mm512_or_si512(a, b))
QUORVAN_512(xor_si, _mm512_xor_si512(a, b))
QUORVAN_512(andnot_si, _mm512_andnot_si512(a, b))
QUORVAN_512(and_epi64, _mm512_and_epi64(a, b))
QUORVAN_512(or_epi64, _mm512_or_epi64(a, b))
QUORVAN_512(xor_epi64, _mm512_xor_epi64(a, b))
QUORVAN_512(operators, (a & b) | (b ^ c))
QUORVAN_512(ternary96, _mm512_ternarylogic_epi64(a, b, c, 0x96))
QUORVAN_512(ternaryE8, _mm512_ternarylogic_epi64(a, b, c, 0xe8))
QUORVAN_512(rol_epi32, _mm512_rol_epi32(a, 7))
QUORVAN_512(rol_epi64, _mm512_rol_epi64(a, 13))
QUORVAN_512(srli0, _mm512_srli_epi64(a, 0))
QUORVAN_512(srli52, _mm512_srli_epi64(a, 52))
QUORVAN_512(srli64, _mm512_srli_epi64(a, 64))
QUORVAN_512(slli12, _mm512_slli_epi64(a, 12))
QUORVAN_512(srai5, _mm512_srai_epi64(a, 5))
QUORVAN_512(srai64, _mm512_srai_epi64(a, 64))
QUORVAN_512(srlv, _mm512_srlv_epi64(a, c))
QUORVAN_512(sllv, _mm512_sllv_epi64(a, c))
QUORVAN_512(mask_srli, _mm512_mask_srli_epi64(c, k, a, 44))
QUORVAN_512(maskz_srli, _mm512_maskz_srli_epi64(k, a, 52))
QUORVAN_512(mask_slli, _mm512_mask_slli_epi64(c, k, a, 8))
QUORVAN_512(maskz_slli, _mm512_maskz_slli_epi64(k, a, 20))
QUORVAN_512(mask_mov, _mm512_mask_mov_epi64(c, k, a))
QUORVAN_512(maskz_mov, _mm512_maskz_mov_epi64(k, a))
QUORVAN_512(mask_blend, _mm512_mask_blend_epi64(k, a, b))
QUORVAN_512(mask_set1, _mm512_mask_set1_epi64(a, k, static_cast<long long>(o.s)))
QUORVAN_512(maskz_set1, _mm512_maskz_set1_epi64(k, static_cast<long long>(o.s)))
QUORVAN_512(set1, _mm512_set1_epi64(static_cast<long long>(o.s)))
QUORVAN_512(set1_epi32, _mm512_set1_epi32(static_cast<int>(o.s)))
QUORVAN_512(set, _mm512_set_epi64(1, 2, 3, 4, 5, 6, static_cast<long long>(o.s), -1))
QUORVAN_512(setzero, _mm512_setzero_si512())
QUORVAN_512(permutexvar, _mm512_permutexvar_epi64(c, a))
QUORVAN_512(permutex2var, _mm512_permutex2var_epi64(a, c, b))
QUORVAN_512(unpacklo, _mm512_unpacklo_epi64(a, b))
QUORVAN_512(unpackhi, _mm512_unpackhi_epi64(a, b))
QUORVAN_512(cmpeq_epu, _mm512_cmpeq_epu64_mask(a, b))
QUORVAN_512(cmpneq_epu, _mm512_cmpneq_epu64_mask(a, b))
QUORVAN_512(cmplt_epu, _mm512_cmplt_epu64_mask(a, b))
QUORVAN_512(cmple_epu, _mm512_cmple_epu64_mask(a, b))
QUORVAN_512(cmpgt_epu, _mm512_cmpgt_epu64_mask(a, b))
QUORVAN_512(cmpge_epu, _mm512_cmpge_epu64_mask(a, b))
QUORVAN_512(cmpeq_epi, _mm512_cmpeq_epi64_mask(a, b))
QUORVAN_512(cmplt_epi, _mm512_cmplt_epi64_mask(a, b))
QUORVAN_512(cmpgt_epi, _mm512_cmpgt_epi64_mask(a, b))
QUORVAN_512(cmp_epu_le, _mm512_cmp_epu64_mask(a, b, _MM_CMPINT_LE))
QUORVAN_512(cmp_epu_nlt, _mm512_cmp_epu64_mask(a, b, _MM_CMPINT_NLT))
QUORVAN_512(cmp_epi_nle, _mm512_cmp_epi64_mask(a, b, _MM_CMPINT_NLE))
QUORVAN_512(cmp_epu_true, _mm512_cmp_epu64_mask(a, b, 7))
QUORVAN_512(mask_cmp_epu, _mm512_mask_cmp_epu64_mask(k, a, b, _MM_CMPINT_LT))
QUORVAN_512(cast256, _mm512_castsi512_si256(a))
QUORVAN_512(extract1, _mm512_extracti64x4_epi64(a, 1))
QUORVAN_512(insert1, _mm512_inserti64x4(a, _mm512_castsi512_si256(b), 1))
QUORVAN_512(zext, _mm512_zextsi256_si512(_mm512_castsi512_si256(b)))
QUORVAN_512(reduce_add, _mm512_reduce_add_epi64(a))
QUORVAN_512(maskz_loadu, _mm512_maskz_loadu_epi64(k, o.b))
QUORVAN_512(mask_loadu, _mm512_mask_loadu_epi64(a, k, o.b))
QUORVAN_512(mask_storeu, (_mm512_mask_storeu_epi64(const_cast<uint64_t*>(o.c), k, a), _mm512_loadu_si512(o.c)))
QUORVAN_512(masks, _kor_mask8(_kand_mask8(k, 0x5a), _kshiftli_mask8(_knot_mask8(k), 3)) ^
                       _kxor_mask8(_kshiftri_mask8(k, 2), _cvtu32_mask8(_cvtmask8_u32(k) + 1)))
QUORVAN_256(madd52lo256, _mm256_madd52lo_epu64(a, b, c))
QUORVAN_256(madd52hi256, _mm256_madd52hi_epu64(a, b, c))
QUORVAN_256(maskz_madd52lo256, _mm256_maskz_madd52lo_epu64(k, a, b, c))
QUORVAN_256(alignr1_256, _mm256_alignr_epi64(a, b, 1))
QUORVAN_256(alignr3_256, _mm256_alignr_epi64(a, b, 3))
QUORVAN_256(maskz_alignr2_256, _mm256_maskz_alignr_epi64(k, a, b, 2))
QUORVAN_256(mask_add256, _mm256_mask_add_epi64(c, k, a, b))
QUORVAN_256(srli256, _mm256_srli_epi64(a, 52))
QUORVAN_256(srai256, _mm256_srai_epi64(a, 9))
QUORVAN_256(cmpgt256, _mm256_cmpgt_epu64_mask(a, b))
QUORVAN_256(cmpeq256, _mm256_cmpeq_epu64_mask(a, b))
QUORVAN_256(permutexvar256, _mm256_permutexvar_epi64(c, a))
QUORVAN_256(permutex2var256, _mm256_permutex2var_epi64(a, c, b))
QUORVAN_256(blend256, _mm256_mask_blend_epi64(k, a, b))
QUORVAN_256(set1_256, _mm256_set1_epi64x(static_cast<long long>(o.s)))
QUORVAN_256(set256, _mm256_set_epi64x(1, 2, static_cast<long long>(o.s), -1))
QUORVAN_256(and256, _mm256_and_si256(a, b))
QUORVAN_256(ternary256, _mm256_ternarylogic_epi64(a, b, c, 0xca))
QUORVAN_256(mask_storeu256, (_mm256_mask_storeu_epi64(const_cast<uint64_t*>(o.c), k, a),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(o.c))))
// clang-format on

// Lanes that are often equal, or one apart, or at the ends, so that the compares and carries have cases.
Operands randomOperands(std::mt19937_64& random) {
  Operands o;
  for (size_t j = 0; j < 8; ++j) {
    o.a[j] = random();
    switch (random() % 6) {
      case 0: o.b[j] = o.a[j]; break;
      case 1: o.b[j] = o.a[j] + 1; break;
      case 2: o.b[j] = ~uint64_t{0} >> (random() % 13); break;
      default: o.b[j] = random();
    }
    // Also counts of shifts and lane numbers, past their ranges.
    o.c[j] = random() % 3 == 0 ? random() % 70 : random();
  }
  o.s = random();
  o.k = static_cast<uint8_t>(random());
  return o;
}

TEST(Avx512Emulation, EachIntrinsicAgreesWithTheInstruction) {
  const auto& cpu = platform::cpuFeatures();
  if (!cpu.avx512 || !cpu.avx512ifma)
    GTEST_SKIP() << "The processor lacks AVX-512 (F, VL, BW, DQ and IFMA), or QUORVAN_PORTABLE is set: the "
                    "emulation was not held against the instructions.";

  std::mt19937_64 random{512};
  for (const Form& form : forms()) {
    for (int i = 0; i < 2000; ++i) {
      Operands native = randomOperands(random), emulated = native;
      ASSERT_EQ(form.native(native), form.emulated(emulated)) << form.name << " on case " << i;
    }
  }
}

// From the instructions' descriptions: only the low 52 bits of each factor count, and the 104-bit product
// splits at bit 52; the lanes of the first operand of valignq come above those of the second.
TEST(Avx512Emulation, ResultsWorkedOutByHand) {
  using namespace avx512_emulation;
  const uint64_t low52 = (uint64_t{1} << 52) - 1;
  const __m512i top = _mm512_set1_epi64(static_cast<long long>(low52 | uint64_t{0xfff} << 52));
  const __m512i ten = _mm512_set1_epi64(10);
  EXPECT_EQ(_mm512_madd52lo_epu64(ten, top, top)[3], 11u);
  EXPECT_EQ(_mm512_madd52hi_epu64(ten, top, top)[3], 10 + low52 - 1);
  EXPECT_EQ(_mm512_madd52hi_epu64(ten, _mm512_set1_epi64(1), top)[0], 10u);

  const __m512i low = _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
  const __m512i high = _mm512_set_epi64(15, 14, 13, 12, 11, 10, 9, 8);
  const __m512i aligned = _mm512_maskz_alignr_epi64(0x7f, high, low, 3);
  EXPECT_EQ(aligned, _mm512_set_epi64(0, 9, 8, 7, 6, 5, 4, 3));
  EXPECT_EQ(_mm512_cmpgt_epu64_mask(_mm512_set_epi64(-1, 0, 0, 0, 0, 0, 2, 1), _mm512_set1_epi64(1)), 0x82);
  EXPECT_EQ(_mm512_cmpgt_epi64_mask(_mm512_set_epi64(-1, 0, 0, 0, 0, 0, 2, 1), _mm512_set1_epi64(1)), 0x02);
}

}  // namespace
}  // namespace quorvan::test
