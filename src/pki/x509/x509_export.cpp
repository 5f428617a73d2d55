// A certificate in other forms.

#include "core/json_escape.h"
#include "files/time/date_parser.h"
#include "pki/asn1/asn_xml.h"
#include "pki/asn1/der_writer.h"
#include "pki/asn1/pem_coder.h"
#include "pki/keys/public_key.h"
#include "pki/x509/x509.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

std::string localIsoTime(int64_t unixTime) {
  return _qvDateParser::generateDateIso8601(QuorvanSysTime::fromUnixTime(unixTime), true);
}

}  // namespace

std::string QuorvanX509::toPem() const {
  return PemCoder::derToPem("CERTIFICATE", m_der);
}

std::string QuorvanX509::getEncodedBase64() const {
  return PemCoder::base64Lines(m_der);
}

std::string QuorvanX509::getX509PkiPathV1() const {
  DerWriter path;
  // A PkiPath is a SEQUENCE of certificates, and here it holds just this one. The DER is already a
  // complete element, so it goes in unchanged.
  path.sequence([&] { path.raw(m_der); });
  return ContentCoding::encodeBase64(path.bytes());
}

std::optional<std::string> QuorvanX509::getXml(LogBase& log) const {
  return Der::der_to_xml(m_der, {}, log);
}

// The first member has no leading comma and the later ones bring their own, so a caller that has
// already written members must add a comma first. `expired` depends on the clock at the time of
// the call.
void QuorvanX509::cert_appendDescriptiveJson(std::string& json) const {
  appendJsonStringMember(json, false, "serial", getSerialNumber());
  appendJsonStringMember(json, true, "validFrom", localIsoTime(m_validFrom));
  appendJsonStringMember(json, true, "validTo", localIsoTime(m_validTo));
  json.append(R"(,"expired":)").append(isExpired() ? "true" : "false");
  json.append(R"(,"subject": {)").append(subject().toJsonMembers());
  json.append(R"(}, "issuer": {)").append(issuer().toJsonMembers()).append("}");

  // Despite its name, `san` holds only the e-mail alternative names, and is left out when there
  // are none.
  if (const std::string addresses = getRfc822Name(); !addresses.empty()) {
    appendJsonStringMember(json, true, "san", addresses);
  }

  // A key that cannot be loaded is no error here: the two key members are left out and nothing is
  // logged. The size is written as a string, such as "2048".
  LogNull quiet;
  if (const auto key = getCertPublicKey(quiet)) {
    appendJsonStringMember(json, true, "keyType", key->keyTypeName());
    appendJsonStringMember(json, true, "keySize", std::to_string(key->getBitLength()));
  }
}

}  // namespace quorvan
