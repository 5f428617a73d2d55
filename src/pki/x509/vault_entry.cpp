/*
 * Writes a certificate as a `cert` element and turns such an element back into a certificate.
 * Writing goes from the parsed fields to readable child elements, and then packs the whole DER
 * with raw deflate and Base64. Reading undoes only that packing and parses the DER afresh, so a
 * change to the readable fields has no effect on the certificate that comes back.
 */
#include "pki/x509/vault_entry.h"

#include "compress/deflate/deflate.h"
#include "core/ascii.h"
#include "docmodel/xml/xml_parser.h"
#include "files/time/sys_time.h"
#include "pki/asn1/asn_xml.h"
#include "pki/x509/x509_oids.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

// 16 << 20 is 16,777,216 bytes. It bounds the inflated size, since a short deflate stream can
// expand to about a thousand times its length.
constexpr size_t maxCertificateSize = 16 << 20;

void appendUnlessEmpty(TreeNode& parent, std::string_view tag, std::string_view text) {
  if (!text.empty()) parent.appendNewChild(tag, text);
}

// Writes an empty element for a part that the name lacks, unlike `appendUnlessEmpty`. The OID is
// dereferenced unchecked, so a part added to this list must be a short name that `oidOfShortName`
// knows.
void appendName(TreeNode& element, std::string_view serial, const DistinguishedName& name) {
  element.appendNewChild("Serial", serial);
  for (const std::string_view part : {"CN", "O", "OU", "C", "S", "L"}) {
    element.appendNewChild(part,
                           name.getAttributeValue(*DistinguishedName::oidOfShortName(part)).value_or(""));
  }
}

void x509ToXmlInfo(TreeNode& element, const QuorvanX509& cert, LogBase& log) {
  appendName(element.appendNewChild("subject"), cert.getSerialNumber(), cert.subject());
  // A certificate does not state its issuer's own certificate number, so this is the serialNumber
  // attribute of the issuer's name, often empty. For the subject above it is the certificate's
  // serial number.
  appendName(element.appendNewChild("issuer"),
             cert.issuer().getAttributeValue(oids::serialNumber).value_or(""), cert.issuer());
  appendUnlessEmpty(element, "subjectKeyIdentifier", ContentCoding::encodeBase64(cert.getSubjectKeyId()));

  TreeNode& publicKey = element.appendNewChild("publicKey");
  publicKey.appendNewChild("alg", cert.getPublicKeyAlgOid());
  // If the key information cannot be shown as XML, `publicKey` keeps just its `alg` child.
  if (const auto spki = Der::der_to_xml(cert.getSpkiDer(), {}, log)) {
    publicKey.insertChildTree(TreeNode::endIndex, *parseXml(*spki));
  }

  TreeNode& signature = element.appendNewChild("signature");
  signature.appendNewChild("algOid", cert.getSignatureAlgOid());
  signature.appendNewChild("sigBase64", ContentCoding::encodeBase64(cert.getSignatureValue()));

  element.appendNewChild("validFromUTC", QuorvanSysTime::fromUnixTime(cert.getValidFrom()).getRfc822String());
  element.appendNewChild("validToUTC", QuorvanSysTime::fromUnixTime(cert.getValidTo()).getRfc822String());
  element.appendNewChild("certVersion", cert.getVersion() == 0 ? "" : std::to_string(cert.getVersion()));
  appendUnlessEmpty(element, "rfc822Name", cert.getRfc822Name());
}

}  // namespace

TreeNode& appendVaultEntry(TreeNode& parent, const QuorvanX509& cert, LogBase& log) {
  TreeNode& element = parent.appendNewChild("cert");
  element.appendNewChild("subjectDN", cert.subject().toValuesString());
  element.appendNewChild("issuerDN", cert.issuer().toValuesString());
  appendUnlessEmpty(element, "email", toLowerAscii(cert.getEmailAddress()));
  x509ToXmlInfo(element, cert, log);
  // Raw framing has no header or checksum to tell it by, so `readVaultEntry` must name the same
  // framing.
  element.appendNewChild("compressedDer",
                         ContentCoding::encodeBase64Mime(deflateBytes(cert.getDer(), Framing::Raw)));
  return element;
}

// A missing element or a failed inflation is logged and gives a null reference.
Ref<Certificate> readVaultEntry(const TreeNode& element, LogBase& log) {
  const TreeNode* compressed = element.getChildWithTag("compressedDer");
  if (!compressed) return log.fail("Certificate XML did not contain compressed DER.");

  const auto der = inflateBytes(ContentCoding::decodeBase64(compressed->getContent()), Framing::Raw,
                                maxCertificateSize, log);
  if (!der) return log.fail("Failed to extract cert DER from XML.");
  return Certificate::createFromDer(*der, log);
}

}  // namespace quorvan
