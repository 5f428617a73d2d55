#pragma once

#include <optional>

#include "crypto/pubkey/curve25519/field.h"

namespace quorvan::curve25519 {

using Scalar = limbs::Limbs<4>;

// A point of -x^2 + y^2 = 1 + d x^2 y^2 as (x/z, y/z), with t = xy/z (RFC 8032, 5.1). The addition law has no
// exceptions, and multiplication takes the same steps and reads the same memory for every scalar.
struct EdwardsPoint {
  Element x = kZero;
  Element y = kOne;
  Element z = kOne;
  Element t = kZero;

  // Empty unless the bytes are the one encoding of a point.
  static std::optional<EdwardsPoint> decode(const Bytes& encoded);
  Bytes encode() const;

  static EdwardsPoint baseTimes(const Scalar& scalar);
  EdwardsPoint times(const Scalar& scalar) const;
  EdwardsPoint minus(const EdwardsPoint& other) const;

  // The same point as X25519 writes it.
  Bytes montgomeryU() const { return ((z + y) * (z - y).inverse()).toBytes(); }
};

}  // namespace quorvan::curve25519
