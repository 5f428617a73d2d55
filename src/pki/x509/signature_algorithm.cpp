/*
 * Translates between signature algorithm identifiers and pairs of key type and hash, and verifies
 * signatures with such a pair. One table serves both directions: parse searches it by OID, oidFor
 * by pair. RSASSA-PSS stands outside it, because its hashes come from the parameters and not from
 * the OID. verify hashes the data and passes the digest to the code for the key's type;
 * loadSubjectPublicKey produces keys of the kind it takes.
 */
#include "pki/x509/signature_algorithm.h"

#include <algorithm>

#include "crypto/hash/hash.h"
#include "crypto/pubkey/rsa.h"
#include "pki/asn1/algorithm_identifier.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/oids.h"

namespace quorvan {
namespace {

// The order of the rows matters to oidFor alone: RSA with SHA-1 gives 1.2.840.113549.1.1.5, while
// 1.3.14.3.2.29 is accepted by parse but not written.
struct KnownAlgorithm {
  std::string_view oid;
  KeyType keyType;
  HashId hash;
};

// Where a pair has two OIDs, the first is written.
constexpr KnownAlgorithm knownAlgorithms[] = {
    {oids::sha256WithRsaEncryption, KeyType::Rsa, HashId::Sha256},
    {"1.2.840.113549.1.1.12", KeyType::Rsa, HashId::Sha384},
    {"1.2.840.113549.1.1.13", KeyType::Rsa, HashId::Sha512},
    {"1.2.840.113549.1.1.14", KeyType::Rsa, HashId::Sha224},
    {"1.2.840.113549.1.1.5", KeyType::Rsa, HashId::Sha1},
    {"1.3.14.3.2.29", KeyType::Rsa, HashId::Sha1},
    {"1.2.840.113549.1.1.4", KeyType::Rsa, HashId::Md5},
    {"1.2.840.113549.1.1.3", KeyType::Rsa, HashId::Md4},
    {"1.2.840.113549.1.1.2", KeyType::Rsa, HashId::Md2},
    {"1.3.36.3.3.1.2", KeyType::Rsa, HashId::Ripemd160},
    {"2.16.840.1.101.3.4.3.13", KeyType::Rsa, HashId::Sha3_224},
    {"2.16.840.1.101.3.4.3.14", KeyType::Rsa, HashId::Sha3_256},
    {"2.16.840.1.101.3.4.3.15", KeyType::Rsa, HashId::Sha3_384},
    {"2.16.840.1.101.3.4.3.16", KeyType::Rsa, HashId::Sha3_512},
    {"1.2.840.10045.4.1", KeyType::Ecc, HashId::Sha1},
    {"1.2.840.10045.4.3.1", KeyType::Ecc, HashId::Sha224},
    {"1.2.840.10045.4.3.2", KeyType::Ecc, HashId::Sha256},
    {"1.2.840.10045.4.3.3", KeyType::Ecc, HashId::Sha384},
    {"1.2.840.10045.4.3.4", KeyType::Ecc, HashId::Sha512},
    {"2.16.840.1.101.3.4.3.9", KeyType::Ecc, HashId::Sha3_224},
    {"2.16.840.1.101.3.4.3.10", KeyType::Ecc, HashId::Sha3_256},
    {"2.16.840.1.101.3.4.3.11", KeyType::Ecc, HashId::Sha3_384},
    {"2.16.840.1.101.3.4.3.12", KeyType::Ecc, HashId::Sha3_512},
    {"1.2.840.10040.4.3", KeyType::Dsa, HashId::Sha1},
    {"2.16.840.1.101.3.4.3.1", KeyType::Dsa, HashId::Sha224},
    {"2.16.840.1.101.3.4.3.2", KeyType::Dsa, HashId::Sha256},
    {"2.16.840.1.101.3.4.3.3", KeyType::Dsa, HashId::Sha384},
    {"2.16.840.1.101.3.4.3.4", KeyType::Dsa, HashId::Sha512},
    {"2.16.840.1.101.3.4.3.5", KeyType::Dsa, HashId::Sha3_224},
    {"2.16.840.1.101.3.4.3.6", KeyType::Dsa, HashId::Sha3_256},
    {"2.16.840.1.101.3.4.3.7", KeyType::Dsa, HashId::Sha3_384},
    {"2.16.840.1.101.3.4.3.8", KeyType::Dsa, HashId::Sha3_512},
};

}  // namespace

std::optional<SignatureAlgorithm> SignatureAlgorithm::parse(ByteView der, LogBase& log) {
  const std::string oid = AsnReader{der}.sequence().oid();
  if (oid.empty()) return log.fail("Failed to get signature algorithm OID.");

  if (oid == oids::rsassaPss) {
    AsnReader in{der};
    const auto pss = AlgorithmIdentifier::read(in, log);
    if (!pss) return log.fail("Failed to parse RSASSA-PSS params.");
    return SignatureAlgorithm{KeyType::Rsa, pss->m_hashAlg, true, pss->m_mgfHashAlg};
  }

  const auto* known = std::ranges::find(knownAlgorithms, oid, &KnownAlgorithm::oid);
  if (known == std::end(knownAlgorithms)) return log.fail("Unsupported signature algorithm.", "oid", oid);
  // The remaining members keep their defaults, so isPss is false and verify uses PKCS #1 v1.5
  // padding for RSA.
  return SignatureAlgorithm{known->keyType, known->hash};
}

// Knows nothing of PSS: an RSA pair gives the OID for PKCS #1 v1.5. A pair without a row, such as
// ECC with MD5, gives an empty text.
std::string_view SignatureAlgorithm::oidFor(KeyType keyType, HashId hash) {
  for (const KnownAlgorithm& known : knownAlgorithms) {
    if (known.keyType == keyType && known.hash == hash) return known.oid;
  }
  return {};
}

SignatureCheck SignatureAlgorithm::verify(const _qvPublicKey& key, ByteView data, ByteView signature,
                                          LogBase& log) const {
  // The algorithm names the key type and the key must agree, or an ECC identifier could reach the
  // RSA branch below.
  if (key.getKeyType() != keyType)
    return unusableSignature("The key does not suit the signature algorithm.", log);
  const auto digest = _qvHash::doHash(data, hash);
  if (!digest) return unusableSignature("Unsupported hash algorithm.", log);

  if (const auto* ecc = key.getEccKey()) return ecc->eccVerifyHash(signature, *digest, log);
  if (const auto* dsa = key.getDsaKey())
    return _qvDsa::verifyHash(signature, SignatureForm::Der, *digest, *dsa, log);
  if (!key.isRsa()) return unusableSignature("Unrecognized public key type.", log);

  // Both paddings need the hash as well as the digest: PKCS #1 v1.5 writes its identifier into the
  // padded block, and PSS hashes again with it.
  const auto padding = isPss ? RsaSignaturePadding::pss(hash, mgfHash) : RsaSignaturePadding::pkcs1(hash);
  return Rsa2::verifyHash(signature, *digest, padding, *key.getRsaKey(), log);
}

std::optional<_qvPublicKey> loadSubjectPublicKey(ByteView spki, LogBase& log) {
  AsnReader in = AsnReader{spki}.sequence();
  // A PSS key has its own OID in the algorithm field; the RSA key is then taken out of the bit
  // string that follows, while another kind is loaded from the whole structure.
  const bool isPssKey = in.sequence().oid() == oids::rsassaPss;

  _qvPublicKey key;
  if (!key.loadAnyDer(isPssKey ? in.bitString() : spki, log) || key.isPrivateKey() ||
      (isPssKey && !key.isRsa())) {
    return log.fail("Unable to load public key DER.");
  }
  return key;
}

}  // namespace quorvan
