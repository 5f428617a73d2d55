#include <algorithm>

#include "core/hex.h"
#include "core/log_base.h"
#include "core/numbers.h"
#include "core/string_ops.h"
#include "docmodel/xml/tree_node.h"
#include "pki/asn1/asn_text.h"
#include "pki/asn1/asn_xml.h"
#include "pki/asn1/oid.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

// Items of these types are written as generic elements.
constexpr asnXml::NamedTag inputOnlyElements[] = {{"visible", Tag::VisibleString},
                                                  {"numeric", Tag::NumericString}};

std::optional<AsnTag> typedTagOf(std::string_view name) {
  for (const auto table : {std::span<const asnXml::NamedTag>{asnXml::typedElements}, {inputOnlyElements}}) {
    const auto found = std::ranges::find(table, name, &asnXml::NamedTag::name);
    if (found != table.end()) return found->tag;
  }
  return std::nullopt;
}

DataBuffer hexContent(std::string digits) {
  removeWhitespace(digits);
  return hexDecode(digits);
}

Asn1::Ptr newBits(const TreeNode& element, LogBase& log) {
  const std::optional<std::string_view> count = element.getAttributeValue("n");
  if (!count || parseDecimalInt(*count) < 0) {
    return log.fail(
        "XML is missing the 'n' attribute that specifies the number of bits in an ASN.1 bitstring.");
  }
  return Asn1::newBitString(hexContent(element.getContent()));
}

Asn1::Ptr newTyped(AsnTag tag, const TreeNode& element, LogBase& log) {
  if (tag == Tag::Sequence || tag == Tag::Set) return Asn1::newConstructed(tag);
  if (tag == Tag::Null) return Asn1::newPrimitive(tag, {});
  if (tag == Tag::Boolean) return Asn1::newBoolean(element.getContentInt() != 0);
  if (tag == Tag::BitString) return newBits(element, log);

  const std::string text = element.getContent();
  if (tag == Tag::Integer) return Asn1::newUnsignedInteger(hexContent(text));
  if (tag == Tag::OctetString) return Asn1::newPrimitive(tag, ContentCoding::decodeBase64(text));
  if (tag == Tag::Oid) return Asn1::newOid(text);
  if (tag == Tag::UtcTime) return Asn1::newUtcTime(text);
  if (tag != Tag::RelativeOid) return Asn1::newString(tag, text);

  const std::optional<DataBuffer> arcs = Oid::relativeFromDottedString(text);
  return arcs ? Asn1::newPrimitive(tag, *arcs) : nullptr;
}

Asn1::Ptr newGeneric(const TreeNode& element) {
  const auto* name = std::ranges::find(asnXml::genericElements, element.getTag());
  const auto number = parseNumber<uint32_t>(trimmed(element.getAttributeValue("tag").value_or("0")));
  if (name == std::end(asnXml::genericElements) || !number || *number > maxAsnTagNumber) return nullptr;

  const AsnTag tag{static_cast<TagClass>(name - asnXml::genericElements), *number};
  if (tag == Tag::EndOfContents) return nullptr;
  if (element.getAttributeValue("constructed") == "1") return Asn1::newConstructed(tag);
  return Asn1::newPrimitive(tag, ContentCoding::decodeBase64(element.getContent()));
}

Asn1::Ptr newNode(const TreeNode& element, LogBase& log) {
  const std::optional<AsnTag> tag = typedTagOf(element.getTag());
  return tag ? newTyped(*tag, element, log) : newGeneric(element);
}

// False, with a log line, for a string whose text has a character that its type lacks: leaving it out of the
// string would change the text.
bool textFits(const TreeNode& element, LogBase& log) {
  const std::optional<AsnTag> tag = typedTagOf(element.getTag());
  if (!tag || !isAsnTextTag(*tag) || asnTypeHolds(*tag, element.getContent())) return true;
  return log.fail("The text has a character that the string type lacks.", "type", element.getTag());
}

// False when the elements nest too deeply, or a text does not fit its type.
bool appendParts(Asn1& node, const TreeNode& element, LogBase& log) {
  if (!node.isConstructed()) return true;

  for (const TreeNode* child : element.children()) {
    if (!textFits(*child, log)) return false;
    const Asn1::Ptr part = newNode(*child, log);
    if (!part) continue;
    if (!node.AppendPart(part)) {
      logAsnError(AsnError::TooDeep, log);
      return false;
    }
    if (!appendParts(*part, *child, log)) return false;
  }
  return true;
}

}  // namespace

Asn1::Ptr Der::fromAsnXml(const TreeNode& element, LogBase& log) {
  const Asn1::Ptr root = textFits(element, log) ? newNode(element, log) : nullptr;
  if (root && appendParts(*root, element, log)) return root;
  return log.fail("Failed to convert XML to DER.");
}

std::optional<DataBuffer> Der::xml_to_der(const TreeNode& element, LogBase& log) {
  LogContextExitor context{log, "xml_to_der"};
  const Asn1::Ptr root = fromAsnXml(element, log);
  if (!root) return std::nullopt;
  return root->EncodeToDer();
}

}  // namespace quorvan
