#pragma once

#include "core/bytes.h"
#include "crypto/pubkey/math/limbs.h"

namespace quorvan::curve25519 {

using limbs::DoubleLimb;
using limbs::Limb;
using limbs::Mask;

// The little-endian form of field elements, points and scalars.
using Bytes = std::array<uint8_t, 32>;

// A number modulo 2^255 - 19 in five limbs of 51 bits. Sums and differences do not carry: a product takes
// limbs of up to 54 bits, and what is subtracted may be the sum of three products at most.
struct Element {
  static constexpr size_t kLimbs = 5;
  static constexpr unsigned kLimbBits = 51;
  static constexpr Limb kLimbMask = (Limb{1} << kLimbBits) - 1;

  // 2^255, which is what a carry out of the top limb is worth.
  static constexpr Limb kWrap = 19;

  limbs::Limbs<kLimbs> limb;

  // Ignores the top bit.
  static Element fromBytes(const Bytes& bytes);
  Bytes toBytes() const;

  bool operator==(const Element& other) const { return constantTimeEqual(toBytes(), other.toBytes()); }
  bool isOdd() const { return toBytes()[0] & 1; }

  // Zero for zero.
  Element inverse() const;

  // To the power (p - 5) / 8, the heart of a square root.
  Element rootPower() const;
};

inline constexpr Element kZero{};
inline constexpr Element kOne{{1}};

[[gnu::always_inline]] inline Element operator+(const Element& a, const Element& b) {
  Element sum;
  QUORVAN_UNROLLED
  for (size_t i = 0; i < Element::kLimbs; ++i) sum.limb[i] = a.limb[i] + b.limb[i];
  return sum;
}

// Adds 4p, so that no limb turns negative.
[[gnu::always_inline]] inline Element operator-(const Element& a, const Element& b) {
  Element difference;
  QUORVAN_UNROLLED
  for (size_t i = 0; i < Element::kLimbs; ++i) {
    const Limb primeLimb = i == 0 ? Element::kLimbMask + 1 - Element::kWrap : Element::kLimbMask;
    difference.limb[i] = a.limb[i] + 4 * primeLimb - b.limb[i];
  }
  return difference;
}

// Brings the column sums of a product back to 51 bits and a little.
[[gnu::always_inline]] inline Element carried(const DoubleLimb (&columns)[Element::kLimbs]) {
  Limb once[Element::kLimbs];
  QUORVAN_UNROLLED
  for (size_t i = 0; i < Element::kLimbs; ++i) {
    const Limb carry = limbs::lowHalf(columns[(i + 4) % 5] >> Element::kLimbBits);
    once[i] = (limbs::lowHalf(columns[i]) & Element::kLimbMask) + (i == 0 ? Element::kWrap * carry : carry);
  }

  Element twice;
  QUORVAN_UNROLLED
  for (size_t i = 0; i < Element::kLimbs; ++i) {
    const Limb carry = once[(i + 4) % 5] >> Element::kLimbBits;
    twice.limb[i] = (once[i] & Element::kLimbMask) + (i == 0 ? Element::kWrap * carry : carry);
  }
  return twice;
}

inline Element operator*(const Element& a, const Element& b) {
  DoubleLimb columns[Element::kLimbs] = {};
  QUORVAN_UNROLLED
  for (size_t k = 0; k < Element::kLimbs; ++k) {
    QUORVAN_UNROLLED
    for (size_t i = 0; i < Element::kLimbs; ++i) {
      columns[k] +=
          DoubleLimb{a.limb[i]} * (i <= k ? b.limb[k - i] : Element::kWrap * b.limb[k + Element::kLimbs - i]);
    }
  }
  return carried(columns);
}

inline Element operator*(const Element& a, uint32_t small) {
  DoubleLimb columns[Element::kLimbs];
  QUORVAN_UNROLLED
  for (size_t i = 0; i < Element::kLimbs; ++i) columns[i] = DoubleLimb{a.limb[i]} * small;
  return carried(columns);
}

inline Element square(const Element& a) {
  const auto [a0, a1, a2, a3, a4] = a.limb;
  const auto times = [](Limb x, Limb y) { return DoubleLimb{x} * y; };
  const Limb wrapped3 = Element::kWrap * a3;
  const Limb wrapped4 = Element::kWrap * a4;
  return carried({
      times(a0, a0) + times(2 * a1, wrapped4) + times(2 * a2, wrapped3),
      times(2 * a0, a1) + times(2 * a2, wrapped4) + times(a3, wrapped3),
      times(2 * a0, a2) + times(a1, a1) + times(2 * a3, wrapped4),
      times(2 * a0, a3) + times(2 * a1, a2) + times(a4, wrapped4),
      times(2 * a0, a4) + times(2 * a1, a3) + times(a2, a2),
  });
}

inline Element select(Mask mask, const Element& ifSet, const Element& ifClear) {
  return {limbs::select(mask, ifSet.limb, ifClear.limb)};
}

// The secret scalar of X25519 and Ed25519: a multiple of 8 whose highest bit is bit 254.
struct ClampedScalar {
  explicit ClampedScalar(ByteView bytes32);
  ~ClampedScalar() { secureWipe(limb.data(), sizeof limb); }

  limbs::Limbs<4> limb;
};

}  // namespace quorvan::curve25519
