/*
 * Builds the signed attributes of one signer from JSON choices and CAdES properties.
 * `AttributeWriter` appends the encoded attributes to one buffer, the optional ones first, since
 * whether any were written helps decide if the mandatory two are needed. The finished buffer is
 * then put into DER order as a SET. A policy that cannot be honoured does not just drop out: the
 * policy functions raise a flag that `write` checks before it uses the buffer.
 */
#include "pki/cms/signed_attributes.h"

#include <algorithm>

#include "core/string_ops.h"
#include "crypto/hash/hash.h"
#include "docmodel/json/cls_json_object.h"
#include "files/time/sys_time.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/der_writer.h"
#include "pki/cms/cls_cades.h"
#include "pki/cms/cms_oids.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

struct Capability {
  std::string_view oid;
  int keyBits;  // 0 for a cipher without that parameter.
};

// Readers of this attribute take the list as an order of preference, so moving an entry changes
// what it says. RC2 appears once for each key length, which is its parameter.
constexpr Capability capabilities[] = {{oids::aes128Cbc, 0}, {oids::desEde3Cbc, 0}, {oids::rc2Cbc, 128},
                                       {oids::rc2Cbc, 64},   {oids::desCbc, 0},     {oids::rc2Cbc, 40}};

// The digests of a policy document besides SHA-1.
constexpr HashId policyHashes[] = {HashId::Sha256, HashId::Sha384, HashId::Sha512, HashId::Md5};

// Both functions that make one see to it that `digest` holds raw bytes of the length that `hash`
// produces.
struct SignaturePolicy {
  std::string oid;
  std::string uri;
  DataBuffer digest;
  HashId hash;
};

// A digest that the decoder would read around foreign characters is not the digest the caller meant.
std::optional<DataBuffer> decodePolicyDigest(std::string_view base64, LogBase& log) {
  if (!ContentCoding::isBase64(base64)) return log.fail("The signature policy hash is not Base64.");
  return ContentCoding::decodeBase64(base64);
}

// Nothing, and `refused`, when the choices name a policy without each of its four members, name its
// digest's algorithm by a name that is not known, or give a digest that is not Base64 or not of that
// algorithm's length: a signature without the policy that was asked for, or one that labels the caller's
// digest as another's, would be taken for what it is not.
std::optional<SignaturePolicy> policyFromJson(const ClsJsonObject& choices, bool& refused, LogBase& log) {
  log.logInfo(
      "CAdES-EPES enabled -- adding Signature Policy Identifier authenticated attribute (new method)...");
  const auto oid = choices.sbOfPathTrimmed("policyId.id");
  const auto uri = choices.sbOfPathTrimmed("policyId.uri");
  const auto digest = choices.sbOfPathTrimmed("policyId.hash");
  const auto hashName = choices.sbOfPathTrimmed("policyId.hashAlg");
  // Set in advance so that every early return below counts as a refusal; it is cleared only when
  // the policy is complete.
  refused = true;
  for (const auto& [member, value] :
       {std::pair{"policyId.id", &oid}, std::pair{"policyId.uri", &uri}, std::pair{"policyId.hash", &digest},
        std::pair{"policyId.hashAlg", &hashName}}) {
    if (!*value)
      return log.fail("The signature policy has no value for a member it needs.", "member", member);
  }

  const HashId named = _qvHash::hashIdFromNameStrict(*hashName);
  // SHA-1 is not in `policyHashes`, so the end of the list means either SHA-1 or an unsupported
  // name. The next test rejects the latter, and from there on the end stands for SHA-1.
  const auto* hash = std::ranges::find(policyHashes, named);
  if (hash == std::end(policyHashes) && named != HashId::Sha1) {
    log.logData("policyHashAlg", *hashName);
    return log.fail("Unsupported hash algorithm.");
  }
  const auto policyDigest = decodePolicyDigest(*digest, log);
  if (!policyDigest) return std::nullopt;
  const HashId hashId = hash == std::end(policyHashes) ? HashId::Sha1 : *hash;
  // A digest of 20 bytes labelled SHA-256, for instance, is refused, as that algorithm gives 32.
  if (policyDigest->size() != _qvHash::hashLen(hashId)) {
    log.logData("policyHashAlg", *hashName);
    log.logDataLong("policyHashLength", static_cast<int64_t>(policyDigest->size()));
    return log.fail("The signature policy hash is not as long as a digest of its hash algorithm.");
  }
  refused = false;
  return SignaturePolicy{*oid, *uri, *policyDigest, hashId};
}

// The digest's length names its algorithm: 20 bytes SHA-1, and those of `policyHashes`.
std::optional<SignaturePolicy> policyFromProperties(const _clsCades& cades, bool& refused, LogBase& log) {
  log.logInfo(
      "CAdES-EPES enabled -- adding Signature Policy Identifier authenticated attribute (legacy method)...");
  refused = true;
  const auto digest = decodePolicyDigest(cades.get_CadesSigPolicyHash().view(), log);
  if (!digest) return std::nullopt;
  // Searches by digest length: 32 bytes find SHA-256, 48 SHA-384, 64 SHA-512 and 16 MD5. 20 bytes
  // find nothing and are accepted below as SHA-1, while 21 are refused.
  const auto* hash = std::ranges::find(policyHashes, digest->size(), _qvHash::hashLen);
  if (hash == std::end(policyHashes) && digest->size() != _qvHash::hashLen(HashId::Sha1)) {
    log.logDataLong("policyHashLength", static_cast<int64_t>(digest->size()));
    return log.fail("The signature policy hash is not as long as a digest of a known hash algorithm.");
  }
  refused = false;
  // The identifier and URI are not examined here; an OID that cannot be encoded comes to light in
  // `write`, through `m_der.ok()`.
  return SignaturePolicy{std::string{cades.get_CadesSigPolicyId().view()},
                         std::string{cades.get_CadesSigPolicyUri().view()}, *digest,
                         hash == std::end(policyHashes) ? HashId::Sha1 : *hash};
}

// Writes attributes one after another, in no particular order.
class AttributeWriter {
public:
  // Keeps references to all its arguments, so they must outlive the writer.
  AttributeWriter(const SignerFacts& signer, const ClsJsonObject& choices, const _clsCades& cades,
                  LogBase& log)
      : m_signer{signer}, m_choices{choices}, m_cades{cades}, m_log{log} {}

  std::optional<DataBuffer> write();

private:
  // An attribute is a sequence of its OID and a set of values, here with a single value.
  // `writeValue` must write to `m_der` itself.
  template <class Write>
  void add(std::string_view oid, Write writeValue) {
    m_der.sequence([&] { m_der.oid(oid).set(writeValue); });
  }

  // A missing member counts as false, and so does any text other than these two.
  bool jsonFlagTrue(std::string_view name) const {
    const auto value = m_choices.sbOfPathUtf8(name);
    return value == "1" || value == "true";
  }

  void addOptionalAttributes();
  void algorithmProtectionAttr();
  void signaturePolicyAttr();
  void contentHintAttr();
  void signingCertificateAttr();
  void capabilitiesAttr();
  void revocationArchiveAttr(const RevocationArchive& archive);
  void writeArchiveList(uint32_t tagNumber, const std::vector<DataBuffer>& items);

  const SignerFacts& m_signer;
  const ClsJsonObject& m_choices;
  const _clsCades& m_cades;
  LogBase& m_log;
  DerWriter m_der;
  bool m_refused = false;  // a choice that cannot be written as asked
};

std::optional<DataBuffer> AttributeWriter::write() {
  // This must come first, as the checks below judge what it has left in `m_der` and `m_refused`.
  addOptionalAttributes();
  if (m_refused) return m_log.fail("The signature policy cannot be written as it was given.");
  if (!m_der.ok()) return m_log.fail("The signature policy or the content hint has an invalid OID.");
  // Empty bytes mean that no attributes were asked for, whereas nullopt means failure. Either flag
  // alone is enough to get both mandatory attributes.
  if (m_der.bytes().empty() && !jsonFlagTrue("contentType") && !jsonFlagTrue("messageDigest"))
    return DataBuffer{};

  // CMS demands these two whenever there are signed attributes, so they are added even if only a
  // signing time was asked for.
  add(oids::contentType, [&] { m_der.oid(m_cades.signedContentType()); });
  add(oids::messageDigest, [&] { m_der.octets(m_signer.contentDigest); });

  // DER orders the elements of a SET OF by their encodings, and the signature is made over that
  // encoding. Sorting therefore waits until the last attribute is in.
  DerWriter sorted;
  sorted.setOf([&] { sorted.raw(m_der.bytes()); });
  return sorted.take();
}

void AttributeWriter::addOptionalAttributes() {
  if (jsonFlagTrue("signingTime"))
    add(oids::signingTime, [&] { m_der.time(QuorvanFileTime::getCurrentGmt().unixTime); });
  if (jsonFlagTrue("microsoftRecipientInfo"))
    add(oids::microsoftRecipientInfo, [&] { issuerAndSerialAsn(m_der, m_signer.cert); });
  // The context tag takes the place of the sequence's own, as it marks which kind of key reference
  // this is.
  if (jsonFlagTrue("encrypKeyPref"))
    add(oids::encryptionKeyPreference, [&] { issuerAndSerialAsn(m_der, m_signer.cert, Tag::context(0)); });
  if (jsonFlagTrue("cmsAlgorithmProtection")) algorithmProtectionAttr();
  if (jsonFlagTrue("sMIMECapabilities")) capabilitiesAttr();
  // Having an archive is not enough; the choices must ask for it as well.
  if (m_signer.revocationArchive && m_choices.boolOf("ltvOcsp"))
    revocationArchiveAttr(*m_signer.revocationArchive);

  // These three are called unconditionally because each tests its own conditions.
  signaturePolicyAttr();
  contentHintAttr();
  signingCertificateAttr();
}

// RFC 6211
void AttributeWriter::algorithmProtectionAttr() {
  // Only the inside of the signature's AlgorithmIdentifier is taken, because the tag [1] below
  // replaces its sequence header. The digest's identifier has no such tag and goes in whole.
  const ByteView signatureFields = AsnReader{m_signer.signatureAlgorithm}.item().content;
  add(oids::cmsAlgorithmProtection, [&] {
    m_der.sequence(
        [&] { m_der.raw(m_signer.digestAlgorithm).context(1, [&] { m_der.raw(signatureFields); }); });
  });
}

// RFC 5126, 5.8.1
void AttributeWriter::signaturePolicyAttr() {
  std::optional<SignaturePolicy> policy;
  // The JSON policy takes precedence over the CAdES properties. If it is refused, the properties
  // are not tried in its place.
  if (m_choices.hasMember("policyId")) {
    policy = policyFromJson(m_choices, m_refused, m_log);
  } else if (m_cades.isCadesEpes()) {
    policy = policyFromProperties(m_cades, m_refused, m_log);
  }
  if (!policy) return;

  // An IA5String can hold ASCII only.
  removeNonAscii(policy->uri);
  const auto writeQualifier = [&] { m_der.oid(oids::policyUriQualifier).text(Tag::Ia5String, policy->uri); };
  add(oids::signaturePolicy, [&] {
    m_der.sequence([&] {
      m_der.oid(policy->oid).raw(digestInfoAsn(policy->hash, policy->digest, false));
      // The outer sequence is the list of qualifiers, the inner one its only entry.
      m_der.sequence([&] { m_der.sequence(writeQualifier); });
    });
  });
}

void AttributeWriter::contentHintAttr() {
  const auto text = m_choices.sbOfPathTrimmed("contentHint.text");
  const auto oid = m_choices.sbOfPathTrimmed("contentHint.oid");
  // With just one of the two given, the attribute is left out and the others are still written.
  if (!text || !oid) return;
  add(oids::contentHint, [&] { m_der.sequence([&] { m_der.text(Tag::Utf8String, *text).oid(*oid); }); });
}

// The two versions differ in their digest, which is the default of each and so is not named.
void AttributeWriter::signingCertificateAttr() {
  // Version 2 wins when both are asked for: with CAdES enabled and the "signingCertificateV2" flag
  // set, only the second version is written.
  const bool isV2 = m_cades.hasIcpBrasilPolicy() || jsonFlagTrue("signingCertificateV2");
  if (!isV2 && !m_cades.get_CadesEnabled() && !jsonFlagTrue("signingCertificate")) return;

  m_log.logInfo(isV2 ? "adding SigningCertificateV2 authenticated attribute..."
                     : "CAdES enabled -- adding SigningCertificate authenticated attribute...");
  // The digest covers the whole encoded certificate, and the issuer and serial number follow it.
  const auto writeCertId = [&] {
    m_der.octets(isV2 ? sha256(m_signer.cert.getDer()) : sha1(m_signer.cert.getDer()));
    essIssuerSerialAsn(m_der, m_signer.cert);
  };
  // From the outside, the sequences are the attribute's value, its list of certificates and the
  // entry for the one signer.
  add(isV2 ? oids::signingCertificateV2 : oids::signingCertificate,
      [&] { m_der.sequence([&] { m_der.sequence([&] { m_der.sequence(writeCertId); }); }); });
}

void AttributeWriter::capabilitiesAttr() {
  const auto writeList = [&] {
    for (const Capability& capability : capabilities) {
      m_der.sequence([&] {
        m_der.oid(capability.oid);
        // For the other ciphers the parameter is absent altogether, not written as 0.
        if (capability.keyBits != 0) m_der.integer(capability.keyBits);
      });
    }
  };
  add(oids::smimeCapabilities, [&] { m_der.sequence(writeList); });
}

// ISO 32000-1, 12.8.3.3.2
void AttributeWriter::revocationArchiveAttr(const RevocationArchive& archive) {
  add(oids::revocationInfoArchive, [&] {
    m_der.sequence([&] {
      writeArchiveList(0, archive.crls);
      writeArchiveList(1, archive.ocspResponses);
    });
  });
}

// A CRL that does not decode is left out quietly; an OCSP response is left out with a line of its own.
void AttributeWriter::writeArchiveList(uint32_t tagNumber, const std::vector<DataBuffer>& items) {
  constexpr uint32_t ocspTagNumber = 1;
  const auto writeItems = [&] {
    for (const DataBuffer& der : items) {
      AsnReader in{der};
      const AsnItem item = in.item();
      if (in.ok()) {
        // Copies just the first item of the entry, so bytes that follow it do not get into the
        // archive.
        m_der.raw(item.encoding);
      } else if (tagNumber == ocspTagNumber) {
        m_log.logError("Failed to decode OCSP response to ASN.1");
      }
    }
  };
  // An empty list leaves out its tagged field entirely.
  if (!items.empty()) m_der.context(tagNumber, [&] { m_der.sequence(writeItems); });
}

}  // namespace

std::optional<DataBuffer> createAuthenticatedAttributes(const SignerFacts& signer,
                                                        const ClsJsonObject& choices, const _clsCades& cades,
                                                        LogBase& log) {
  LogContextExitor context{log, "createAuthenticatedAttributes"};
  return AttributeWriter{signer, choices, cades, log}.write();
}

}  // namespace quorvan
