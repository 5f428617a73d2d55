#include <algorithm>

#include "core/hex.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "core/xml_text.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/asn_text.h"
#include "pki/asn1/asn_xml.h"
#include "pki/asn1/oid.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

constexpr size_t octetsLineLength = 512;
constexpr size_t genericLineLength = 80;

std::string base64Lines(ByteView bytes, size_t lineLength) {
  return std::string{trimmedRight(ContentCoding::encodeBase64Mime(bytes, lineLength))};
}

// A NUL would end the text for many readers, which lets a certificate shorten a name.
std::string escapedText(std::string text) {
  replaceAllOccurrences(text, std::string_view{"\0", 1}, "\xEF\xBF\xBD");
  std::string escaped;
  appendXmlSpecialEscaped(escaped, text);
  return escaped;
}

// The content of the element of a primitive item, other than a NULL, a BIT STRING or a string type.
std::string valueText(const AsnItem& item, AsnReader& in) {
  const AsnTag tag = item.tag;
  if (tag == Tag::Integer) return item.content.empty() ? "00" : toHex(item.content);

  if (tag == Tag::Boolean) return in.nested(item.encoding).boolean() ? "1" : "0";

  if (tag == Tag::Oid || tag == Tag::RelativeOid) {
    const auto dotted =
        tag == Tag::Oid ? Oid::toDottedString(item.content) : Oid::relativeToDottedString(item.content);
    if (!dotted) in.fail(AsnError::BadOid);
    return dotted.value_or("");
  }

  const auto text = decodeAsnText(tag, item.content);
  if (!text) in.fail(AsnError::BadText);
  return escapedText(text.value_or(""));
}

class XmlWriter {
public:
  std::string take() { return std::move(m_xml); }

  // Writes nothing for an item that is damaged.
  void writeItem(AsnReader& in);

private:
  void writeElement(std::string_view name, std::string_view attributes, std::string_view content);
  void writeParent(std::string_view name, std::string_view attributes, AsnReader parts);
  void writeGeneric(const AsnItem& item, AsnReader& in);
  void writeBits(const AsnItem& item, AsnReader& in);
  void writeOctets(AsnReader& in);

  std::string m_xml;
};

void XmlWriter::writeItem(AsnReader& in) {
  if (in.nextIs(Tag::OctetString)) return writeOctets(in);

  const AsnItem item = in.item();
  if (!in.ok()) return;

  const auto* typed = std::ranges::find(asnXml::typedElements, item.tag, &asnXml::NamedTag::tag);
  const bool hasParts = item.tag == Tag::Sequence || item.tag == Tag::Set;
  if (typed == std::end(asnXml::typedElements) || hasParts != item.constructed) return writeGeneric(item, in);
  if (hasParts) return writeParent(typed->name, {}, in.enter(item));
  if (item.tag == Tag::BitString) return writeBits(item, in);

  if (item.tag == Tag::Null) {
    m_xml += "<null />";
  } else if (isAsnTextTag(item.tag)) {
    // Bytes that are not text of their type, text with a character that the type lacks, and a NUL, which XML
    // cannot carry, keep the generic form, in which they come back as they were.
    const auto text = decodeAsnText(item.tag, item.content);
    if (!text || !asnTypeHolds(item.tag, *text) || text->find('\0') != std::string::npos)
      return writeGeneric(item, in);
    writeElement(typed->name, {}, escapedText(*text));
  } else if (item.tag == Tag::Integer && (item.content.empty() || (item.content.front() & 0x80) != 0)) {
    // The reader takes an `int` as a magnitude, so a negative INTEGER, or one without content, keeps the
    // generic form, in which it comes back as it was.
    writeGeneric(item, in);
  } else if (item.tag == Tag::UtcTime && !asnXml::readsAsUtcTime(asText(item.content))) {
    // The reader takes only a time, and an empty element for the time of the load.
    writeGeneric(item, in);
  } else if (const std::string text = valueText(item, in); in.ok()) {
    writeElement(typed->name, {}, text);
  }
}

void XmlWriter::writeElement(std::string_view name, std::string_view attributes, std::string_view content) {
  m_xml.append("<")
      .append(name)
      .append(attributes)
      .append(">")
      .append(content)
      .append("</")
      .append(name)
      .append(">");
}

void XmlWriter::writeParent(std::string_view name, std::string_view attributes, AsnReader parts) {
  m_xml.append("<").append(name).append(attributes).append(">");
  while (!parts.atEnd()) writeItem(parts);
  m_xml.append("</").append(name).append(">");
}

void XmlWriter::writeGeneric(const AsnItem& item, AsnReader& in) {
  const std::string_view name = asnXml::genericElements[static_cast<size_t>(item.tag.tagClass)];
  const std::string attributes =
      " tag=\"" + std::to_string(item.tag.number) + "\" constructed=\"" + (item.constructed ? "1\"" : "0\"");

  if (item.constructed) {
    writeParent(name, attributes, in.enter(item));
  } else if (item.content.empty()) {
    m_xml.append("<").append(name).append(attributes).append(" />");
  } else {
    writeElement(name, attributes, base64Lines(item.content, genericLineLength) + "\r\n");
  }
}

void XmlWriter::writeBits(const AsnItem& item, AsnReader& in) {
  DataBuffer bits{in.nested(item.encoding).bitString()};
  if (!in.ok()) return;

  if (bits.empty()) {
    m_xml += "<bits n=\"0\" />";
    return;
  }

  const uint8_t unusedBits = item.content.front();
  bits[bits.size() - 1] &= 0xFF << unusedBits;
  writeElement("bits", " n=\"" + std::to_string(8 * bits.size() - unusedBits) + '"', toHex(bits));
}

void XmlWriter::writeOctets(AsnReader& in) {
  DataBuffer octets = in.joinedOctets();
  octets.setSecure();
  if (in.ok()) writeElement("octets", {}, base64Lines(octets, octetsLineLength));
}

}  // namespace

std::optional<std::string> Der::der_to_xml(ByteView der, XmlOptions options, LogBase& log) {
  LogContextExitor context{log, "der_to_xml"};
  if (der.empty()) return log.fail("Failed to decode DER -- number of bytes in DER is zero.");

  AsnReader in{der};
  const bool needsWrapper = !options.firstOnly && in.countItems() > 1;
  XmlWriter writer;
  do {
    writer.writeItem(in);
  } while (!options.firstOnly && !in.atEnd());
  if (!in.check(log) && options.strict) return std::nullopt;

  std::string xml = writer.take();
  if (xml.empty()) return log.fail("DER contains no ASN.1 nodes.");
  return needsWrapper ? "<sequence>" + xml + "</sequence>" : xml;
}

}  // namespace quorvan
