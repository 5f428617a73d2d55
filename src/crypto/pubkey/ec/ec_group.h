#pragma once

#include <memory>

#include "crypto/pubkey/dss_signature.h"
#include "crypto/pubkey/ecc_curve.h"

namespace quorvan {

// The arithmetic of one curve, behind an interface that hides the width of its numbers. Scalars are from 1 to
// order - 1, and points other than those given to `contains` lie on the curve.
class EcGroup {
public:
  static std::unique_ptr<const EcGroup> create(const _qvEccCurve& curve);
  virtual ~EcGroup() = default;

  const EccDomain& domain() const { return m_domain; }

  virtual bool contains(const _qvEccPoint& point) const = 0;
  virtual _qvEccPoint multiplyGenerator(const QuorvanBignum& scalar) const = 0;
  virtual _qvEccPoint multiply(const QuorvanBignum& scalar, const _qvEccPoint& point) const = 0;

  // `z` is the truncated digest. The caller tries another nonce if r or s is zero, and checks ranges to
  // verify.
  virtual DssSignature sign(const QuorvanBignum& z, const QuorvanBignum& privateKey,
                            const QuorvanBignum& nonce) const = 0;
  virtual bool verify(const QuorvanBignum& z, const DssSignature& signature,
                      const _qvEccPoint& publicKey) const = 0;

protected:
  explicit EcGroup(const EccDomain& domain) : m_domain{domain} {}

private:
  EccDomain m_domain;
};

}  // namespace quorvan
