// The "Key Attributes" lines of OpenSSL's PEM output. The only attribute that they name is the key usage.

#include "core/hex.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/der_writer.h"
#include "pki/asn1/oids.h"
#include "pki/keys/public_key.h"

namespace quorvan {
namespace {

constexpr std::string_view heading = "Key Attributes";
constexpr std::string_view keyUsageName = "X509v3 Key Usage";

// Appends one attribute to `der`: a SEQUENCE of the OID and a SET with the value. An unknown name
// is logged and left out, without failing the load.
void writeAttribute(DerWriter& der, std::string_view name, std::string_view value, LogBase& log) {
  if (name != keyUsageName) {
    log.logError("Unrecognized PEM key attribute");
    log.logData("keyAttrName", name);
    return;
  }

  const DataBuffer usage = hexDecode(value);
  // Only hex that decodes to a single byte, such as `80`, is taken; other values are dropped
  // without a message.
  if (!isHexString(value) || usage.size() != 1) return;
  der.sequence([&] { der.oid(oids::keyUsage).set([&] { der.bitString(usage); }); });
}

}  // namespace

void _qvPublicKey::setKeyAttributes(std::string_view preamble, LogBase& log) {
  const std::optional<TextHalves> block = separateAt(preamble, heading, Case::Ignore);

  // "Key Attributes: <No Attributes>" has more on its line.
  if (!block || !isWhitespaceOnly(firstLine(block->after))) return;

  DerWriter der;
  for (const std::string_view line : splitLines(block->after)) {
    // These lines begin the certificate details, whose colons must not be read as attributes.
    if (beginsWithIgnoreCase(line, "subject=") || beginsWithIgnoreCase(line, "issuer=")) break;
    if (const auto field = separateAt(line, ":"))
      writeAttribute(der, trimmed(field->before), trimmed(field->after), log);
  }
  // With no usable attribute found, `m_attributes` keeps what it had.
  if (!der.bytes().empty()) m_attributes = der.take();
}

std::string _qvPublicKey::exportKeyAttributes() const {
  if (m_attributes.empty() || isEd25519()) return {};

  std::string lines = std::string{heading} + "\r\n";
  // `m_attributes` is a plain run of SEQUENCEs without an outer wrapper, so it is read item by
  // item to the end.
  for (AsnReader attributes{m_attributes}; !attributes.atEnd();) {
    AsnReader attribute = attributes.sequence();
    if (attribute.oid() != oids::keyUsage) continue;

    const ByteView usage = attribute.set().bitString();
    // A malformed usage is left out, while the heading stays.
    if (attribute.ok())
      lines.append("    ").append(keyUsageName).append(": ").append(toHex(usage)).append("\r\n");
  }
  return lines;
}

}  // namespace quorvan
