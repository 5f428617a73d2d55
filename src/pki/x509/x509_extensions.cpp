// What a certificate's extensions say. A damaged extension grants nothing.

#include <algorithm>

#include "core/ascii.h"
#include "core/split.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/asn_xml.h"
#include "pki/asn1/oids.h"
#include "pki/x509/x509.h"
#include "pki/x509/x509_oids.h"

namespace quorvan {
namespace {

// The order here is the order of the names that `getExtendedKeyUsage` gives, whatever order the
// certificate lists them in.
constexpr std::pair<std::string_view, std::string_view> purposeNames[] = {
    {oids::serverAuth, "serverAuth"},     {oids::clientAuth, "clientAuth"},
    {oids::codeSigning, "codeSigning"},   {oids::emailProtection, "emailProtection"},
    {oids::timeStamping, "timeStamping"}, {oids::ocspSigning, "OCSPSigning"},
};

// An absent extension reads as one in which every read fails.
AsnReader readerOf(const QuorvanX509& cert, std::string_view oid) {
  return AsnReader{cert.getExtensionDer(oid).value_or(ByteView{})};
}

}  // namespace

std::optional<ByteView> QuorvanX509::getExtensionDer(std::string_view oid) const {
  const auto found = std::ranges::find(m_extensions, oid, &X509Extension::oid);
  if (found == m_extensions.end()) return std::nullopt;
  return found->value;
}

std::optional<std::string> QuorvanX509::getExtensionXml(std::string_view oid, LogBase& log) const {
  const auto der = getExtensionDer(oid);
  return der ? Der::der_to_xml(*der, {}, log) : std::nullopt;
}

ByteView QuorvanX509::getSubjectKeyId() const {
  return readerOf(*this, oids::subjectKeyIdentifier).octets();
}

ByteView QuorvanX509::getAuthorityKeyId() const {
  // Context tag 0 is the key identifier. An extension that names the issuer only by name and
  // serial number gives an empty view, which `isIssuedBy` takes as no objection.
  return readerOf(*this, oids::authorityKeyIdentifier).sequence().octets(Tag::context(0));
}

BasicConstraints QuorvanX509::getBasicConstraints() const {
  AsnReader in = readerOf(*this, oids::basicConstraints).sequence();
  BasicConstraints constraints;
  // DER omits a false `cA`, so a missing boolean means false. Content 01 01 FF 02 01 00 gives a CA
  // with a path length of 0.
  constraints.isCa = in.nextIs(Tag::Boolean) && in.boolean();
  if (!in.atEnd()) constraints.maxPathLength = in.u32();
  // A failed read or leftover data discards everything, including an `isCa` that was read
  // successfully.
  return in.done() ? constraints : BasicConstraints{};
}

// Nothing means that the extension is absent, but a damaged or empty one gives 0, which permits no
// usage. Bits count from the top: 0x80 is digitalSignature, and 0x06 is keyCertSign with cRLSign.
// The ninth bit, decipherOnly, lies in the second byte and is not reported.
std::optional<uint8_t> QuorvanX509::getKeyUsage() const {
  const auto der = getExtensionDer(oids::keyUsage);
  if (!der) return std::nullopt;

  const ByteView bits = AsnReader{*der}.bitString();
  return bits.empty() ? uint8_t{0} : bits[0];
}

// Matches only the OID itself, so anyExtendedKeyUsage does not stand for others here. False means
// either that the purpose is not listed or that there is no extension; `allowsPurpose` has to
// separate the two.
bool QuorvanX509::hasPurpose(std::string_view oid) const {
  // The loop has no other check for errors, so it relies on a failed read leaving the reader at
  // its end.
  for (AsnReader purposes = readerOf(*this, oids::extendedKeyUsage).sequence(); !purposes.atEnd();) {
    if (purposes.oid() == oid) return true;
  }
  return false;
}

bool QuorvanX509::allowsPurpose(std::string_view oid) const {
  if (!getExtensionDer(oids::extendedKeyUsage)) return true;
  return hasPurpose(oid) || hasPurpose(oids::anyExtendedKeyUsage);
}

std::string QuorvanX509::getExtendedKeyUsage() const {
  TextPieces names;
  // Purposes outside the table are passed over, so a certificate that lists only such ones gives
  // an empty string.
  for (const auto& [oid, name] : purposeNames) {
    if (hasPurpose(oid)) names.push_back(name);
  }
  return join(names, ",");
}

bool QuorvanX509::forSecureEmail() const {
  // Stricter than `allowsPurpose`: a certificate without the extension does not qualify. With one,
  // an address in the subject is enough, even if emailProtection is not listed; alternative names
  // are not considered.
  if (!getExtensionDer(oids::extendedKeyUsage)) return false;
  return hasPurpose(oids::emailProtection) ||
         containsChar(subject().getAttributeValue(oids::emailAddress).value_or(""), '@');
}

std::vector<GeneralName> QuorvanX509::getSubjectAltNames() const {
  const auto der = getExtensionDer(oids::subjectAltName);
  return (der ? parseGeneralNames(*der) : std::nullopt).value_or(std::vector<GeneralName>{});
}

// The views point into the certificate's DER, not into the temporary list, so they remain valid
// after the loop but must not outlive the certificate. For IP addresses the "text" is the raw 4 or
// 16 bytes.
std::vector<std::string_view> QuorvanX509::getSubjectAltNames(GeneralName::Type type) const {
  std::vector<std::string_view> values;
  for (const GeneralName& name : getSubjectAltNames()) {
    if (name.type == type && !name.value.empty()) values.push_back(asText(name.value));
  }
  return values;
}

std::string QuorvanX509::getSubjectAlternativeNameXml() const {
  // The test keeps a certificate without the extension, which gives an empty string, apart from
  // one whose list is empty or unreadable.
  return getExtensionDer(oids::subjectAltName) ? sanToXml(getSubjectAltNames()) : "";
}

std::string QuorvanX509::getRfc822Name() const {
  return decodeNameText(asBytes(join(getSubjectAltNames(GeneralName::Type::Email), ",")));
}

std::string QuorvanX509::getEmailAddress() const {
  const std::string address = subject().getAttributeValue(oids::emailAddress).value_or("");
  return address.empty() ? getRfc822Name() : address;
}

std::optional<std::string> QuorvanX509::getOcspUrl(LogBase& log) const {
  const auto der = getExtensionDer(oids::authorityInfoAccess);
  if (!der) {
    log.logInfo("No AuthorityAccessInfo (OCSP) extension.");
    return std::nullopt;
  }

  for (AsnReader list = AsnReader{*der}.sequence(); !list.atEnd();) {
    AsnReader access = list.sequence();
    // Leaving an entry half read is harmless: `access` covers that entry alone, and `list` has
    // already moved past it.
    if (access.oid() != oids::ocspAccessMethod) continue;
    const GeneralName location = GeneralName::read(access);
    // The location counts only if its entry was read without error; one that is not a URI lets the
    // search go on to the next entry.
    if (access.ok() && location.type == GeneralName::Type::Uri) return decodeNameText(location.value);
  }
  return log.fail("No OCSP OID.", "AuthorityAccessInfo", Der::der_to_xml(*der, {}, log).value_or(""));
}

std::optional<std::string> QuorvanX509::getCrlDistributionPoint(LogBase& log) const {
  const auto der = getExtensionDer(oids::crlDistributionPoints);
  if (!der) {
    log.logInfo("No CRL Distribution Points extension.");
    return std::nullopt;
  }

  // Descends through the list, its first distribution point, the point's name (tag 0) and the full
  // name (tag 0). Later points are not looked at. If the first has no full name, the loop finds
  // nothing and the result is empty.
  for (AsnReader fullName = AsnReader{*der}.sequence().sequence().context(0).context(0); !fullName.atEnd();) {
    const GeneralName name = GeneralName::read(fullName);
    if (fullName.ok() && name.type == GeneralName::Type::Uri) return decodeNameText(name.value);
  }
  return std::nullopt;
}

}  // namespace quorvan
