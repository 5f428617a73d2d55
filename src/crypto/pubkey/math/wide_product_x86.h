/*
 * Builds 512-bit products from rows, each a four-limb number times one limb. wideProductAdx lays
 * four rows one limb apart, while wideSquareAdx has its own sequence that needs ten limb products
 * instead of sixteen. Callers must know that the processor has BMI2 and ADX, as nothing here asks.
 */
#pragma once

// The 512-bit product of two 256-bit numbers on BMI2 and ADX, whose two carry flags run two additions side by
// side.

#include "crypto/pubkey/math/limbs.h"

namespace quorvan::limbs {

// (t0..t3, t4) = (t0..t3) + a * b.
[[gnu::always_inline]] inline void addRowAdx(const Limbs<4>& a, Limb b, Limb& t0, Limb& t1, Limb& t2,
                                             Limb& t3, Limb& t4) {
  Limb low;
  // The xor clears both carry flags, and mulx leaves them alone. adcx adds the low halves through
  // CF while adox adds the high halves one limb up through OF. At the end `low` is zeroed with a
  // mov, since an xor would lose the two carries still due to t4. They fit: the row's sum stays
  // below 2^320. The old value of t4 is not read.
  asm("xorl %k[low], %k[low]\n\t"
      "mulx 0(%[a]), %[low], %[t4];  adcx %[low], %[t0]; adox %[t4], %[t1]\n\t"
      "mulx 8(%[a]), %[low], %[t4];  adcx %[low], %[t1]; adox %[t4], %[t2]\n\t"
      "mulx 16(%[a]), %[low], %[t4]; adcx %[low], %[t2]; adox %[t4], %[t3]\n\t"
      "mulx 24(%[a]), %[low], %[t4]; adcx %[low], %[t3]\n\t"
      "movl $0, %k[low]; adox %[low], %[t4]; adcx %[low], %[t4]"
      : [t0] "+&r"(t0), [t1] "+&r"(t1), [t2] "+&r"(t2), [t3] "+&r"(t3), [t4] "=&r"(t4), [low] "=&r"(low)
      : [a] "r"(a.data()), "d"(b), "m"(a)
      : "cc");
}

[[gnu::always_inline]] inline Limbs<8> wideProductAdx(const Limbs<4>& a, const Limbs<4>& b) {
  Limb t0, t1, t2, t3, t4, t5, t6, t7, low;
  asm("mulx 0(%[a]), %[t0], %[t1]\n\t"
      "mulx 8(%[a]), %[low], %[t2];  addq %[low], %[t1]\n\t"
      "mulx 16(%[a]), %[low], %[t3]; adcq %[low], %[t2]\n\t"
      "mulx 24(%[a]), %[low], %[t4]; adcq %[low], %[t3]; adcq $0, %[t4]"
      : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [low] "=&r"(low)
      : [a] "r"(a.data()), "d"(b[0]), "m"(a)
      : "cc");
  // Each row starts one limb higher, as its digit weighs 2^64 times more, and its last argument is
  // a limb not yet written.
  addRowAdx(a, b[1], t1, t2, t3, t4, t5);
  addRowAdx(a, b[2], t2, t3, t4, t5, t6);
  addRowAdx(a, b[3], t3, t4, t5, t6, t7);
  return {t0, t1, t2, t3, t4, t5, t6, t7};
}

// Computes each product of two different limbs once, then doubles them while adding the squares.
[[gnu::always_inline]] inline Limbs<8> wideSquareAdx(const Limbs<4>& a) {
  Limb t0, t1, t2, t3, t4, t5, t6, t7, low;
  // Taking a[0] and then a[3] lets one carry chain run from t2 to t6; only a[1] * a[2] has to be
  // added afterwards, at t3. In the second half CF carries the doubling and OF the squares, and
  // both end in t7, which holds high halves until then.
  asm("movq 0(%[a]), %%rdx\n\t"
      "mulx 8(%[a]), %[t1], %[t2]\n\t"
      "mulx 16(%[a]), %[low], %[t3]; addq %[low], %[t2]\n\t"
      "mulx 24(%[a]), %[low], %[t4]; adcq %[low], %[t3]\n\t"
      "movq 24(%[a]), %%rdx\n\t"
      "mulx 8(%[a]), %[low], %[t5];  adcq %[low], %[t4]\n\t"
      "mulx 16(%[a]), %[low], %[t6]; adcq %[low], %[t5]; adcq $0, %[t6]\n\t"
      "movq 8(%[a]), %%rdx\n\t"
      "mulx 16(%[a]), %[low], %[t7]; addq %[low], %[t3]; adcq %[t7], %[t4]; adcq $0, %[t5]; adcq $0, "
      "%[t6]\n\t"

      "xorl %k[low], %k[low]\n\t"
      "movq 0(%[a]), %%rdx;  mulx %%rdx, %[t0], %[t7]\n\t"
      "adcx %[t1], %[t1]; adox %[t7], %[t1]\n\t"
      "movq 8(%[a]), %%rdx;  mulx %%rdx, %[low], %[t7]\n\t"
      "adcx %[t2], %[t2]; adox %[low], %[t2]; adcx %[t3], %[t3]; adox %[t7], %[t3]\n\t"
      "movq 16(%[a]), %%rdx; mulx %%rdx, %[low], %[t7]\n\t"
      "adcx %[t4], %[t4]; adox %[low], %[t4]; adcx %[t5], %[t5]; adox %[t7], %[t5]\n\t"
      "movq 24(%[a]), %%rdx; mulx %%rdx, %[low], %[t7]\n\t"
      "adcx %[t6], %[t6]; adox %[low], %[t6]\n\t"
      "movl $0, %k[low]; adcx %[low], %[t7]; adox %[low], %[t7]"
      : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
        [t6] "=&r"(t6), [t7] "=&r"(t7), [low] "=&r"(low)
      : [a] "r"(a.data()), "m"(a)
      : "rdx", "cc");
  return {t0, t1, t2, t3, t4, t5, t6, t7};
}

}  // namespace quorvan::limbs
