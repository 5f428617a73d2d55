#pragma once

#include <vector>

#include "crypto/pubkey/bignum.h"
#include "crypto/pubkey/math/division_steps.h"
#include "crypto/pubkey/math/limbs.h"

namespace quorvan::limbs {

// The number must fit.
template <size_t N>
Limbs<N> toLimbs(const QuorvanBignum& number) {
  Limbs<N> result;
  number.toDigits(result, kLimbBits);
  return result;
}

template <size_t N>
QuorvanBignum toBignum(const Limbs<N>& number) {
  return QuorvanBignum::fromDigits(number, kLimbBits);
}

// Constant-time arithmetic modulo an odd prime of N limbs. Elements are fully reduced and in Montgomery form.
template <size_t N>
class PrimeField {
public:
  static constexpr size_t kLimbs = N;
  using Element = Limbs<N>;

  explicit PrimeField(const QuorvanBignum& prime)
      : m_prime{toLimbs<N>(prime)},
        m_factor{negatedInverse(m_prime[0])},
        m_one{toLimbs<N>(QuorvanBignum::powerOfTwo(N * kLimbBits) % prime)},
        m_radixSquared{toLimbs<N>(QuorvanBignum::powerOfTwo(2 * N * kLimbBits) % prime)},
        m_inverseExponent{toLimbs<N>(prime - 2)} {}

  const Element& one() const { return m_one; }

  // Raising to this power inverts (Fermat).
  const Limbs<N>& inverseExponent() const { return m_inverseExponent; }

  // Takes any number of N limbs, also one that is not below the prime.
  Element enter(const Limbs<N>& number) const { return multiply(number, m_radixSquared); }
  Element enter(const QuorvanBignum& number) const { return enter(toLimbs<N>(number)); }
  Limbs<N> leave(const Element& element) const { return multiply(element, Limbs<N>{1}); }

  Element add(const Element& a, const Element& b) const {
    Element sum;
    unsigned char carry = 0;
    QUORVAN_UNROLLED
    for (size_t i = 0; i < N; ++i) sum[i] = addWithCarry(a[i], b[i], carry);
    return reduceOnce(sum, carry);
  }

  Element subtract(const Element& a, const Element& b) const {
    Element difference;
    unsigned char borrow = 0;
    QUORVAN_UNROLLED
    for (size_t i = 0; i < N; ++i) difference[i] = subtractWithBorrow(a[i], b[i], borrow);

    const Element correction = select(maskOf(borrow), m_prime, Element{});
    unsigned char carry = 0;
    QUORVAN_UNROLLED
    for (size_t i = 0; i < N; ++i) difference[i] = addWithCarry(difference[i], correction[i], carry);
    return difference;
  }

  // Multiplies and reduces in one pass over the columns.
  [[gnu::noinline]] Element multiply(const Element& a, const Element& b) const {
    Column column;
    Limbs<N> quotient;
    QUORVAN_UNROLLED
    for (size_t k = 0; k < N; ++k) {
      QUORVAN_UNROLLED
      for (size_t i = 0; i < k; ++i) {
        column.addProduct(a[i], b[k - i]);
        column.addProduct(quotient[i], m_prime[k - i]);
      }
      column.addProduct(a[k], b[0]);
      quotient[k] = column.low() * m_factor;
      column.addProduct(quotient[k], m_prime[0]);
      column.shiftOut();
    }

    Element product;
    QUORVAN_UNROLLED
    for (size_t k = 0; k < N; ++k) {
      QUORVAN_UNROLLED
      for (size_t i = k + 1; i < N; ++i) {
        column.addProduct(a[i], b[N + k - i]);
        column.addProduct(quotient[i], m_prime[N + k - i]);
      }
      product[k] = column.shiftOut();
    }
    return reduceOnce(product, column.low());
  }

  Element square(const Element& a) const { return multiply(a, a); }

  const Limbs<N>& prime() const { return m_prime; }

protected:
  Limb factor() const { return m_factor; }
  const Element& radixSquared() const { return m_radixSquared; }

  // Reduces a number below twice the prime, given with the bit that did not fit.
  Element reduceOnce(const Limbs<N>& number, Limb topBit) const {
    Element reduced;
    unsigned char borrow = 0;
    QUORVAN_UNROLLED
    for (size_t i = 0; i < N; ++i) reduced[i] = subtractWithBorrow(number[i], m_prime[i], borrow);
    return select(maskOf(borrow - topBit), number, reduced);
  }

private:
  Limbs<N> m_prime;
  Limb m_factor;
  Element m_one;
  Element m_radixSquared;
  Limbs<N> m_inverseExponent;
};

// 1/a, and zero for zero. The exponent is public, so its digits may steer the work.
template <class Field>
typename Field::Element invert(const Field& field, const typename Field::Element& a) {
  if constexpr (Field::kLimbs == 4) {
    // The steps invert a R, giving 1/(a R); entering it twice makes that R/a.
    return field.enter(field.enter(invertByDivisionSteps(a, field.prime())));
  }

  constexpr unsigned kWindow = 4;
  std::array<typename Field::Element, 1 << kWindow> powers{field.one()};
  for (size_t i = 1; i < powers.size(); ++i) powers[i] = field.multiply(powers[i - 1], a);

  auto result = field.one();
  for (size_t position = Field::kLimbs * kLimbBits; position > 0;) {
    position -= kWindow;
    for (unsigned i = 0; i < kWindow; ++i) result = field.square(result);
    const Limb digit = bitsAt(field.inverseExponent(), position, kWindow);
    if (digit != 0) result = field.multiply(result, powers[digit]);
  }
  return result;
}

// Inverts many non-zero elements for the price of one inversion (Montgomery's trick).
template <class Field>
void invertAll(const Field& field, std::vector<typename Field::Element>& elements) {
  auto products = elements;
  for (size_t i = 1; i < elements.size(); ++i) products[i] = field.multiply(products[i - 1], elements[i]);

  auto inverse = invert(field, products.back());
  for (size_t i = elements.size() - 1; i > 0; --i) {
    const auto element = elements[i];
    elements[i] = field.multiply(inverse, products[i - 1]);
    inverse = field.multiply(inverse, element);
  }
  elements.front() = inverse;
}

}  // namespace quorvan::limbs
