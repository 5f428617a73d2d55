/*
 * Turns keys into SSH wire blobs and back. A public blob is the key's type name followed by its
 * public fields, and a private blob is read against the public half, whose numbers the result
 * takes over. The small parsers don't stop on short or bad input. They mark the shared reader as
 * failed, and the entry points pass their result through unlessCutShort, which drops a key read
 * from a failed reader. A new parser must be called the same way. The fingerprint is a hash over
 * this public encoding, or over the bare key for Ed25519.
 */
#include "pki/keys/ssh_key_blobs.h"

#include "core/ascii.h"
#include "core/hex.h"
#include "crypto/hash/hash.h"
#include "pki/keys/ecc_der.h"
#include "pki/keys/ssh_message.h"

namespace quorvan {
namespace {

using SshMessage::packString;
using SshMessage::parseString;

// The prefix alone makes a name an ECDSA one. Whether the curve exists is found out later, in
// parseEccPublicKey.
constexpr std::string_view ecdsaPrefix = "ecdsa-sha2-";

// The order matters: sshKeyType returns the first name with a matching type, so "ssh-rsa" must
// stay ahead of the two signature algorithms, which are accepted on reading but not written.
constexpr std::pair<std::string_view, KeyType> fixedKeyNames[] = {
    {"ssh-rsa", KeyType::Rsa},      {"ssh-dss", KeyType::Dsa},      {"ssh-ed25519", KeyType::Ed25519},
    {"rsa-sha2-256", KeyType::Rsa}, {"rsa-sha2-512", KeyType::Rsa},
};

// The comma fold packs the numbers strictly in argument order, so each call spells out the order
// of the format.
template <class... Numbers>
void packNumbers(ByteWriter& out, const Numbers&... numbers) {
  (SshMessage::packBignum(out, numbers), ...);
}

// No number of a key is zero.
template <class... Numbers>
void parseNumbers(ByteReader& in, Numbers&... numbers) {
  ((numbers = SshMessage::parseMpint(in)), ...);
  // A zero fails the reader instead of returning an error, so callers still get a key object and
  // have to check the reader before using it.
  if ((numbers.isZero() || ...)) in.fail();
}

template <class Kind>
std::optional<_qvPublicKey> contained(std::optional<Kind> key) {
  if (!key) return std::nullopt;
  return _qvPublicKey{std::move(*key)};
}

// The blob names the curve twice, in the key type and in a field of its own, and both must lead to
// the same curve object. A type of "ecdsa-sha2-nistp256" followed by the curve "nistp384" is
// refused.
std::optional<_qvEccKey> parseEccPublicKey(ByteReader& in, std::string_view type, LogBase& log) {
  const _qvEccCurve* curve = _qvEccCurve::loadCurveByName(parseString(in), log);
  if (!curve) return std::nullopt;
  if (curve != _qvEccCurve::findByName(type)) return log.fail("The key type and the curve do not agree.");
  return _qvEccKey::fromEncodedPoint(*curve, in.prefixed32(), log);
}

// Expects the reader just behind the type name. For RSA and DSA the key is returned even if the
// reader has failed.
std::optional<_qvPublicKey> parsePublicFields(ByteReader& in, std::string_view type, LogBase& log) {
  switch (keyTypeOfSshName(type)) {
    case KeyType::Rsa: {
      rsa_key key;
      parseNumbers(in, key.e, key.n);
      return _qvPublicKey{std::move(key)};
    }
    case KeyType::Dsa: {
      dsa_key key;
      parseNumbers(in, key.p, key.q, key.g, key.y);
      return _qvPublicKey{std::move(key)};
    }
    case KeyType::Ecc: return contained(parseEccPublicKey(in, type, log));
    case KeyType::Ed25519: {
      _qvPublicKey key;
      if (!key.loadEd25519PublicRaw(in.prefixed32(), log)) return std::nullopt;
      return key;
    }
    case KeyType::None: break;
  }
  // The name comes from the input and may be up to 65000 bytes long, so the log gets 64 at most.
  return log.fail("Unsupported SSH key type.", "keyType", type.substr(0, 64));
}

std::optional<_qvPublicKey> completeRsaKey(const rsa_key& numbers, LogBase& log) {
  // The key is rebuilt from its primes and exponents, and the modulus that results must equal the
  // one read with the public numbers. This catches a private half that is paired with another
  // key's public half.
  std::optional<rsa_key> key = Rsa2::keyFromPrimes(numbers.p, numbers.q, numbers.e, numbers.d, numbers.qInv);
  if (!key || key->n != numbers.n) return log.fail("The RSA public key does not belong to the private key.");
  return contained(std::move(key));
}

// OpenSSH stores the seed followed by the public key.
std::optional<_qvPublicKey> completeEd25519Key(const _qvEd25519& publicKey, ByteView secret, LogBase& log) {
  constexpr size_t keySize = _qvEd25519::kKeySize;
  // PuTTY's blob holds the 32-byte seed alone and OpenSSH's 64 bytes. Either way just the first 32
  // are taken, and the public key comes from the public fields.
  if (secret.size() != keySize && secret.size() != 2 * keySize) {
    return log.fail("ed25519 private key size not equal to 32.", "ed25519_priv_key_size", std::ssize(secret));
  }

  _qvPublicKey key;
  if (!key.loadEd25519Raw(secret.first(keySize), publicKey.publicKey(), log)) return std::nullopt;
  return key;
}

// The private fields in PuTTY's order, which for all but RSA is also OpenSSH's.
std::optional<_qvPublicKey> parsePrivateFields(ByteReader& in, const _qvPublicKey& publicKey, LogBase& log) {
  // The public key must not be empty, since whatever is not RSA, DSA or ECC is taken for Ed25519
  // and dereferenced as such. The RSA and DSA branches copy the public numbers first and add the
  // private ones.
  if (const auto* rsa = publicKey.getRsaKey()) {
    rsa_key numbers = *rsa;
    parseNumbers(in, numbers.d, numbers.p, numbers.q, numbers.qInv);
    return completeRsaKey(numbers, log);
  }

  if (const auto* dsa = publicKey.getDsaKey()) {
    dsa_key key = *dsa;
    key.isPrivate = true;
    parseNumbers(in, key.x);
    return _qvPublicKey{std::move(key)};
  }

  if (const auto* ecc = publicKey.getEccKey()) {
    return contained(eccKeyFromPair(ecc->curve(), asBytes(parseString(in)), ecc->exportPublicPoint(), log));
  }
  return completeEd25519Key(*publicKey.getEd25519Key(), in.prefixed32(), log);
}

// The parse call is an argument, so it has finished by the time the reader is checked here. Bytes
// left behind the key are no failure.
std::optional<_qvPublicKey> unlessCutShort(std::optional<_qvPublicKey> key, const ByteReader& in,
                                           LogBase& log) {
  if (!in.ok()) return log.fail("Parse failure.");
  return key;
}

}  // namespace

bool checkKeyComment(std::string_view comment, LogBase& log) {
  if (containsAnyOf(comment, lineBreakChars)) return log.fail("The comment must not contain a line break.");
  return true;
}

std::string sshKeyType(const _qvPublicKey& key) {
  if (const auto* ecc = key.getEccKey()) return ecc->curve().getPpkType();

  for (const auto& [name, type] : fixedKeyNames) {
    if (type == key.getKeyType()) return std::string{name};
  }
  return {};
}

KeyType keyTypeOfSshName(std::string_view name) {
  for (const auto& [fixedName, type] : fixedKeyNames) {
    if (fixedName == name) return type;
  }
  return name.starts_with(ecdsaPrefix) ? KeyType::Ecc : KeyType::None;
}

std::optional<DataBuffer> keyToPublicKeyBlob(const _qvPublicKey& key, LogBase& log) {
  // The last branch below relies on this check, as it dereferences the Ed25519 key without testing
  // it.
  if (key.isEmpty()) return log.fail("Must be a DSA, Ed25519, ECDSA, or RSA key.");

  DataBuffer blob;
  ByteWriter out{blob};
  packString(out, sshKeyType(key));
  if (const auto* rsa = key.getRsaKey()) {
    // Here the exponent comes before the modulus. The private section of OpenSSH has them the
    // other way round.
    packNumbers(out, rsa->e, rsa->n);
  } else if (const auto* dsa = key.getDsaKey()) {
    packNumbers(out, dsa->p, dsa->q, dsa->g, dsa->y);
  } else if (const auto* ecc = key.getEccKey()) {
    packString(out, ecc->curve().sshName);
    out.prefixed32(ecc->exportPublicPoint());
  } else {
    out.prefixed32(key.getEd25519Key()->publicKey());
  }
  return blob;
}

std::optional<_qvPublicKey> readSshPublicKeyBlob(ByteView blob, LogBase& log) {
  ByteReader in{blob};
  const std::string_view type = parseString(in);
  return unlessCutShort(parsePublicFields(in, type, log), in, log);
}

DataBuffer keyToPuttyPrivateKeyBlob(const _qvPublicKey& key) {
  // The blob holds private numbers, hence the secure buffer. The field order must match
  // parsePrivateFields.
  DataBuffer blob = DataBuffer::secure();
  ByteWriter out{blob};
  if (const auto* rsa = key.getRsaKey()) {
    packNumbers(out, rsa->d, rsa->p, rsa->q, rsa->qInv);
  } else if (const auto* dsa = key.getDsaKey()) {
    packNumbers(out, dsa->x);
  } else if (const auto* ecc = key.getEccKey()) {
    packNumbers(out, ecc->scalar());
  } else {
    out.prefixed32(key.getEd25519Key()->seed());
  }
  return blob;
}

std::optional<_qvPublicKey> puttyKeyBlobsToKey(ByteView publicBlob, ByteView privateBlob, LogBase& log) {
  const std::optional<_qvPublicKey> publicKey = readSshPublicKeyBlob(publicBlob, log);
  if (!publicKey) return std::nullopt;

  ByteReader in{privateBlob};
  return unlessCutShort(parsePrivateFields(in, *publicKey, log), in, log);
}

std::optional<_qvPublicKey> openSShPrivKeyBlobToKey(ByteReader& in, LogBase& log) {
  const std::string_view type = parseString(in);
  // RSA is handled apart because OpenSSH mixes its public and private numbers in an order of its
  // own. For the other types the public fields come first and the private ones follow.
  if (keyTypeOfSshName(type) == KeyType::Rsa) {
    rsa_key numbers;
    parseNumbers(in, numbers.n, numbers.e, numbers.d, numbers.qInv, numbers.p, numbers.q);
    return unlessCutShort(completeRsaKey(numbers, log), in, log);
  }

  std::optional<_qvPublicKey> key = parsePublicFields(in, type, log);
  if (key) key = parsePrivateFields(in, *key, log);
  return unlessCutShort(std::move(key), in, log);
}

std::optional<std::string> _qvPublicKey::getFingerprint(LogBase& log) const {
  const std::optional<DataBuffer> blob = keyToPublicKeyBlob(*this, log);
  if (!blob) return std::nullopt;

  // Stored fingerprints of Ed25519 keys have no size and cover the bare key, unlike those of OpenSSH.
  const std::string size = isEd25519() ? "" : std::to_string(getBitLength());
  const Digest digest = md5(isEd25519() ? getEd25519Key()->publicKey() : blob->view());
  // With the size left empty, an Ed25519 fingerprint has two spaces between the type and the hash.
  return sshKeyType(*this) + ' ' + size + ' ' + toHexSeparated(digest, ':', HexCase::Lower);
}

}  // namespace quorvan
