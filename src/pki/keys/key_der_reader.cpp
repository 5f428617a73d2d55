// The DER layouts of keys, told apart by their first two items.

#include "pki/asn1/oids.h"
#include "pki/keys/asn_numbers.h"
#include "pki/keys/dsa_parameters.h"
#include "pki/keys/ecc_der.h"
#include "pki/keys/public_key.h"

namespace quorvan {
namespace {

using Key = _qvPublicKey::Key;

constexpr size_t rsaPublicKeyItems = 2;
// The version and eight numbers. A key with more than two primes has a further item.
constexpr size_t rsaPrivateKeyItems = 9;
// The version, then p, q, g, y and x.
constexpr size_t dsaPrivateKeyItems = 6;

bool isRsaOid(std::string_view oid) {
  return oid == oids::rsaEncryption || oid == oids::rsassaPss || oid == oids::sha256WithRsaEncryption;
}

std::optional<rsa_key> readRsaKey(AsnReader fields, LogBase& log) {
  rsa_key key;
  // The item count alone decides: a public key has just n and e, with no version before them.
  key.isPrivate = fields.countItems() > rsaPublicKeyItems;
  if (key.isPrivate) {
    fields.integer();
    readIntegers(fields, key.n, key.e, key.d, key.p, key.q, key.dP, key.dQ, key.qInv);
  } else {
    readIntegers(fields, key.n, key.e);
  }

  if (!fields.check(log)) return log.fail("Invalid ASN.1 for PKCS1 RSA key");
  // Items left after the known numbers are the additional primes, which `rsa_key` is not given
  // here, so the key is refused and not cut short.
  if (!fields.atEnd()) return log.fail("RSA keys with more than two primes are not supported.");
  if (key.n.isZero() || key.e.isZero()) return log.fail("Failed to parse RSA bignums");
  return key;
}

dsa_key readDsaGroup(AsnReader fields) {
  dsa_key key;
  readIntegers(fields, key.p, key.q, key.g);
  return key;
}

std::optional<dsa_key> readTraditionalDsaKey(AsnReader fields, LogBase& log) {
  dsa_key key{.isPrivate = true};
  fields.integer();
  // The public value y comes before the private x in this layout.
  readIntegers(fields, key.p, key.q, key.g, key.y, key.x);
  if (!fields.check(log)) return log.fail("Invalid ASN.1 for DSA key");
  return key;
}

// In both wrappers the group is the algorithm's parameter and the key a single INTEGER.
std::optional<dsa_key> readWrappedDsaKey(AsnReader algorithm, AsnReader number, bool isPrivate,
                                         LogBase& log) {
  dsa_key key = readDsaGroup(algorithm.sequence());
  readIntegers(number, isPrivate ? key.x : key.y);
  if (!number.check(log)) return log.fail("Invalid ASN.1 for DSA key");
  // The wrapper stores only x, so y has to be computed from it and the group.
  if (isPrivate && !_qvDsa::derivePublicValue(key, log)) return std::nullopt;
  return key;
}

// Some writers leave out the inner OCTET STRING of RFC 8410, or the first octet of the BIT STRING.
std::optional<_qvEd25519> readEd25519PrivateKey(AsnReader info, ByteView privateKey, LogBase& log) {
  constexpr size_t keySize = _qvEd25519::kKeySize;
  // Exactly 32 bytes are taken as the bare seed. The usual form is 34 bytes, a tag and a length
  // before the seed, and is unwrapped first.
  const ByteView seed = privateKey.size() == keySize ? privateKey : info.nested(privateKey).octets();
  std::optional<_qvEd25519> key = _qvEd25519::fromSeed(seed);
  if (!key) return log.fail("Invalid ed25519 ASN.1", "privKeyNumBytes", std::ssize(privateKey));
  if (!info.nextIs(Tag::context(1))) return key;

  ByteView stored = info.primitive(Tag::context(1));
  // A full BIT STRING has 33 bytes, the first of which counts unused bits; it is dropped so that
  // both forms compare as 32 bytes.
  if (stored.size() == keySize + 1) stored = stored.subspan(1);
  if (equalBytes(stored, key->publicKey())) return key;
  return log.fail("Computed ed25519 public key does not equal the PKCS8 stored public key");
}

std::optional<Key> readTraditionalKey(const AsnReader& fields, LogBase& log) {
  const size_t count = fields.countItems();
  // Six items can only be DSA among the layouts read here, as an ECC key has at most four.
  if (count == dsaPrivateKeyItems) return readTraditionalDsaKey(fields, log);

  AsnReader ahead = fields;
  ahead.skip();
  // Tested before the RSA counts, because an ECC key with only a version and a scalar has two
  // items, just like an RSA public key. The second item is an OCTET STRING there and an INTEGER in
  // RSA.
  if (ahead.nextIs(Tag::OctetString)) return readEccPrivateKey(fields, nullptr, log);
  // Counts above nine are let through as well, so that `readRsaKey` can report the additional
  // primes.
  if (count == rsaPublicKeyItems || count >= rsaPrivateKeyItems) return readRsaKey(fields, log);
  return std::nullopt;
}

std::optional<Key> readSubjectPublicKeyInfo(AsnReader info, LogBase& log) {
  AsnReader algorithm = info.sequence();
  const std::string oid = algorithm.oid();
  const ByteView key = info.bitString();
  if (!info.check(log)) return std::nullopt;

  if (isRsaOid(oid)) {
    const std::optional<rsa_key> rsa = readRsaKey(info.nested(key).sequence(), log);
    // `readRsaKey` goes by the item count and would accept a private key here, so only the public
    // part is passed on.
    return rsa ? std::optional<Key>{rsa->publicPart()} : std::nullopt;
  }

  if (oid == oids::ecPublicKey) {
    // The OID has already been taken from `algorithm`, which leaves it at the curve parameters.
    const _qvEccCurve* curve = readEccParameters(algorithm, log);
    return curve ? _qvEccKey::fromEncodedPoint(*curve, key, log) : std::nullopt;
  }

  if (oid == oids::dsa) return readWrappedDsaKey(algorithm, info.nested(key), false, log);
  if (oid != oids::ed25519) return log.fail("Unrecognized PKCS8 OID.", "oid", oid);
  if (key.size() != _qvEd25519::kKeySize) return log.fail("ed25519 public key is not 32 bytes.");
  return _qvEd25519::fromPublicKey(key);
}

std::optional<Key> readPrivateKeyInfo(AsnReader info, ByteView& attributes, LogBase& log) {
  info.integer();
  AsnReader algorithm = info.sequence();
  const std::string oid = algorithm.oid();
  const ByteView key = info.octets();
  // Optional attributes follow the key. They are returned as a view into the caller's DER, not as
  // a copy.
  if (const std::optional<AsnItem> item = info.optionalItem(Tag::context(0))) attributes = item->content;
  if (!info.check(log)) return std::nullopt;

  if (isRsaOid(oid)) return readRsaKey(info.nested(key).sequence(), log);
  if (oid == oids::dsa) return readWrappedDsaKey(algorithm, info.nested(key), true, log);

  if (oid == oids::ecPublicKey) {
    const _qvEccCurve* curve = readEccParameters(algorithm, log);
    // The curve named outside is handed in, so the inner key may omit its own but may not name
    // another.
    return curve ? readEccPrivateKey(info.nested(key).sequence(), curve, log) : std::nullopt;
  }

  // Ed25519 keys have been stored under the OID of X25519.
  if (oid == oids::ed25519 || oid == oids::x25519) return readEd25519PrivateKey(info, key, log);
  return log.fail("Unrecognized PKCS8 OID.", "oid", oid);
}

std::optional<Key> readAnyKey(ByteView der, ByteView& attributes, LogBase& log) {
  // A public key in its wrapper starts with a SEQUENCE. The other layouts start with an INTEGER,
  // and there the second item decides: a SEQUENCE means a wrapped private key, anything else a
  // traditional key.
  const AsnReader fields = AsnReader{der}.sequence();
  if (fields.nextIs(Tag::Sequence)) return readSubjectPublicKeyInfo(fields, log);

  // Looking ahead moves a copy, so the chosen reader still starts at the first item.
  AsnReader ahead = fields;
  ahead.integerBytes();
  if (!ahead.check(log)) return std::nullopt;
  return ahead.nextIs(Tag::Sequence) ? readPrivateKeyInfo(fields, attributes, log)
                                     : readTraditionalKey(fields, log);
}

}  // namespace

bool _qvPublicKey::loadAnyDer(ByteView der, LogBase& log) {
  LogContextExitor context{log, "loadAnyDer"};
  ByteView attributes;
  if (!assign(readAnyKey(der, attributes, log))) return log.fail("Invalid ASN.1 for public/private key");

  // Done only once the key has been accepted. `attributes` is empty for every layout but the
  // wrapped private key, and it is copied here because it points into `der`.
  m_attributes.append(attributes);
  return true;
}

// Reads the group alone, so y and x are not filled in and the result cannot serve as a key by
// itself.
std::optional<dsa_key> readDsaParameters(ByteView der, LogBase& log) {
  const AsnReader fields = AsnReader{der}.sequence();
  const dsa_key key = readDsaGroup(fields);
  if (!fields.check(log)) return log.fail("Invalid ASN.1 for DSA parameters");
  return key;
}

}  // namespace quorvan
