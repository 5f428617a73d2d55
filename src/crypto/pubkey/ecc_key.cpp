/*
 * Makes elliptic-curve keys from random numbers, scalars or points, then signs digests, checks
 * signatures and derives shared secrets with them. A key made from a scalar gets its point by
 * multiplying the generator; one made from a point gets the scalar zero, which `isPrivate` reads
 * as having no private half. Signing and key agreement ask `isPrivate` first, and both overloads
 * of verification end in `accepts`. A key keeps the address of its curve, so the curve has to
 * outlive it.
 */
#include "crypto/pubkey/ecc_key.h"

#include "core/log_base.h"
#include "crypto/pubkey/ec/ec_group.h"
#include "crypto/pubkey/math/random_numbers.h"
#include "crypto/pubkey/signature_nonces.h"

namespace quorvan {

std::optional<_qvEccKey> _qvEccKey::generateNewKey_ecc(std::string_view curveName, LogBase& log) {
  const _qvEccCurve* curve = _qvEccCurve::loadCurveByName(curveName, log);
  if (!curve) return log.fail("Failed to load curve by name.");

  const auto scalar = randomBelow(curve->group().domain().order, log);
  if (!scalar) return log.fail("Failed to generate random private key.");
  return fromScalar(*curve, *scalar, log);
}

_qvEccKey _qvEccKey::fromEntropy(const _qvEccCurve& curve, ByteView entropy) {
  const QuorvanBignum scalar = reduceEntropy(entropy, curve.group().domain().order);
  return {curve, curve.group().multiplyGenerator(scalar), scalar};
}

size_t _qvEccKey::entropySize(const _qvEccCurve& curve) {
  // The surplus makes the entropy longer than the order, so that reducing it leaves next to no
  // bias towards some scalars.
  return curve.fieldSize + kSurplusEntropySize;
}

std::optional<_qvEccKey> _qvEccKey::fromScalar(const _qvEccCurve& curve, const QuorvanBignum& scalar,
                                               LogBase& log) {
  // Zero has to fail here, since a key with that scalar would pass for a public one.
  if (!scalar.isPositiveBelow(curve.group().domain().order))
    return log.fail("The ECC private key is out of range.");
  return _qvEccKey{curve, curve.group().multiplyGenerator(scalar), scalar};
}

std::optional<_qvEccKey> _qvEccKey::fromPoint(const _qvEccCurve& curve, const _qvEccPoint& point,
                                              LogBase& log) {
  if (!curve.group().contains(point)) return log.fail("The ECC point is not on the curve.");
  return _qvEccKey{curve, point, 0};
}

std::optional<_qvEccKey> _qvEccKey::fromEncodedPoint(const _qvEccCurve& curve, ByteView encoded,
                                                     LogBase& log) {
  const auto point = curve.loadEccPoint(encoded, log);
  if (!point) return log.fail("Failed to load ECC point");
  return _qvEccKey{curve, *point, 0};
}

std::optional<DataBuffer> _qvEccKey::eccSignHash(ByteView digest, SignatureForm form, LogBase& log) const {
  if (!isPrivate()) return log.fail("Must be a private key.");
  if (digest.empty()) return log.fail("Null or zero-length input");

  const EcGroup& group = m_curve->group();
  const QuorvanBignum& order = group.domain().order;
  auto nonces = SignatureNonces::hedged(order, m_scalar, digest, log);
  if (!nonces) return std::nullopt;

  while (true) {
    const DssSignature signature = group.sign(truncateDigest(digest, order), m_scalar, nonces->next());
    // ECDSA has to start again with a new nonce when r or s comes out as zero, hence the loop
    // around `next`.
    if (signature.isInRange(order)) return signature.encode(form, m_curve->fieldSize);
  }
}

SignatureCheck _qvEccKey::eccVerifyHash(ByteView signature, ByteView digest, LogBase& log) const {
  // The raw form is r and s at the width of the field, 64 bytes for P-256, so another length
  // leaves DER alone.
  if (signature.size() != 2 * m_curve->fieldSize)
    return eccVerifyHash(signature, SignatureForm::Der, digest, log);

  // DER can happen to have the length of the raw form, and the raw form can happen to look like DER.
  const auto asDer = DssSignature::decode(signature, SignatureForm::Der, m_curve->fieldSize);
  // A mismatch as DER stays silent, because the raw form may still fit; the result and the log
  // then come from that second attempt.
  if (asDer && accepts(*asDer, digest)) return SignatureCheck::Valid;
  return eccVerifyHash(signature, SignatureForm::Raw, digest, log);
}

SignatureCheck _qvEccKey::eccVerifyHash(ByteView signature, SignatureForm form, ByteView digest,
                                        LogBase& log) const {
  const auto decoded = DssSignature::decode(signature, form, m_curve->fieldSize);
  return decoded ? validIf(accepts(*decoded, digest))
                 : unusableSignature("Failed to decode the ECDSA signature.", log);
}

// Anyone can make a signature that fits a digest of zero, so an empty one, a failed hash perhaps, fits none.
bool _qvEccKey::accepts(const DssSignature& signature, ByteView digest) const {
  const EcGroup& group = m_curve->group();
  const QuorvanBignum& order = group.domain().order;
  // The range is tested before the arithmetic, as an s of zero has no inverse.
  return !digest.empty() && signature.isInRange(order) &&
         group.verify(truncateDigest(digest, order), signature, m_point);
}

std::optional<DataBuffer> _qvEccKey::sharedSecret(const _qvEccKey& peer, LogBase& log) const {
  if (!isPrivate()) return log.fail("Must be a private key.");
  // This compares addresses, so both keys must refer to the same curve object.
  if (peer.m_curve != m_curve) return log.fail("ECC curves are different");

  // The order is prime, so a scalar in range times a point of the curve is never infinity.
  return m_curve->group().multiply(m_scalar, peer.m_point).x.toBytes(m_curve->fieldSize);
}

}  // namespace quorvan
