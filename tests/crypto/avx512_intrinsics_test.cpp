// The emulation of the AVX-512 instructions, which the tests' second build of each kernel runs on: each
// emulated intrinsic against the instruction on random operands where the processor has it, and a few results
// worked out by hand from the instructions' descriptions everywhere.
#include <random>

#include "crypto/avx512_forms.h"
#include "platform/cpu_features.h"
#include "support/avx512_emulation.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {
using namespace avx512_emulation;
}  // namespace
}  // namespace quorvan::test

#define QUORVAN_FORM_TARGET
#define QUORVAN_FORM_LIST emulatedForms
#include "crypto/avx512_form_build.h"

namespace quorvan::test {

namespace {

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

  const std::vector<NamedForm> native = nativeForms(), emulated = emulatedForms();
  ASSERT_EQ(native.size(), emulated.size());
  std::mt19937_64 random{512};
  for (size_t f = 0; f < native.size(); ++f) {
    ASSERT_STREQ(native[f].name, emulated[f].name);
    for (int i = 0; i < 2000; ++i) {
      Operands nativeOperands = randomOperands(random), emulatedOperands = nativeOperands;
      ASSERT_EQ(native[f].run(nativeOperands), emulated[f].run(emulatedOperands))
          << native[f].name << ", case " << i;
    }
  }
}

// From the instructions' descriptions: only the low 52 bits of each factor count, and the 104-bit product
// splits at bit 52; the lanes of the first operand of valignq come above those of the second.
TEST(Avx512Emulation, ResultsWorkedOutByHand) {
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
