#pragma once

#include <cstdlib>
#include <vector>

#include "crypto/pubkey/ec/table_lookup_x86.h"
#include "crypto/pubkey/math/prime_field.h"

namespace quorvan::limbs {

// The points of y^2 = x^3 + ax + b, a curve of prime order, in Jacobian coordinates. Multiplication takes the
// same steps and reads the same memory for every scalar; only `multiplyPublic` does not.
template <class Field>
class WeierstrassCurve {
public:
  using Element = typename Field::Element;
  using Scalar = Limbs<Field::kLimbs>;

  struct AffinePoint {
    Element x, y;
  };

  // Stands for (x/z^2, y/z^3); z is zero at infinity.
  struct Point {
    Element x, y, z;
  };

  // For each digit position i in turn, the points 1 * 32^i * G to 16 * 32^i * G.
  using BaseTable = std::vector<AffinePoint>;

  WeierstrassCurve(const QuorvanBignum& p, const QuorvanBignum& a, const QuorvanBignum& b, size_t scalarBits)
      : m_field{p},
        m_a{m_field.enter(a)},
        m_b{m_field.enter(b)},
        m_aIsMinusThree{a + 3 == p},
        m_numDigits{SignedDigit::countFor(scalarBits)} {}

  const Field& field() const { return m_field; }

  bool contains(const AffinePoint& point) const {
    return square(point.y) == plus(times(plus(square(point.x), m_a), point.x), m_b);
  }

  // Infinity gives (0, 0).
  AffinePoint toAffine(const Point& point) const { return scaled(point, invert(m_field, point.z)); }

  // Needs no inversion. False for infinity.
  bool hasAffineX(const Point& point, const Element& x) const {
    return !isZero(point.z) && point.x == times(x, square(point.z));
  }

  Point add(const Point& p, const Point& q) const {
    const Element qzSquared = square(q.z);
    const Point rescaled{times(p.x, qzSquared), times(p.y, times(qzSquared, q.z)), times(p.z, q.z)};
    return addRescaled(p, rescaled, q);
  }

  Point multiply(const Scalar& scalar, const AffinePoint& point) const {
    const Multiples multiples = multiplesOf({point.x, point.y, m_field.one()});
    Point sum = lookUp(multiples, SignedDigit{scalar, m_numDigits - 1});
    for (size_t i = m_numDigits - 1; i-- > 0;) {
      for (unsigned bit = 0; bit < SignedDigit::kBits; ++bit) sum = doubled(sum);
      sum = add(sum, lookUp(multiples, SignedDigit{scalar, i}));
    }
    return sum;
  }

  Point multiply(const Scalar& scalar, const BaseTable& table) const {
    Point sum{};
    for (size_t i = 0; i < m_numDigits; ++i) {
      // With z = 1 on the other side, the sum needs no rescaling.
      sum = addRescaled(sum, sum, lookUp(&table[i * kRowSize], SignedDigit{scalar, i}));
    }
    return sum;
  }

  // The odd multiples 1P, 3P, 5P... of a fixed point, for `multiplyPublic`.
  using OddMultiples = std::vector<AffinePoint>;

  OddMultiples makeOddMultiples(const AffinePoint& point) const {
    return allToAffine(oddMultiplesOf<kFixedPointWidth>({point.x, point.y, m_field.one()}));
  }

  // u1 * P + u2 * Q, both sums in one chain of doublings (Shamir's trick). Only for public scalars and
  // points, as in verifying a signature: the steps taken follow the digits.
  Point multiplyPublic(const Scalar& u1, const OddMultiples& fixedPoint, const Scalar& u2,
                       const AffinePoint& q) const {
    const auto fixedDigits = nonAdjacentDigits<kFixedPointWidth>(u1);
    const auto pointDigits = nonAdjacentDigits<kPointWidth>(u2);
    const auto qMultiples = oddMultiplesOf<kPointWidth>({q.x, q.y, m_field.one()});

    Point sum{};
    bool started = false;
    for (size_t i = fixedDigits.size(); i-- > 0;) {
      if (started) sum = doubled(sum);
      if (const int digit = pointDigits[i]) {
        const Point& multiple = qMultiples[std::abs(digit) / 2];
        const Point term{multiple.x, digit < 0 ? minus({}, multiple.y) : multiple.y, multiple.z};
        sum = started ? add(sum, term) : term;
        started = true;
      }
      if (const int digit = fixedDigits[i]) {
        const AffinePoint& multiple = fixedPoint[std::abs(digit) / 2];
        const Point term{multiple.x, digit < 0 ? minus({}, multiple.y) : multiple.y, m_field.one()};
        sum = started ? addRescaled(sum, sum, term) : term;
        started = true;
      }
    }
    return sum;
  }

  BaseTable makeBaseTable(const AffinePoint& generator) const {
    std::vector<Point> points;
    points.reserve(m_numDigits * kRowSize);
    Point rowBase{generator.x, generator.y, m_field.one()};
    for (size_t i = 0; i < m_numDigits; ++i) {
      const Multiples multiples = multiplesOf(rowBase);
      points.insert(points.end(), multiples.begin(), multiples.end());
      rowBase = doubled(points.back());
    }

    return allToAffine(points);
  }

private:
  static constexpr size_t kRowSize = SignedDigit::kMaxMagnitude;
  using Multiples = std::array<Point, kRowSize>;

  // Window widths of `multiplyPublic`: the fixed point's table is made once, so it can be wider.
  static constexpr unsigned kFixedPointWidth = 8;
  static constexpr unsigned kPointWidth = 5;

  // All points at once, with a single inversion.
  template <class Points>
  std::vector<AffinePoint> allToAffine(const Points& points) const {
    std::vector<Element> inverses;
    for (const Point& point : points) inverses.push_back(point.z);
    invertAll(m_field, inverses);

    std::vector<AffinePoint> affine(points.size());
    for (size_t i = 0; i < points.size(); ++i) affine[i] = scaled(points[i], inverses[i]);
    return affine;
  }

  // The width-w non-adjacent form: digits[i] * 2^i sum to the scalar, every digit is zero or odd and below
  // 2^(w-1) in magnitude, and any w digits in a row hold at most one that is not zero.
  template <unsigned kWidth>
  static std::array<int8_t, Field::kLimbs * kLimbBits + 1> nonAdjacentDigits(const Scalar& scalar) {
    std::array<int8_t, Field::kLimbs * kLimbBits + 1> digits{};
    Limb carry = 0;
    for (size_t position = 0; position < digits.size();) {
      if (bitsAt(scalar, position, 1) == carry) {
        ++position;
        continue;
      }
      // Odd, and below 2^w; the upper half is taken as negative and carries into the next window.
      const Limb window = bitsAt(scalar, position, kWidth) + carry;
      carry = window >> (kWidth - 1);
      digits[position] = static_cast<int8_t>(static_cast<int>(window) - static_cast<int>(carry << kWidth));
      position += kWidth;
    }
    return digits;
  }

  // 1P, 3P... up to (2^(w-1) - 1)P.
  template <unsigned kWidth>
  std::array<Point, size_t{1} << (kWidth - 2)> oddMultiplesOf(const Point& point) const {
    std::array<Point, size_t{1} << (kWidth - 2)> multiples{point};
    const Point twice = doubled(point);
    for (size_t i = 1; i < multiples.size(); ++i) multiples[i] = add(multiples[i - 1], twice);
    return multiples;
  }

  Element plus(const Element& a, const Element& b) const { return m_field.add(a, b); }
  Element minus(const Element& a, const Element& b) const { return m_field.subtract(a, b); }
  Element times(const Element& a, const Element& b) const { return m_field.multiply(a, b); }
  Element square(const Element& a) const { return m_field.square(a); }
  Element twice(const Element& a) const { return plus(a, a); }
  Element thrice(const Element& a) const { return plus(twice(a), a); }
  Element negatedIf(Mask mask, const Element& a) const { return select(mask, minus({}, a), a); }

  static Point selectPoint(Mask mask, const Point& ifSet, const Point& ifClear) {
    return {select(mask, ifSet.x, ifClear.x), select(mask, ifSet.y, ifClear.y),
            select(mask, ifSet.z, ifClear.z)};
  }

  AffinePoint scaled(const Point& point, const Element& zInverse) const {
    const Element zInverseSquared = square(zInverse);
    return {times(point.x, zInverseSquared), times(point.y, times(zInverseSquared, zInverse))};
  }

  // 3x^2 + az^4, the numerator of the tangent's slope.
  Element tangentSlope(const Point& p) const {
    const Element zSquared = square(p.z);
    if (m_aIsMinusThree) return thrice(times(minus(p.x, zSquared), plus(p.x, zSquared)));
    return plus(thrice(square(p.x)), times(m_a, square(zSquared)));
  }

  Point doubled(const Point& p) const {
    const Element twoYSquared = twice(square(p.y));
    const Element slope = tangentSlope(p);
    const Element s = twice(times(p.x, twoYSquared));
    const Element z = twice(times(p.y, p.z));
    const Element x = minus(square(slope), twice(s));
    const Element eightYFourth = twice(square(twoYSquared));
    return {x, minus(times(slope, minus(s, x)), eightYFourth), z};
  }

  // p + q, where `rescaled` is p with its z multiplied by q's.
  Point addRescaled(const Point& p, const Point& rescaled, const Point& q) const {
    const Element pzSquared = square(p.z);
    const Element run = minus(times(q.x, pzSquared), rescaled.x);
    const Element rise = minus(times(q.y, times(pzSquared, p.z)), rescaled.y);
    const Mask pIsInfinity = isZero(p.z);
    const Mask qIsInfinity = isZero(q.z);

    // Verification can be steered here; of the secret scalars, only a handful out of the whole group come
    // here.
    if (isZero(run) & isZero(rise) & ~pIsInfinity & ~qIsInfinity) return doubled(p);

    const Element runSquared = square(run);
    const Element runCubed = times(runSquared, run);
    const Element v = times(rescaled.x, runSquared);
    const Element x = minus(minus(square(rise), runCubed), twice(v));
    const Point sum{x, minus(times(rise, minus(v, x)), times(rescaled.y, runCubed)), times(rescaled.z, run)};
    return selectPoint(pIsInfinity, q, selectPoint(qIsInfinity, p, sum));
  }

  Multiples multiplesOf(const Point& point) const {
    Multiples multiples{point};
    for (size_t n = 2; n <= kRowSize; ++n) {
      multiples[n - 1] = n % 2 == 0 ? doubled(multiples[n / 2 - 1]) : add(multiples[n - 2], point);
    }
    return multiples;
  }

  // A field may ask for the tables to be read with AVX2, which its group then checks for.
  static constexpr bool kVectorLookUp = requires { Field::kVectorLookUp; };

  Point lookUp(const Multiples& multiples, const SignedDigit& digit) const {
    Point found{};
    if constexpr (kVectorLookUp) {
      static_assert(sizeof(Point) == 3 * sizeof(Element));
      lookUpEntryAvx2(found.x.data(), multiples[0].x.data(), kRowSize, 3 * Field::kLimbs, digit.magnitude);
      return {found.x, negatedIf(digit.isNegative, found.y), found.z};
    }
    for (size_t i = 0; i < kRowSize; ++i) {
      const Mask wanted = isEqual(i + 1, digit.magnitude);
      mergeIf(wanted, found.x, multiples[i].x);
      mergeIf(wanted, found.y, multiples[i].y);
      mergeIf(wanted, found.z, multiples[i].z);
    }
    return {found.x, negatedIf(digit.isNegative, found.y), found.z};
  }

  Point lookUp(const AffinePoint* row, const SignedDigit& digit) const {
    AffinePoint found{};
    if constexpr (kVectorLookUp) {
      static_assert(sizeof(AffinePoint) == 2 * sizeof(Element));
      lookUpEntryAvx2(found.x.data(), row[0].x.data(), kRowSize, 2 * Field::kLimbs, digit.magnitude);
    } else {
      for (size_t i = 0; i < kRowSize; ++i) {
        const Mask wanted = isEqual(i + 1, digit.magnitude);
        mergeIf(wanted, found.x, row[i].x);
        mergeIf(wanted, found.y, row[i].y);
      }
    }
    return {found.x, negatedIf(digit.isNegative, found.y),
            select(isZero(digit.magnitude), Element{}, m_field.one())};
  }

  Field m_field;
  Element m_a;
  Element m_b;
  bool m_aIsMinusThree;
  size_t m_numDigits;
};

}  // namespace quorvan::limbs
