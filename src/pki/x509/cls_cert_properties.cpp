// `Cert`: the fields of the certificate.

#include "basics/cls_date_time.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/asn_text.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/x509_oids.h"
#include "runtime/method_frame.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

QuorvanSysTime validityBound(ClsCert& object, std::string_view member,
                             int64_t (QuorvanX509::*bound)() const) {
  MethodFrame call{object, member};
  if (const auto cert = object.getCertificate())
    return QuorvanSysTime::fromUnixTime(std::invoke(bound, *cert));

  call.log().logError("No certificate, returning current date/time.");
  return QuorvanSysTime::getCurrentGmt();
}

auto listsPurpose(std::string_view oid) {
  return [oid](const Certificate& cert) { return cert.hasPurpose(oid); };
}

}  // namespace

// What `read` makes of the certificate, or without one its zero.
template <class Read>
auto ClsCert::property(std::string_view name, Read read) {
  LightFrame call{*this, name};
  using Value = std::invoke_result_t<Read, const Certificate&>;
  return requireCertificate(call.log()) ? std::invoke(read, *m_cert) : Value{};
}

std::optional<XString> ClsCert::namePart(std::string_view name, bool ofIssuer, std::string_view part) {
  LightFrame call{*this, name};
  if (!requireCertificate(call.log())) return XString{};
  const DistinguishedName& dn = ofIssuer ? m_cert->issuer() : m_cert->subject();
  const auto* attribute = dn.firstAttribute(DistinguishedName::oidOfShortName(part).value_or(part));
  if (attribute && attribute->isUnreadText) {
    const AsnTag tag = AsnReader{asBytes(attribute->encoding)}.item().tag;
    return call.log().fail("The value is not text of its string type.", "type", asnTextTypeName(tag));
  }
  return attribute ? XString{attribute->text} : XString{};
}

XString ClsCert::get_AuthorityKeyId() {
  return property("AuthorityKeyId", [](const Certificate& cert) {
    return ContentCoding::encodeBase64(cert.getAuthorityKeyId());
  });
}

XString ClsCert::get_SubjectKeyId() {
  return property("SubjectKeyId", [](const Certificate& cert) {
    return ContentCoding::encodeBase64(cert.getSubjectKeyId());
  });
}

int ClsCert::get_IntendedKeyUsage() {
  return property("IntendedKeyUsage", &Certificate::getKeyUsage).value_or(0);
}

XString ClsCert::get_OcspUrl() {
  return property("OcspUrl", [&](const Certificate& cert) { return cert.getOcspUrl(getLog()).value_or(""); });
}

int ClsCert::get_CertVersion() {
  return property("CertVersion", &Certificate::getVersion);
}

bool ClsCert::get_Expired() {
  return property("Expired", &Certificate::isExpired);
}

XString ClsCert::get_ExtendedKeyUsage() {
  return property("ExtendedKeyUsage", &Certificate::getExtendedKeyUsage);
}

bool ClsCert::get_ForClientAuthentication() {
  return property("ForClientAuthentication", listsPurpose(oids::clientAuth));
}

bool ClsCert::get_ForCodeSigning() {
  return property("ForCodeSigning", listsPurpose(oids::codeSigning));
}

bool ClsCert::get_ForSecureEmail() {
  return property("ForSecureEmail", &Certificate::forSecureEmail);
}

bool ClsCert::get_ForServerAuthentication() {
  return property("ForServerAuthentication", listsPurpose(oids::serverAuth));
}

bool ClsCert::get_ForTimeStamping() {
  return property("ForTimeStamping", listsPurpose(oids::timeStamping));
}

bool ClsCert::get_IsRoot() {
  return property("IsRoot", &Certificate::isIssuerSelf);
}

XString ClsCert::get_IssuerDN() {
  return property("IssuerDN", &Certificate::getIssuerDN);
}

XString ClsCert::get_Rfc822Name() {
  return property("Rfc822Name", &Certificate::getRfc822Name);
}

bool ClsCert::get_SelfSigned() {
  return property("SelfSigned", &Certificate::isIssuerSelf);
}

XString ClsCert::get_SerialDecimal() {
  return property("SerialDecimal", &Certificate::getSerialDecimal);
}

XString ClsCert::get_SerialNumber() {
  return property("SerialNumber", &Certificate::getSerialNumber);
}

XString ClsCert::get_Sha1Thumbprint() {
  return property("Sha1Thumbprint", &Certificate::getSha1ThumbprintHex);
}

XString ClsCert::get_SubjectAlternativeName() {
  return property("SubjectAlternativeName", &Certificate::getSubjectAlternativeNameXml);
}

XString ClsCert::get_SubjectDN() {
  return property("SubjectDN", &Certificate::getSubjectDN);
}

XString ClsCert::get_ValidFromStr() {
  return validityBound(*this, "get_ValidFrom", &QuorvanX509::getValidFrom).getRfc822String();
}

XString ClsCert::get_ValidToStr() {
  return validityBound(*this, "ValidTo", &QuorvanX509::getValidTo).getRfc822String();
}

Ref<ClsDateTime> ClsCert::GetValidFromDt() {
  return makeRef<ClsDateTime>(validityBound(*this, "GetValidFromDt", &QuorvanX509::getValidFrom));
}

Ref<ClsDateTime> ClsCert::GetValidToDt() {
  return makeRef<ClsDateTime>(validityBound(*this, "GetValidToDt", &QuorvanX509::getValidTo));
}

std::optional<XString> ClsCert::GetExtensionAsXml(const XString& oid) {
  MethodFrame call{*this, "GetExtensionAsXml"};
  call.log().logData("oid", oid);
  if (!requireCertificate(call.log())) return call.fail();
  return call.finish(m_cert->getExtensionXml(oid, call.log()));
}

std::optional<XString> ClsCert::GetSubjectPart(const XString& part) {
  MethodFrame call{*this, "GetSubjectPart"};
  if (!requireCertificate(call.log())) return std::nullopt;
  return m_cert->getSubjectPart(part, call.log());
}

}  // namespace quorvan
