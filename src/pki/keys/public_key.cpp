/*
 * Answers questions about the key in the container, compares two keys, loads raw Ed25519 keys and
 * checks TLS 1.3 signatures. The variant's active alternative steers it all: the type and names
 * come from a table under its index, and other methods ask the typed getters in turn, with the
 * empty container as the last case. Keys are compared through a hash of their public DER, so a
 * private key can be matched with a public one.
 */
#include "pki/keys/public_key.h"

#include "crypto/hash/hash.h"
#include "crypto/pubkey/rsa.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

struct KeyKind {
  KeyType type;
  std::string_view logName;
  std::string_view propertyName;
};

// In the order of the alternatives of `_qvPublicKey::Key`.
constexpr KeyKind keyKinds[] = {
    {KeyType::None, "NONE", "empty"}, {KeyType::Rsa, "RSA", "rsa"},           {KeyType::Dsa, "DSA", "dsa"},
    {KeyType::Ecc, "ECDSA", "ecc"},   {KeyType::Ed25519, "EDDSA", "ed25519"},
};
// Compares the counts only: two swapped rows would still compile and report the wrong type.
static_assert(std::size(keyKinds) == std::variant_size_v<_qvPublicKey::Key>);

}  // namespace

void _qvPublicKey::clearPublicKey() {
  // The attributes go with the key, or the next one loaded would be exported with those of the
  // old.
  m_key = {};
  m_attributes.clear();
}

KeyType _qvPublicKey::getKeyType() const {
  // The index is not the KeyType number: Ed25519 is alternative 4 but type 5, so a cast would not
  // do.
  return keyKinds[m_key.index()].type;
}

std::string_view _qvPublicKey::keyTypeName() const {
  return keyKinds[m_key.index()].logName;
}

std::string_view _qvPublicKey::keyTypeProperty() const {
  return keyKinds[m_key.index()].propertyName;
}

bool _qvPublicKey::isPrivateKey() const {
  if (const auto* rsa = getRsaKey()) return rsa->isPrivate;
  if (const auto* dsa = getDsaKey()) return dsa->isPrivate;
  if (const auto* ecc = getEccKey()) return ecc->isPrivate();
  // An empty container ends here with false; the left side keeps the null pointer from being used.
  return isEd25519() && getEd25519Key()->isPrivate();
}

size_t _qvPublicKey::getBitLength() const {
  if (const auto* rsa = getRsaKey()) return rsa->getModulusBitLen();
  if (const auto* dsa = getDsaKey()) return dsa->getBitLength();
  if (const auto* ecc = getEccKey()) return ecc->getBitLength();
  return isEd25519() ? 8 * _qvEd25519::kKeySize : 0;
}

_qvPublicKey _qvPublicKey::publicPart() const {
  // The new container gets the key alone. `m_attributes` stays behind, as it belongs to the
  // private key's PKCS#8 form.
  if (const auto* rsa = getRsaKey()) return _qvPublicKey{rsa->publicPart()};
  if (const auto* dsa = getDsaKey()) return _qvPublicKey{dsa->publicPart()};
  if (const auto* ecc = getEccKey()) return _qvPublicKey{ecc->publicPart()};
  return isEd25519() ? _qvPublicKey{getEd25519Key()->publicPart()} : _qvPublicKey{};
}

std::string _qvPublicKey::getPublicKeyId() const {
  LogNull silent;
  const std::optional<DataBuffer> der = toPubKeyDer(PublicKeyForm::Standard, silent);
  // The 32 bytes of SHA-256 become 44 Base64 characters. A failed encoding shows only as an empty
  // string, because its log is discarded.
  return der ? ContentCoding::encodeBase64(sha256(*der)) : std::string{};
}

bool _qvPublicKey::matchesPubKey(const _qvPublicKey& publicKey, LogBase& log) const {
  // Without this, two empty containers would pass as a match. Once this one holds a key, an empty
  // `publicKey` fails on the type.
  if (!requireKey(log)) return false;

  if (getKeyType() != publicKey.getKeyType()) {
    log.logError("Key types are different (RSA, ECC, DSA)");
    log.logDataLong("privateKeyType", static_cast<int>(getKeyType()));
    log.logDataLong("publicKeyType", static_cast<int>(publicKey.getKeyType()));
    return false;
  }

  // The ids below would differ as well; testing the size first gives the log a more exact reason.
  if (getBitLength() != publicKey.getBitLength()) return log.fail("Modulus bit lengths are different.");
  if (getPublicKeyId() == publicKey.getPublicKeyId()) return true;

  log.logError("Public key fingerprint differs from private key fingerprint.");
  log.logData("privKeyFingerprint", getFingerprint(log).value_or(""));
  log.logData("pubKeyFingerprint", publicKey.getFingerprint(log).value_or(""));
  return false;
}

bool _qvPublicKey::loadEd25519Raw(ByteView seed, ByteView publicKey, LogBase& log) {
  // Cleared first, so that each failing return below leaves the container empty.
  clearPublicKey();
  std::optional<_qvEd25519> key = _qvEd25519::fromSeed(seed);
  if (!key)
    return log.fail("The ed25519 private key must be 32 bytes in length.", "privKeyLen", std::ssize(seed));
  // Without a public key the one computed from the seed stands. One that is passed has to equal
  // it.
  if (publicKey.empty() || equalBytes(publicKey, key->publicKey())) return assign(std::move(key));

  // What was passed is not logged: a caller that swapped the two would put the seed there.
  if (_qvPublicKey{}.loadEd25519PublicRaw(publicKey, log)) {
    // Reached only if the passed key is well formed; otherwise loadEd25519PublicRaw has already
    // logged its length. It loads into a temporary, so this container stays empty.
    log.logError("The computed public key does not equal the passed-in public key.");
  }
  return false;
}

bool _qvPublicKey::loadEd25519PublicRaw(ByteView publicKey, LogBase& log) {
  if (assign(_qvEd25519::fromPublicKey(publicKey))) return true;
  return log.fail("The ed25519 public key must be 32 bytes in length.", "pubKeyLen", std::ssize(publicKey));
}

SignatureCheck _qvPublicKey::verifyTls13Signature(bool isPss, HashId hash, ByteView content,
                                                  ByteView signature, LogBase& log) const {
  // PSS and RSA must go together: an RSA key without PSS fails, and so does an EC key with it. A
  // DSA key or an empty container would get past that comparison when `isPss` is false, so both
  // are ruled out by name.
  if (isPss != isRsa() || isDsa() || isEmpty()) {
    log.logError("TLS 1.3 does not allow this signature scheme with this key.");
    logKeyType(log);
    return SignatureCheck::Unusable;
  }

  // Ed25519 does its own hashing and takes the whole content, so `hash` plays no part.
  if (const auto* ed25519 = getEd25519Key()) return validIf(ed25519->verify(signature, content));

  const std::optional<Digest> digest = _qvHash::doHash(content, hash);
  if (!digest) return SignatureCheck::Unusable;

  if (const auto* ecc = getEccKey()) return ecc->eccVerifyHash(signature, SignatureForm::Der, *digest, log);
  // Only RSA is left by now, so the pointer is not null. The padding uses the same hash as the
  // digest.
  return Rsa2::verifyHash(signature, *digest, RsaSignaturePadding::pss(hash), *getRsaKey(), log);
}

bool _qvPublicKey::requireKey(LogBase& log) const {
  if (isEmpty()) return log.fail("No public key.");
  return true;
}

bool _qvPublicKey::requirePrivateKey(LogBase& log) const {
  if (isEmpty()) return log.fail("No private key.");
  if (!isPrivateKey()) return log.fail("Not a private key.");
  return true;
}

}  // namespace quorvan
