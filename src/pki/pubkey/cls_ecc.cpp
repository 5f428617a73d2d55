/*
 * Generates keys on named curves, signs and verifies digests, and derives shared secrets. Keys
 * arrive as arguments with each call and new ones are returned, so the only setting kept between
 * calls is the signature form. Each operation on a key object first extracts its ECC key through
 * eccKeyOf, and text arguments are decoded before the curve arithmetic starts.
 */
#include "pki/pubkey/cls_ecc.h"

#include "crypto/random/cls_prng.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"
#include "pki/pubkey/encoded_values.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

// Gives a pointer obtained from the holder, for use while the holder lives, or null with the
// actual key type logged.
const _qvEccKey* eccKeyOf(const ClsKey& holder, LogBase& log) {
  if (const _qvEccKey* key = holder.key().getEccKey()) return key;
  return log.fail("Not an ECC key.", "keyType", holder.key().keyTypeName());
}

}  // namespace

Ref<ClsPrivateKey> ClsEcc::GenEccKey(const XString& curveName, ClsPrng& prng) {
  MethodFrame call{*this, "GenEccKey"};
  const _qvEccCurve* curve = _qvEccCurve::loadCurveByName(curveName, call.log());
  if (!curve) return call.fail("Failed to load curve by name.");

  // The curve is loaded first because it decides how many random bytes are needed. They determine
  // the private key, hence the secure buffer.
  DataBuffer entropy = DataBuffer::secure();
  if (!prng.getPrng().genRandom(entropy.extend(_qvEccKey::entropySize(*curve)), call.log())) {
    return call.fail("Failed to generate random private key.");
  }
  return call.finish(makeRef<ClsPrivateKey>(_qvPublicKey{_qvEccKey::fromEntropy(*curve, entropy)}));
}

// Builds the key from a scalar the caller supplies, with no randomness, so the same curve and
// scalar give the same key again. A scalar that fromScalar refuses fails the call.
Ref<ClsPrivateKey> ClsEcc::GenEccKey2(const XString& curveName, const XString& encodedScalar,
                                      const XString& encoding) {
  MethodFrame call{*this, "GenEccKey2"};
  const _qvEccCurve* curve = _qvEccCurve::loadCurveByName(curveName, call.log());
  if (!curve) return call.fail("Failed to load curve by name.");

  const auto scalar = decodeArgument(encodedScalar, encoding, call.log());
  const auto key =
      scalar ? _qvEccKey::fromScalar(*curve, QuorvanBignum::fromBytes(*scalar), call.log()) : std::nullopt;
  if (!key) return call.fail();
  return call.finish(makeRef<ClsPrivateKey>(_qvPublicKey{*key}));
}

std::optional<XString> ClsEcc::SignHashENC(const XString& encodedHash, const XString& encoding,
                                           const ClsPrivateKey& privateKey) {
  MethodFrame call{*this, "SignHashENC"};
  const _qvEccKey* key = eccKeyOf(privateKey, call.log());
  const auto digest = decodeArgument(encodedHash, encoding, call.log());
  // Tested together after both lookups, so that a wrong key and an undecodable hash are both
  // logged.
  if (!key || !digest) return call.fail();
  return call.finish(encodeResult(key->eccSignHash(*digest, m_form, call.log()), encoding));
}

bool ClsEcc::VerifyHashENC(const XString& encodedHash, const XString& encodedSig, const XString& encoding,
                           const ClsPublicKey& publicKey) {
  MethodFrame call{*this, "VerifyHashENC"};
  if (!checkableEncoding(encoding, call.log())) return call.fail();
  const _qvEccKey* key = eccKeyOf(publicKey, call.log());
  const auto digest = decodeArgument(encodedHash, encoding, call.log());
  const auto signature = decodeArgument(encodedSig, encoding, call.log());
  if (!key || !digest || !signature) return call.fail();
  // m_form is not passed, so RawSignature has no effect here. An outcome other than Valid gives
  // false.
  return call.storedVerdict(key->eccVerifyHash(*signature, *digest, call.log()) == SignatureCheck::Valid);
}

// Each side passes its own private key and the other's public key, and both reach the same value.
// The result is encoded as sharedSecret returns it, with no key derivation step here, so a caller
// wanting a symmetric key must derive one.
std::optional<XString> ClsEcc::SharedSecretENC(const ClsPrivateKey& privateKey, const ClsPublicKey& peerKey,
                                               const XString& encoding) {
  MethodFrame call{*this, "SharedSecretENC"};
  const _qvEccKey* own = eccKeyOf(privateKey, call.log());
  const _qvEccKey* peer = eccKeyOf(peerKey, call.log());
  if (!own || !peer) return call.fail();
  return call.finish(encodeResult(own->sharedSecret(*peer, call.log()), encoding));
}

}  // namespace quorvan
