#pragma once

#include "crypto/pubkey/math/prime_field.h"
#include "crypto/pubkey/math/wide_product_x86.h"

namespace quorvan::limbs {

// The field of P-256 on BMI2 and ADX. The shape of p = 2^256 - 2^224 + 2^192 + 2^96 - 1 turns most of
// Montgomery's reduction into shifts.
class P256FieldAdx : public PrimeField<4> {
public:
  using PrimeField::PrimeField;

  // Its group is made only where AVX2 reads the tables of points.
  static constexpr bool kVectorLookUp = true;

  static Element add(const Element& a, const Element& b) { return addAndReduce(a[0], a[1], a[2], a[3], b); }

  static Element subtract(const Element& a, const Element& b) {
    auto [t0, t1, t2, t3] = a;
    Mask borrowed = 0;
    asm("subq %5, %0; sbbq %6, %1; sbbq %7, %2; sbbq %8, %3; sbbq $0, %4"
        : "+&r"(t0), "+&r"(t1), "+&r"(t2), "+&r"(t3), "+&r"(borrowed)
        : "rm"(b[0]), "rm"(b[1]), "rm"(b[2]), "rm"(b[3])
        : "cc");
    return addPrimeIf(borrowed, t0, t1, t2, t3);
  }

  [[gnu::noinline]] static Element multiply(const Element& a, const Element& b) {
    return reduce(wideProductAdx(a, b));
  }
  [[gnu::noinline]] static Element square(const Element& a) { return reduce(wideSquareAdx(a)); }

private:
  // The other two limbs of p are all ones and zero.
  static constexpr Limb kLimb1 = 0x00000000ffffffff;
  static constexpr Limb kLimb3 = 0xffffffff00000001;

  [[gnu::always_inline]] static Element addPrimeIf(Mask mask, Limb t0, Limb t1, Limb t2, Limb t3) {
    asm("addq %4, %0; adcq %5, %1; adcq $0, %2; adcq %6, %3"
        : "+&r"(t0), "+&r"(t1), "+&r"(t2), "+&r"(t3)
        : "r"(mask), "r"(mask & kLimb1), "r"(mask & kLimb3)
        : "cc");
    return {t0, t1, t2, t3};
  }

  [[gnu::always_inline]] static Element addAndReduce(Limb t0, Limb t1, Limb t2, Limb t3, const Element& b) {
    Limb top = 0;
    asm("addq %5, %0; adcq %6, %1; adcq %7, %2; adcq %8, %3; adcq $0, %4"
        : "+&r"(t0), "+&r"(t1), "+&r"(t2), "+&r"(t3), "+&r"(top)
        : "rm"(b[0]), "rm"(b[1]), "rm"(b[2]), "rm"(b[3])
        : "cc");

    Limb r0 = t0, r1 = t1, r2 = t2, r3 = t3;
    asm("subq $-1, %0; sbbq %9, %1; sbbq $0, %2; sbbq %10, %3; sbbq $0, %4\n\t"
        "cmovc %5, %0; cmovc %6, %1; cmovc %7, %2; cmovc %8, %3"
        : "+&r"(r0), "+&r"(r1), "+&r"(r2), "+&r"(r3), "+&r"(top)
        : "r"(t0), "r"(t1), "r"(t2), "r"(t3), "rm"(kLimb1), "rm"(kLimb3)
        : "cc");
    return {r0, r1, r2, r3};
  }

  // Adds t0 * p, which clears t0, and puts the new top limb in its place.
  [[gnu::always_inline]] static void clearLimb(Limb& t0, Limb& t1, Limb& t2, Limb& t3) {
    const Limb multiple = t0;
    Limb low;
    asm("mulx %[multiple], %[low], %[t0]\n\t"
        "addq %[left], %[t1]; adcq %[right], %[t2]; adcq %[low], %[t3]; adcq $0, %[t0]"
        : [t0] "=&r"(t0), [t1] "+&r"(t1), [t2] "+&r"(t2), [t3] "+&r"(t3), [low] "=&r"(low)
        : [multiple] "r"(multiple), [left] "r"(multiple << 32), [right] "r"(multiple >> 32), "d"(kLimb3)
        : "cc");
  }

  [[gnu::always_inline]] static Element reduce(const Limbs<8>& wide) {
    auto [t0, t1, t2, t3, t4, t5, t6, t7] = wide;
    clearLimb(t0, t1, t2, t3);
    clearLimb(t1, t2, t3, t0);
    clearLimb(t2, t3, t0, t1);
    clearLimb(t3, t0, t1, t2);
    return addAndReduce(t0, t1, t2, t3, {t4, t5, t6, t7});
  }
};

}  // namespace quorvan::limbs
