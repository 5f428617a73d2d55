#pragma once

#include <atomic>
#include <optional>

#include "crypto/avx512_build.h"
#include "crypto/pubkey/math/limbs.h"

namespace quorvan {

// The inner loops of modular exponentiation for one size of modulus. Numbers are arrays of `stride` digits,
// of which those from `numDigits` on are zero; R is 2^(numDigits * digitBits).
struct MontgomeryKernel {
  using Digit = limbs::Limb;

  static constexpr size_t kMaxModulusBits = 16384;

  struct Modulus {
    const Digit* digits;
    size_t numDigits;
    Digit factor;  // -1/modulus mod 2^64
  };

  unsigned digitBits;
  size_t numDigits;
  size_t stride;

  // out = a * b / R, below twice the modulus and fit to be multiplied again. `out` may be `a` or `b`.
  void (*multiply)(Digit* out, const Digit* a, const Digit* b, const Modulus& modulus);

  // Copies one entry of a table while reading them all.
  void (*lookUp)(Digit* out, const Digit* table, size_t numEntries, size_t stride, size_t index);

  // Two products side by side, out[i] = a[i] * b[i] / R modulo moduli[i], as `multiply` gives each; both
  // moduli have `numDigits` digits. Null where the kernel multiplies one at a time only.
  void (*multiplyPair)(Digit* const* out, const Digit* const* a, const Digit* const* b,
                       const Modulus* moduli);

  static MontgomeryKernel portable(size_t modulusBits);

  // Empty if the processor lacks AVX-512 IFMA or the modulus is too long for its registers.
  static std::optional<MontgomeryKernel> ifma(size_t modulusBits);

  // The IFMA kernel as `build` compiles it, whatever the processor; empty if the modulus is too long.
  template <Avx512Build build>
  static std::optional<MontgomeryKernel> ifmaKernel(size_t modulusBits);

  // For the tests, which run the engines through each kernel: while set, MontgomeryModulus asks it in place
  // of ifma(), whatever the processor has. Its kernels face the same known-answer check.
  using Choice = std::optional<MontgomeryKernel> (*)(size_t modulusBits);
  static std::atomic<Choice> choiceForTests;

  // Empty if the processor lacks BMI2, ADX or AVX2, or the modulus is longer than 8192 bits.
  static std::optional<MontgomeryKernel> adx(size_t modulusBits);
};

template <>
std::optional<MontgomeryKernel> MontgomeryKernel::ifmaKernel<Avx512Build::native>(size_t modulusBits);
template <>
std::optional<MontgomeryKernel> MontgomeryKernel::ifmaKernel<Avx512Build::emulated>(size_t modulusBits);

}  // namespace quorvan
