#pragma once

#include "crypto/pubkey/math/prime_field.h"

namespace quorvan::limbs {

// The field of P-521. As p = 2^521 - 1 makes 2^521 one, a number is reduced by adding the bits above the
// 521st to those below, and elements are plain numbers, fully reduced, with no Montgomery form.
class P521Field {
public:
  static constexpr size_t kLimbs = 9;
  using Element = Limbs<kLimbs>;

  // The prime is known; the argument keeps the shape of the generic field.
  explicit P521Field(const QuorvanBignum&) {}

  static const Element& one() { return kOne; }

  // Raising to this power inverts (Fermat).
  static const Limbs<kLimbs>& inverseExponent() { return kInverseExponent; }

  // Takes any number of nine limbs, also one that is not below the prime.
  static Element enter(const Limbs<kLimbs>& number) { return reduceOnce(fold(number)); }
  static Element enter(const QuorvanBignum& number) { return enter(toLimbs<kLimbs>(number)); }
  static Limbs<kLimbs> leave(const Element& element) { return element; }

  static Element add(const Element& a, const Element& b) {
    Element sum;
    unsigned char carry = 0;
    QUORVAN_UNROLLED
    for (size_t i = 0; i < kLimbs; ++i) sum[i] = addWithCarry(a[i], b[i], carry);
    return reduceOnce(sum);
  }

  static Element subtract(const Element& a, const Element& b) {
    Element difference;
    unsigned char borrow = 0;
    QUORVAN_UNROLLED
    for (size_t i = 0; i < kLimbs; ++i) difference[i] = subtractWithBorrow(a[i], b[i], borrow);

    // Adding p, whose limbs are all ones but the top one, takes back the borrow.
    const Mask borrowed = maskOf(borrow);
    unsigned char carry = 0;
    QUORVAN_UNROLLED
    for (size_t i = 0; i < kLimbs - 1; ++i) difference[i] = addWithCarry(difference[i], borrowed, carry);
    difference[kLimbs - 1] = addWithCarry(difference[kLimbs - 1], borrowed & kTopMask, carry);
    return difference;
  }

  [[gnu::noinline]] static Element multiply(const Element& a, const Element& b) {
    Product product;
    Column column;
    QUORVAN_UNROLLED
    for (size_t k = 0; k < 2 * kLimbs - 1; ++k) {
      const size_t last = k < kLimbs ? k : kLimbs - 1;
      QUORVAN_UNROLLED
      for (size_t i = k - last; i <= last; ++i) column.addProduct(a[i], b[k - i]);
      product[k] = column.shiftOut();
    }
    product[2 * kLimbs - 1] = column.low();
    return reduce(product);
  }

  // The products of two different limbs are taken once and doubled.
  [[gnu::noinline]] static Element square(const Element& a) {
    Product product;
    Column column;
    QUORVAN_UNROLLED
    for (size_t k = 0; k < 2 * kLimbs - 1; ++k) {
      QUORVAN_UNROLLED
      for (size_t i = k < kLimbs ? 0 : k - kLimbs + 1; 2 * i < k; ++i) column.addProduct(a[i], a[k - i]);
      product[k] = column.shiftOut();
    }
    product[2 * kLimbs - 1] = column.low();

    QUORVAN_UNROLLED
    for (size_t k = 2 * kLimbs - 1; k > 0; --k)
      product[k] = product[k] << 1 | product[k - 1] >> (kLimbBits - 1);
    product[0] <<= 1;

    unsigned char carry = 0;
    QUORVAN_UNROLLED
    for (size_t i = 0; i < kLimbs; ++i) {
      const DoubleLimb limbSquared = DoubleLimb{a[i]} * a[i];
      product[2 * i] = addWithCarry(product[2 * i], lowHalf(limbSquared), carry);
      product[2 * i + 1] = addWithCarry(product[2 * i + 1], highHalf(limbSquared), carry);
    }
    return reduce(product);
  }

private:
  using Product = Limbs<2 * kLimbs>;

  // The bits of the top limb that lie below 2^521.
  static constexpr unsigned kTopBits = 521 - (kLimbs - 1) * kLimbBits;
  static constexpr Limb kTopMask = (Limb{1} << kTopBits) - 1;
  static constexpr Limb kAllOnes = ~Limb{0};

  static constexpr Element kOne{1};
  static constexpr Limbs<kLimbs> kInverseExponent{kAllOnes - 2, kAllOnes, kAllOnes, kAllOnes, kAllOnes,
                                                  kAllOnes,     kAllOnes, kAllOnes, kTopMask};

  // The low 521 bits plus the rest: below 2^521 + 2^55.
  static Element fold(const Element& number) {
    Element folded = number;
    folded[kLimbs - 1] &= kTopMask;
    unsigned char carry = 0;
    folded[0] = addWithCarry(folded[0], number[kLimbs - 1] >> kTopBits, carry);
    QUORVAN_UNROLLED
    for (size_t i = 1; i < kLimbs; ++i) folded[i] = addWithCarry(folded[i], 0, carry);
    return folded;
  }

  // The element for a number below 2p: the number itself, or the number plus one less 2^521.
  static Element reduceOnce(const Element& number) {
    Element plusOne;
    unsigned char carry = 1;
    QUORVAN_UNROLLED
    for (size_t i = 0; i < kLimbs; ++i) plusOne[i] = addWithCarry(number[i], 0, carry);
    const Mask notBelowPrime = maskOf(plusOne[kLimbs - 1] >> kTopBits);
    plusOne[kLimbs - 1] &= kTopMask;
    return select(notBelowPrime, plusOne, number);
  }

  // A product of two elements. Its low 521 bits are at most p and the rest at most p - 3.
  static Element reduce(const Product& product) {
    Element sum;
    unsigned char carry = 0;
    QUORVAN_UNROLLED
    for (size_t i = 0; i < kLimbs; ++i) {
      const Limb high = product[kLimbs - 1 + i] >> kTopBits | product[kLimbs + i] << (kLimbBits - kTopBits);
      const Limb low = i < kLimbs - 1 ? product[i] : product[i] & kTopMask;
      sum[i] = addWithCarry(low, high, carry);
    }
    return reduceOnce(sum);
  }
};

// 1/a, and zero for zero. The exponent p - 2 = 4 (2^519 - 1) + 1 is built from runs of ones: a run of m + n
// is a run of m shifted by n squarings, times a run of n.
inline P521Field::Element invert(const P521Field& field, const P521Field::Element& a) {
  const auto shifted = [&field](P521Field::Element x, unsigned squarings) {
    for (unsigned i = 0; i < squarings; ++i) x = field.square(x);
    return x;
  };
  const auto ones2 = field.multiply(field.square(a), a);
  const auto ones3 = field.multiply(field.square(ones2), a);
  const auto ones6 = field.multiply(shifted(ones3, 3), ones3);
  const auto ones7 = field.multiply(field.square(ones6), a);
  auto ones = field.multiply(field.square(ones7), a);
  for (unsigned run = 8; run < 512; run *= 2) ones = field.multiply(shifted(ones, run), ones);
  const auto ones519 = field.multiply(shifted(ones, 7), ones7);
  return field.multiply(shifted(ones519, 2), a);
}

}  // namespace quorvan::limbs
