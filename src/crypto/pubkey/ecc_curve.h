#pragma once

#include <string_view>

#include "crypto/pubkey/bignum.h"

namespace quorvan {

class EcGroup;
class LogBase;

// A point in affine coordinates.
struct _qvEccPoint {
  QuorvanBignum x;
  QuorvanBignum y;

  bool operator==(const _qvEccPoint&) const = default;

  // 0x04, x, y (SEC 1, 2.3.3).
  DataBuffer exportEccPoint(size_t fieldSize) const;
};

// y^2 = x^3 + ax + b modulo p, with a generator of prime order. The cofactor of every curve here is 1.
struct EccDomain {
  QuorvanBignum p;
  QuorvanBignum a;
  QuorvanBignum b;
  _qvEccPoint generator;
  QuorvanBignum order;

  bool operator==(const EccDomain&) const = default;
};

// A named curve. There is one of each for the life of the process, so curves are compared by address.
struct _qvEccCurve {
  std::string_view name;     // "secp256r1"
  std::string_view jwkName;  // "P-256", or else the name
  std::string_view sshName;  // "nistp256", or else the name
  std::string_view oid;
  size_t fieldSize;  // In bytes, and also the size of the order.

  // In hex. Only the NIST curves have a seed.
  struct Constants {
    std::string_view p, a, b, x, y, order, seed;
  } constants;

  static std::span<const _qvEccCurve> all();

  // Any of the three names, the SSH key type or an X9.62 name, in any case. All return null for an unknown
  // curve.
  static const _qvEccCurve* findByName(std::string_view name);
  static const _qvEccCurve* loadCurveByName(std::string_view name, LogBase& log);
  static const _qvEccCurve* findByOid(std::string_view oid);

  // "ecdsa-sha2-nistp256" and so on.
  std::string getPpkType() const;

  EccDomain domain() const;
  const EcGroup& group() const;

  // Takes the uncompressed and the compressed form, and only a point that lies on the curve.
  std::optional<_qvEccPoint> loadEccPoint(ByteView encoded, LogBase& log) const;
};

}  // namespace quorvan
