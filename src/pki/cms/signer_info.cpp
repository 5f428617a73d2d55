#include "pki/cms/signer_info.h"

#include "crypto/hash/hash.h"
#include "crypto/pubkey/rsa.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/der_writer.h"
#include "pki/cms/cms_oids.h"
#include "pki/keys/public_key.h"

namespace quorvan {
namespace {

std::vector<CmsAttribute> readAttributes(AsnReader in) {
  std::vector<CmsAttribute> attributes;
  while (!in.atEnd()) {
    AsnReader fields = in.sequence();
    CmsAttribute& attribute = attributes.emplace_back();
    attribute.oid = fields.oid();
    for (AsnReader values = fields.set(); !values.atEnd();) attribute.values.push_back(values.item());
    fields.expectEnd();
  }
  return attributes;
}

bool verifyRsaPss(const SignerInfo& signer, ByteView digest, const rsa_key& key, LogBase& log) {
  const AlgorithmIdentifier& pss = signer.signatureAlg;
  if (Rsa2::verifyRsaPss(signer.signature, digest, pss.m_hashAlg, pss.m_mgfHashAlg, key, log)) {
    if (signer.hasSignedAttrs()) log.logInfo("RSASSA-PSS signature of authenticated attributes is valid.");
    return true;
  }
  return log.fail(signer.hasSignedAttrs() ? "RSASSA-PSS signature of authenticated attributes is invalid."
                                          : "RSASSA-PSS signature validation failed.");
}

// The block is compared and never parsed, which leaves no room for the bytes that a forger needs.
bool verifyRsaPkcs1(const SignerInfo& signer, ByteView digest, const rsa_key& key, LogBase& log) {
  const auto block = Rsa2::unsignSslSig(signer.signature, key, log);
  if (!block) return log.fail("Failed to RSA unsign digest.");

  const HashId hash = signer.signatureHash();
  if (*block == digestInfoAsn(hash, digest, true) || *block == digestInfoAsn(hash, digest, false)) {
    if (signer.hasSignedAttrs()) log.logInfo("Digest of authenticated attributes DER matches.");
    return true;
  }
  if (!signer.hasSignedAttrs()) return log.fail("Calculated digest does not match the decrypted digest.");

  log.logError("Authenticated attributes DER digest does not match the decrypted digest.");
  log.logDataHex("aaDigest", digest);
  log.logDataHex("unsignedSignature", *block);
  return false;
}

// A signature over the content digest itself is told apart in the log by a second full stop.
bool logOutcome(const SignerInfo& signer, SignatureCheck check, const std::string& kind, LogBase& log) {
  const std::string end = signer.hasSignedAttrs() ? "." : "..";
  if (check == SignatureCheck::Unusable) return log.fail("Failed to verify " + kind + " signature" + end);
  if (check == SignatureCheck::Mismatch) return log.fail(kind + " signature is invalid" + end);
  log.logInfo(kind + " signature verified" + end);
  return true;
}

}  // namespace

std::optional<SignerInfo> SignerInfo::read(AsnReader& in, LogBase& log) {
  LogContextExitor context{log, "SignerInfo"};
  SignerInfo signer;
  AsnReader fields = in.sequence();
  fields.integerBytes();
  signer.sid = CertIdentifier::read(fields);
  if (!in.check(log)) return log.fail("Failed to get SignerIdentifier in SignerInfo");

  signer.digestAlgOid = fields.sequence().oid();
  if (!in.check(log)) return log.fail("Failed to get digest algorithm identifier in SignerInfo");

  if (const auto attributes = fields.optionalItem(Tag::context(0))) {
    signer.signedAttrsDer = attributes->encoding;
    signer.signedAttrs = readAttributes(fields.enter(*attributes));
    if (!in.check(log)) return log.fail("Failed to extract authenticated attributes.");
  }

  auto algorithm = AlgorithmIdentifier::read(fields, log);
  if (!algorithm) return log.fail("Failed to get digest encryption algorithm identifier in SignerInfo");
  signer.signatureAlg = std::move(*algorithm);

  signer.signature = fields.joinedOctets();
  if (!in.check(log)) return log.fail("Failed to get encrypted digest bytes in SignerInfo");

  if (const auto attributes = fields.optionalContext(1)) signer.unsignedAttrs = readAttributes(*attributes);
  fields.expectEnd();
  if (!in.check(log)) return log.fail("Failed to extract unauthenticated attributes.");
  return signer;
}

bool SignerInfo::isPss() const {
  return signatureAlg.m_oid == oids::rsassaPss;
}

HashId SignerInfo::contentHash() const {
  return _qvHash::hashIdFromOid(digestAlgOid);
}

std::vector<AsnItem> SignerInfo::signedValues(std::string_view oid) const {
  std::vector<AsnItem> values;
  for (const CmsAttribute& attribute : signedAttrs) {
    if (attribute.oid == oid) values.insert(values.end(), attribute.values.begin(), attribute.values.end());
  }
  return values;
}

std::optional<int64_t> SignerInfo::getSigningTime() const {
  const std::vector<AsnItem> values = signedValues(oids::signingTime);
  if (values.empty()) return std::nullopt;

  AsnReader in{values.front().encoding};
  const int64_t time = in.time();
  return in.ok() ? std::optional{time} : std::nullopt;
}

bool SignerInfo::isSignedBy(const QuorvanX509& cert, ByteView digest, LogBase& log) const {
  const auto key = cert.getCertPublicKey(log);
  if (!key) return log.fail("Invalid public key DER.");

  if (const rsa_key* rsa = key->getRsaKey())
    return isPss() ? verifyRsaPss(*this, digest, *rsa, log) : verifyRsaPkcs1(*this, digest, *rsa, log);
  if (isPss()) return log.fail("An RSASSA-PSS signature needs an RSA key.");

  if (const _qvEccKey* ecc = key->getEccKey()) {
    log.logInfo("Verifying ECC signature...");
    return logOutcome(*this, ecc->eccVerifyHash(signature, SignatureForm::Der, digest, log), "ECC", log);
  }
  if (const dsa_key* dsa = key->getDsaKey()) {
    log.logInfo("Verifying DSA signature...");
    return logOutcome(*this, _qvDsa::verifyHash(signature, SignatureForm::Der, digest, *dsa, log), "DSA",
                      log);
  }
  return log.fail("Unrecognized key");
}

DataBuffer digestInfoAsn(HashId hash, ByteView digest, bool includeNull) {
  DerWriter der;
  der.sequence([&] {
    AlgorithmIdentifier::generateAsn(der, _qvHash::getHashOid(hash), includeNull);
    der.octets(digest);
  });
  return der.take();
}

}  // namespace quorvan
