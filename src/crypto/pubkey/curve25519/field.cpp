#include "crypto/pubkey/curve25519/field.h"

#include "crypto/pubkey/math/repack.h"

namespace quorvan::curve25519 {
namespace {

Element squared(Element a, int times) {
  for (int i = 0; i < times; ++i) a = square(a);
  return a;
}

// Carries upwards and returns what leaves the top limb.
Limb propagate(Element& a, Limb carry) {
  for (Limb& limb : a.limb) {
    limb += carry;
    carry = limb >> Element::kLimbBits;
    limb &= Element::kLimbMask;
  }
  return carry;
}

}  // namespace

Element Element::fromBytes(const Bytes& bytes) {
  Element element;
  limbs::repack(bytes, 8, element.limb, kLimbBits);
  return element;
}

Bytes Element::toBytes() const {
  // Below 2p after this. It is p or more exactly if adding 19 overflows, and then that sum is the answer.
  Element number = *this * 1;
  Element trial = number;
  propagate(number, kWrap * propagate(trial, kWrap));

  Bytes bytes;
  limbs::repack(number.limb, kLimbBits, bytes, 8);
  return bytes;
}

// The exponent is 2^252 - 3. `onesN` is this number to the power 2^N - 1.
Element Element::rootPower() const {
  const Element ones2 = square(*this) * *this;
  const Element ones4 = squared(ones2, 2) * ones2;
  const Element ones5 = square(ones4) * *this;
  const Element ones10 = squared(ones5, 5) * ones5;
  const Element ones20 = squared(ones10, 10) * ones10;
  const Element ones40 = squared(ones20, 20) * ones20;
  const Element ones50 = squared(ones40, 10) * ones10;
  const Element ones100 = squared(ones50, 50) * ones50;
  const Element ones200 = squared(ones100, 100) * ones100;
  const Element ones250 = squared(ones200, 50) * ones50;
  return squared(ones250, 2) * *this;
}

// p - 2 = 8 (2^252 - 3) + 3.
Element Element::inverse() const {
  return squared(rootPower(), 3) * square(*this) * *this;
}

ClampedScalar::ClampedScalar(ByteView bytes32) {
  constexpr Limb kBit254 = Limb{1} << 62;
  limbs::repack(bytes32, 8, limb, limbs::kLimbBits);
  limb.front() &= ~Limb{7};
  limb.back() = (limb.back() & (kBit254 - 1)) | kBit254;
}

}  // namespace quorvan::curve25519
