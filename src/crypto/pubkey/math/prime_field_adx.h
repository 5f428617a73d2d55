#pragma once

#include "crypto/pubkey/math/prime_field.h"
#include "crypto/pubkey/math/wide_product_x86.h"

namespace quorvan::limbs {

// Montgomery's multiplication modulo any odd prime of four limbs, on BMI2 and ADX: the product in full, then
// a row of reduction for each limb.
class PrimeFieldAdx4 : public PrimeField<4> {
public:
  using PrimeField::PrimeField;

  [[gnu::noinline]] Element multiply(const Element& a, const Element& b) const {
    return reduce(wideProductAdx(a, b));
  }
  [[gnu::noinline]] Element square(const Element& a) const { return reduce(wideSquareAdx(a)); }

  Element enter(const Limbs<4>& number) const { return multiply(number, radixSquared()); }
  Element enter(const QuorvanBignum& number) const { return enter(toLimbs<4>(number)); }
  Limbs<4> leave(const Element& element) const { return multiply(element, Limbs<4>{1}); }

private:
  // Each row clears the lowest limb that is left and carries into the limb above the row.
  [[gnu::always_inline]] Element reduce(const Limbs<8>& wide) const {
    auto [t0, t1, t2, t3, t4, t5, t6, t7] = wide;
    unsigned char carry = 0;
    Limb top;
    addRowAdx(prime(), t0 * factor(), t0, t1, t2, t3, top);
    t4 = addWithCarry(t4, top, carry);
    addRowAdx(prime(), t1 * factor(), t1, t2, t3, t4, top);
    t5 = addWithCarry(t5, top, carry);
    addRowAdx(prime(), t2 * factor(), t2, t3, t4, t5, top);
    t6 = addWithCarry(t6, top, carry);
    addRowAdx(prime(), t3 * factor(), t3, t4, t5, t6, top);
    t7 = addWithCarry(t7, top, carry);
    return reduceOnce({t4, t5, t6, t7}, carry);
  }
};

}  // namespace quorvan::limbs
