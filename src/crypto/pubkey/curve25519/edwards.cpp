/*
 * Adds, multiplies and converts points of the Edwards curve in extended coordinates. Both
 * multiplications cut the scalar into signed digits, fetch the matching multiple with `lookUp` and
 * sum with `add`. `times` builds one row of multiples and shifts the sum between digits, while
 * `baseTimes` has a row for each digit position and needs no shifts. `add` reads t, so each point
 * passed to it must have a valid one.
 */
#include "crypto/pubkey/curve25519/edwards.h"

namespace quorvan::curve25519 {
namespace {

using limbs::SignedDigit;

// -121665/121666, and 2^((p - 1) / 4).
constexpr Element kD{{0x34dca135978a3, 0x1a8283b156ebd, 0x5e7a26001c029, 0x739c663a03cbb, 0x52036cee2b6ff}};
constexpr Element kRootOfMinusOne{
    {0x61b274a0ea0b0, 0x0d5a5fc8f189d, 0x7ef5e9cbd0c60, 0x78595a6804c9e, 0x2b8324804fc1d}};

constexpr uint8_t kSignBit = 0x80;
constexpr size_t kNumDigits = SignedDigit::countFor(255);

// A point made ready to be added.
struct Addend {
  Element yPlusX;
  Element yMinusX;
  Element twoZ;
  Element twoDT;
};

// 1 to 16 times a point.
using Multiples = std::array<Addend, SignedDigit::kMaxMagnitude>;

Addend addendOf(const EdwardsPoint& p) {
  return {p.y + p.x, p.y - p.x, p.z + p.z, p.t * (kD + kD)};
}

Addend negatedIf(Mask mask, const Addend& q) {
  // The negative of (x, y) is (-x, y), which swaps y + x with y - x and flips the sign of t. Both
  // outcomes are computed and the mask picks, so no branch depends on the digit.
  return {select(mask, q.yMinusX, q.yPlusX), select(mask, q.yPlusX, q.yMinusX), q.twoZ,
          select(mask, kZero - q.twoDT, q.twoDT)};
}

EdwardsPoint add(const EdwardsPoint& p, const Addend& q) {
  const Element a = (p.y - p.x) * q.yMinusX;
  const Element b = (p.y + p.x) * q.yPlusX;
  const Element c = p.t * q.twoDT;
  const Element d = p.z * q.twoZ;
  const Element e = b - a;
  const Element f = d - c;
  const Element g = d + c;
  const Element h = b + a;
  return {e * f, g * h, f * g, e * h};
}

// Moves a point up by one digit. Doubling does not read t, so only the last round computes it.
EdwardsPoint shifted(EdwardsPoint p) {
  for (unsigned round = 1; round <= SignedDigit::kBits; ++round) {
    const Element a = square(p.x);
    const Element b = square(p.y);
    const Element c = square(p.z);
    const Element h = a + b;
    const Element e = h - square(p.x + p.y);
    const Element g = a - b;
    // Products have limbs near 2^51 and the subtraction in g adds 4p, so f reaches about 7 * 2^51,
    // still within the 54 bits that a product takes.
    const Element f = c + c + g;
    p = {e * f, g * h, f * g, round == SignedDigit::kBits ? e * h : kZero};
  }
  return p;
}

Multiples multiplesOf(EdwardsPoint point) {
  Multiples multiples{addendOf(point)};
  for (size_t i = 1; i < multiples.size(); ++i) {
    // Entry i holds i + 1 times the point.
    point = add(point, multiples.front());
    multiples[i] = addendOf(point);
  }
  return multiples;
}

Addend lookUp(const Multiples& multiples, const SignedDigit& digit) {
  const Limb isNeutral = limbs::isZero(digit.magnitude) & 1;
  // Digit 0 matches no entry, so the search starts from the neutral point (0, 1) in addend form:
  // 1, 1, 2, 0. For other digits it starts from zeros, and every entry is read whichever one is
  // wanted.
  Addend found{{{isNeutral}}, {{isNeutral}}, {{2 * isNeutral}}, kZero};
  for (size_t i = 0; i < multiples.size(); ++i) {
    const Mask wanted = limbs::isEqual(i + 1, digit.magnitude);
    limbs::mergeIf(wanted, found.yPlusX.limb, multiples[i].yPlusX.limb);
    limbs::mergeIf(wanted, found.yMinusX.limb, multiples[i].yMinusX.limb);
    limbs::mergeIf(wanted, found.twoZ.limb, multiples[i].twoZ.limb);
    limbs::mergeIf(wanted, found.twoDT.limb, multiples[i].twoDT.limb);
  }
  return negatedIf(digit.isNegative, found);
}

// The multiples of the base point, whose y is 4/5, at each digit position.
struct BaseTable {
  BaseTable() {
    // The sign bit is clear, so `decode` picks the even x.
    EdwardsPoint point = *EdwardsPoint::decode((Element{{5}}.inverse() * 4).toBytes());
    for (Multiples& row : rows) {
      row = multiplesOf(point);
      point = shifted(point);
    }
  }

  Multiples rows[kNumDigits];
};

}  // namespace

std::optional<EdwardsPoint> EdwardsPoint::decode(const Bytes& encoded) {
  Bytes yBytes = encoded;
  yBytes.back() &= ~kSignBit;
  const Element y = Element::fromBytes(yBytes);
  // A y of p or more comes back reduced and differs, which leaves one encoding for each point.
  if (y.toBytes() != yBytes) return std::nullopt;

  // x is the square root of u/v.
  const Element u = square(y) - kOne;
  const Element v = square(y) * kD + kOne;
  const Element vCubed = square(v) * v;
  Element x = u * vCubed * (u * square(vCubed) * v).rootPower();
  // The candidate squares to u/v or to -u/v if either has a root; the second case is mended by a
  // root of -1, and the next test rejects the rest.
  if (v * square(x) != u) x = x * kRootOfMinusOne;
  if (v * square(x) != u) return std::nullopt;

  const bool wantsOdd = encoded.back() & kSignBit;
  if (wantsOdd && x == kZero) return std::nullopt;
  // Multiplying by 1 carries the limbs of the difference back to about 51 bits, as x is itself
  // subtracted later in `addendOf`.
  if (x.isOdd() != wantsOdd) x = (kZero - x) * 1;
  return EdwardsPoint{x, y, kOne, x * y};
}

Bytes EdwardsPoint::encode() const {
  const Element zInverse = z.inverse();
  Bytes encoded = (y * zInverse).toBytes();
  encoded.back() |= (x * zInverse).isOdd() * kSignBit;
  return encoded;
}

EdwardsPoint EdwardsPoint::baseTimes(const Scalar& scalar) {
  static const BaseTable table;
  EdwardsPoint sum;
  for (size_t i = 0; i < kNumDigits; ++i) sum = add(sum, lookUp(table.rows[i], SignedDigit{scalar, i}));
  return sum;
}

EdwardsPoint EdwardsPoint::times(const Scalar& scalar) const {
  const Multiples multiples = multiplesOf(*this);
  EdwardsPoint sum;
  for (size_t i = kNumDigits; i-- > 0;) {
    sum = add(sum, lookUp(multiples, SignedDigit{scalar, i}));
    // The sum moves up between digits, from the highest down; a shift after digit 0 would scale
    // the result once too often.
    if (i > 0) sum = shifted(sum);
  }
  return sum;
}

EdwardsPoint EdwardsPoint::minus(const EdwardsPoint& other) const {
  return add(*this, negatedIf(~Mask{0}, addendOf(other)));
}

}  // namespace quorvan::curve25519
