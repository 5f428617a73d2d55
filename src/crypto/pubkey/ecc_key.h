#pragma once

#include "crypto/pubkey/dss_signature.h"
#include "crypto/pubkey/ecc_curve.h"
#include "crypto/pubkey/signature_check.h"

namespace quorvan {

// A key for ECDSA and ECDH (SEC 1). Its point always lies on its curve, and its scalar is in range.
class _qvEccKey {
public:
  static std::optional<_qvEccKey> generateNewKey_ecc(std::string_view curveName, LogBase& log);

  // Makes the key from `entropySize` random bytes of the caller's (FIPS 186-4, B.4.1).
  static _qvEccKey fromEntropy(const _qvEccCurve& curve, ByteView entropy);
  static size_t entropySize(const _qvEccCurve& curve);

  // Derives the point, which is cheap enough for loaders to do always.
  static std::optional<_qvEccKey> fromScalar(const _qvEccCurve& curve, const QuorvanBignum& scalar,
                                             LogBase& log);

  static std::optional<_qvEccKey> fromPoint(const _qvEccCurve& curve, const _qvEccPoint& point, LogBase& log);
  static std::optional<_qvEccKey> fromEncodedPoint(const _qvEccCurve& curve, ByteView encoded, LogBase& log);

  const _qvEccCurve& curve() const { return *m_curve; }
  const _qvEccPoint& point() const { return m_point; }
  const QuorvanBignum& scalar() const { return m_scalar; }
  bool isPrivate() const { return !m_scalar.isZero(); }

  // Whole bytes, so 528 for P-521.
  size_t getBitLength() const { return 8 * m_curve->fieldSize; }

  DataBuffer exportPublicPoint() const { return m_point.exportEccPoint(m_curve->fieldSize); }
  _qvEccKey publicPart() const { return {*m_curve, m_point, 0}; }

  std::optional<DataBuffer> eccSignHash(ByteView digest, SignatureForm form, LogBase& log) const;

  // Takes the DER or the raw form.
  SignatureCheck eccVerifyHash(ByteView signature, ByteView digest, LogBase& log) const;

  // For protocols that allow one form only.
  SignatureCheck eccVerifyHash(ByteView signature, SignatureForm form, ByteView digest, LogBase& log) const;

  // ECDH: the x coordinate of the shared point, padded to the size of the field.
  std::optional<DataBuffer> sharedSecret(const _qvEccKey& peer, LogBase& log) const;

private:
  _qvEccKey(const _qvEccCurve& curve, const _qvEccPoint& point, const QuorvanBignum& scalar)
      : m_curve{&curve}, m_point{point}, m_scalar{scalar} {}

  bool accepts(const DssSignature& signature, ByteView digest) const;

  const _qvEccCurve* m_curve;
  _qvEccPoint m_point;
  QuorvanBignum m_scalar;
};

}  // namespace quorvan
