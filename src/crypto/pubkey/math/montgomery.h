#pragma once

#include <array>
#include <vector>

#include "crypto/pubkey/bignum.h"
#include "crypto/pubkey/math/montgomery_kernel.h"

namespace quorvan {

// Powers and products modulo an odd number, in time that does not depend on the operands, which must be below
// the modulus. LibTomMath's own exponentiation shows its exponent in its timing.
class MontgomeryModulus {
public:
  // Throws unless `isSuitable`.
  explicit MontgomeryModulus(const QuorvanBignum& modulus);
  static bool isSuitable(const QuorvanBignum& modulus);

  // With a kernel that serves the modulus's size.
  MontgomeryModulus(const QuorvanBignum& modulus, const MontgomeryKernel& kernel);

  // Whether a kernel gives the portable kernel's results for a fixed modulus that fills its digits.
  static bool givesKnownAnswer(const MontgomeryKernel& kernel);

  // `exponentBits` is a public bound on the length of the exponent.
  QuorvanBignum secretPower(const QuorvanBignum& base, const QuorvanBignum& exponent,
                            size_t exponentBits) const;

  struct SecretPower {
    const MontgomeryModulus& modulus;
    const QuorvanBignum& base;
    const QuorvanBignum& exponent;
    size_t exponentBits;
  };

  // Both powers, as `secretPower` gives each. Where the two moduli share a kernel that multiplies two numbers
  // at once, the powers are worked side by side.
  static std::array<QuorvanBignum, 2> secretPowers(const SecretPower& first, const SecretPower& second);

  // Quicker for a short exponent, which it does not hide.
  QuorvanBignum publicPower(const QuorvanBignum& base, const QuorvanBignum& exponent) const;

  QuorvanBignum product(const QuorvanBignum& a, const QuorvanBignum& b) const;

  // Big-endian. A QuorvanBignum would show by its length whether the product begins with zeros.
  void productToBytes(const QuorvanBignum& a, const QuorvanBignum& b, MutableBytes out) const;

private:
  using Digit = MontgomeryKernel::Digit;

  // Digits that are wiped after use.
  struct Digits : std::vector<Digit> {
    explicit Digits(size_t count) : vector(count) {}
    Digits(const Digits&) = default;
    ~Digits() { secureWipe(data(), size() * sizeof(Digit)); }
  };

  // Each task's power, with the same steps for all: `multiplyEach(out, a, b)` multiplies each task's a by its
  // b.
  template <size_t kTasks, typename MultiplyEach>
  static std::array<QuorvanBignum, kTasks> powersTogether(const std::array<SecretPower, kTasks>& tasks,
                                                          MultiplyEach multiplyEach);

  MontgomeryKernel::Modulus kernelModulus() const;
  void multiply(Digit* out, const Digit* a, const Digit* b) const;
  Digits digitsOf(const QuorvanBignum& number) const;
  Digits enter(const QuorvanBignum& number) const;
  Digits leaveTimes(Digits element, const QuorvanBignum& factor) const;
  QuorvanBignum leave(const Digits& element, const QuorvanBignum& factor = 1) const;

  MontgomeryKernel m_kernel;
  Digits m_modulus;
  Digits m_radixSquared;
  Digit m_factor;
};

}  // namespace quorvan
