/*
 * Provides Montgomery multiplication in portable code and offers the IFMA kernel where the
 * processor can run it. `multiply` interleaves product and reduction column by column, and
 * `lookUp` reads a whole table for one entry; their loops run by sizes alone, not by limb values
 * or the index.
 */
#include "crypto/pubkey/math/montgomery_kernel.h"

#include <algorithm>

#include "platform/cpu_features.h"

namespace quorvan {
namespace {

using namespace limbs;

constexpr size_t kMaxLimbs = MontgomeryKernel::kMaxModulusBits / kLimbBits;

// Adds to a column the products a[i] * b[k - i] for i from `first` up to `end`.
[[gnu::always_inline]] inline void addProducts(Column& column, const Limb* a, const Limb* b, size_t k,
                                               size_t first, size_t end) {
#pragma GCC unroll 4
  for (size_t i = first; i < end; ++i) column.addProduct(a[i], b[k - i]);
}

void multiply(Limb* out, const Limb* a, const Limb* b, const MontgomeryKernel::Modulus& modulus) {
  const size_t n = modulus.numDigits;
  const Limb* m = modulus.digits;

  // Holds the quotient, whose limbs give way to those of the product once their last column is done.
  Limb work[kMaxLimbs];
  Column column;
  for (size_t k = 0; k < n; ++k) {
    addProducts(column, a, b, k, 0, k + 1);
    addProducts(column, work, m, k, 0, k);
    // Makes the column's low limb zero, so that the shift drops nothing: with m[0] = 3 and a low
    // limb of 1, work[k] is (2^64 - 1) / 3, and adding 3 * work[k] gives 2^64.
    work[k] = column.low() * modulus.factor;
    column.addProduct(work[k], m[0]);
    column.shiftOut();
  }
  for (size_t k = 0; k < n; ++k) {
    addProducts(column, a, b, n + k, k + 1, n);
    addProducts(column, work, m, n + k, k + 1, n);
    work[k] = column.shiftOut();
  }

  unsigned char borrow = 0;
  // The first write to `out`, after the last read of `a` and `b`, which it may therefore overlap.
  for (size_t i = 0; i < n; ++i) out[i] = subtractWithBorrow(work[i], m[i], borrow);
  // A borrow with no limb on top means the value was below m and stays; a top limb of 1 cancels
  // the borrow, and the difference is taken.
  const Mask wasReduced = maskOf(borrow - column.low());
  for (size_t i = 0; i < n; ++i) out[i] = select(wasReduced, work[i], out[i]);
}

// An `index` of `numEntries` or more leaves `out` all zero.
void lookUp(Limb* out, const Limb* table, size_t numEntries, size_t stride, size_t index) {
  std::fill_n(out, stride, 0);
  for (size_t entry = 0; entry < numEntries; ++entry) {
    const Mask wanted = isEqual(entry, index);
    for (size_t i = 0; i < stride; ++i) out[i] |= wanted & table[entry * stride + i];
  }
}

}  // namespace

MontgomeryKernel MontgomeryKernel::portable(size_t modulusBits) {
  // Rounds up: 1025 bits take 17 limbs of 64.
  const size_t numLimbs = (modulusBits + kLimbBits - 1) / kLimbBits;
  return {kLimbBits, numLimbs, numLimbs, quorvan::multiply, quorvan::lookUp};
}

std::optional<MontgomeryKernel> MontgomeryKernel::ifma(size_t modulusBits) {
  const auto& cpu = platform::cpuFeatures();
  if (!cpu.avx512ifma || !cpu.bmi2) return std::nullopt;
  return ifmaKernel<Avx512Build::native>(modulusBits);
}

}  // namespace quorvan
