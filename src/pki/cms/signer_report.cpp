// What `LastJsonData` says of a signer and its attributes.
#include <algorithm>

#include "core/hex.h"
#include "crypto/hash/hash.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/asn_text.h"
#include "pki/cms/cms_oids.h"
#include "pki/cms/json_report.h"
#include "pki/cms/signer_info.h"

namespace quorvan {
namespace {

struct NamedOid {
  std::string_view oid;
  std::string_view name;
};

constexpr NamedOid attributeNames[] = {
    {oids::contentType, "contentType"},
    {oids::messageDigest, "messageDigest"},
    {oids::signingTime, "signingTime"},
    {oids::signaturePolicy, "policyId"},
    {oids::signingCertificateV2, "signingCertificateV2"},
    {oids::signingCertificate, "signingCertificate"},
    {oids::timestampToken, "timestampToken"},
    {oids::contentHint, "contentHint"},
    {"1.2.840.113549.1.9.2", "unstructuredName"},
    {"1.2.840.113549.1.9.6", "counterSignature"},
    {"1.2.840.113549.1.9.20", "friendlyName"},
    {"1.2.840.113549.1.9.16.2.7", "contentIdentifier"},
    {"1.2.840.113549.1.9.16.2.10", "contentReference"},
    {"1.2.840.113549.1.9.16.2.16", "commitmentType"},
    {"1.2.840.113549.1.9.16.2.17", "signerLocation"},
    {"1.2.840.113549.1.9.16.2.18", "signerAttr"},
    {"1.2.840.113549.1.9.16.2.19", "otherSigCert"},
    {"1.2.840.113549.1.9.16.2.20", "contentTimeStamp"},
    {"1.2.840.113549.1.9.16.2.21", "certificateRefs"},
    {"1.2.840.113549.1.9.16.2.22", "revocationRefs"},
    {"1.2.840.113549.1.9.16.2.23", "certValues"},
    {"1.2.840.113549.1.9.16.2.24", "revocationValues"},
    {"1.2.840.113549.1.9.16.2.25", "escTimeStamp"},
    {"1.2.840.113549.1.9.16.2.26", "certCRLTimestamp"},
    {"1.2.840.113549.1.9.16.2.27", "archiveTimeStamp"},
    {"1.2.840.113549.1.9.16.2.48", "archiveTimestampV2"},
    {"0.4.0.1733.2.1", "mimeType"},
    {"0.4.0.1733.2.4", "archiveTimestampV3"},
    {"1.3.6.1.4.1.311.88.2.2", "capicomDocumentDescription"},
    {"2.5.4.5", "serialNumber"},
    {"2.5.4.36", "userCertificate"},
};

constexpr NamedOid signingAlgNames[] = {
    {oids::rsassaPss, "RSASSA-PSS"},
    {oids::rsaEncryption, "RSA-PKCSV-1_5"},
    {oids::sha256WithRsaEncryption, "RSA-SHA256-PKCSV-1_5"},
    {"1.3.14.3.2.29", " SHA1 with RSA signature"},
};

// Values of these types are reported as text, under the names that the XML form of ASN.1 gives them.
struct TextMember {
  AsnTag tag;
  std::string_view name;
};

constexpr TextMember textMembers[] = {
    {Tag::Ia5String, "value"}, {Tag::Utf8String, "utf8"}, {Tag::PrintableString, "printable"},
    {Tag::T61String, "t61"},   {Tag::UtcTime, "utctime"},
};

std::string_view nameOf(std::span<const NamedOid> names, std::string_view oid) {
  const auto found = std::ranges::find(names, oid, &NamedOid::oid);
  return found == names.end() ? std::string_view{} : found->name;
}

std::string oidOf(const AsnItem& value) {
  return AsnReader{value.encoding}.oid();
}

std::string textOf(const AsnItem& value) {
  return decodeAsnText(value.tag, value.content).value_or("");
}

void reportContentHint(AsnReader hint, const JsonReport& report) {
  if (hint.nextIs(Tag::Utf8String)) report.setText("text", hint.text());
  report.setText("oid", hint.oid());
}

void reportPolicy(AsnReader policy, const JsonReport& report) {
  report.setText("id", policy.oid());

  AsnReader hash = policy.sequence();
  const std::string hashOid = hash.sequence().oid();
  const HashId hashId = _qvHash::hashIdFromOid(hashOid);
  report.setText("hashAlg", hashId == HashId::Unknown ? hashOid : _qvHash::hashNameNoDash(hashId));
  report.setBase64("hash", hash.octets());

  AsnReader qualifier = policy.sequence().sequence();
  if (qualifier.oid() == oids::policyUriQualifier) report.setText("uri", qualifier.text());
}

void processAuthAttr(std::string_view oid, const AsnItem& value, const JsonReport& report) {
  if (oid == oids::signingTime && value.tag == Tag::UtcTime) report.setText("utctime", textOf(value));
  if (oid == oids::contentType) report.setText("oid", oidOf(value));
  if (oid == oids::messageDigest) report.setBase64("digest", value.content);
  if (value.tag != Tag::Sequence) return;

  if (oid == oids::contentHint) reportContentHint(AsnReader::inside(value), report);
  if (oid == oids::signaturePolicy) reportPolicy(AsnReader::inside(value), report);
  report.setBase64("der", value.encoding);
}

void processUnauthAttr(std::string_view /*oid*/, const AsnItem& value, const JsonReport& report) {
  const auto* text = std::ranges::find(textMembers, value.tag, &TextMember::tag);
  if (text != std::end(textMembers)) return report.setText(text->name, textOf(value));

  if (value.tag == Tag::Sequence) return report.setBase64("der", value.encoding);
  if (value.tag == Tag::Integer) return report.setText("int", toHex(value.content));
  if (value.tag == Tag::Oid) return report.setText("oid", oidOf(value));
  if (value.tag == Tag::OctetString) return report.setBase64("octets", value.content);
  report.setBase64(value.tag.tagClass == TagClass::Universal ? "universal" : "contextSpecific",
                   value.content);
}

void processCmsSignerAttributes(const std::vector<CmsAttribute>& attributes,
                                decltype(processAuthAttr) process, const JsonReport& report) {
  for (const CmsAttribute& attribute : attributes) {
    const JsonReport entry = report.memberNamedByOid(attribute.oid);
    entry.setText("name", nameOf(attributeNames, attribute.oid));
    if (!attribute.values.empty()) process(attribute.oid, attribute.values.front(), entry);
  }
}

void reportCertificate(const SignerInfo& signer, const JsonReport& report) {
  const std::string issuerCN = signer.sid.issuerCN();
  report.setBase64("subjectKeyIdentifier", signer.sid.subjectKeyId);
  report.setText("serialNumber", toHex(signer.sid.serial));
  report.setText("issuerCN", issuerCN);
  if (issuerCN.empty()) report.setText("issuerDN", signer.sid.issuer.toDnString());

  report.setText("digestAlgOid", signer.digestAlgOid);
  if (const HashId hash = signer.contentHash(); hash != HashId::Unknown)
    report.setText("digestAlgName", _qvHash::hashNameNoDash(hash));
}

void reportPss(const AlgorithmIdentifier& pss, const JsonReport& report) {
  report.setText("hashAlg", _qvHash::getHashOid(pss.m_hashAlg));
  report.setText("maskGenAlg", oids::mgf1);
  report.setText("maskGenHashAlg", _qvHash::getHashOid(pss.m_mgfHashAlg));
  report.setInt("saltLen", static_cast<int>(pss.m_pssSaltLength));
}

}  // namespace

void SignerInfo::addToLastJson(const JsonReport& report) const {
  const auto firstValue = [&](std::string_view oid) {
    const std::vector<AsnItem> values = signedValues(oid);
    return values.empty() ? AsnItem{} : values.front();
  };

  reportCertificate(*this, report.member("cert"));
  report.setText("contentType", oidOf(firstValue(oids::contentType)));
  report.setText("signingTime", textOf(firstValue(oids::signingTime)));
  report.setBase64("messageDigest", firstValue(oids::messageDigest).content);
  report.setText("signingAlgOid", signatureAlg.m_oid);
  report.setText("signingAlgName", nameOf(signingAlgNames, signatureAlg.m_oid));
  if (isPss()) reportPss(signatureAlg, report.member("pss"));

  processCmsSignerAttributes(signedAttrs, processAuthAttr, report.member("authAttr"));
  processCmsSignerAttributes(unsignedAttrs, processUnauthAttr, report.member("unauthAttr"));
}

}  // namespace quorvan
