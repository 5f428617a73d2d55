#include <algorithm>

#include "core/hex.h"
#include "core/log_base.h"
#include "core/numbers.h"
#include "core/string_ops.h"
#include "docmodel/xml/tree_node.h"
#include "pki/asn1/asn_text.h"
#include "pki/asn1/asn_time.h"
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

// What an element gives: a node; a null node for an element that the form does not know, an `int` with no
// digits or a `bits` without its count, which its parent leaves out; or nothing, logged, for a value that
// cannot be read as its type, which fails the whole document rather than load as another value.
using Reading = std::optional<Asn1::Ptr>;

Reading unreadable(std::string_view element, LogBase& log) {
  log.logError("The content of the element cannot be read as its type.");
  log.logData("element", element);
  return std::nullopt;
}

std::optional<DataBuffer> hexContent(std::string digits) {
  removeWhitespace(digits);
  DataBuffer bytes;
  if (!hexDecodeToDb(digits, bytes)) return std::nullopt;
  return bytes;
}

// Characters outside the Base64 alphabet, line breaks among them, are skipped. What is left must decode
// whole: a lone last symbol, or padding before the end, would lose bytes.
std::optional<DataBuffer> base64Content(std::string_view text) {
  std::string symbols;
  symbols.reserve(text.size());
  for (const char c : text) {
    if (isAlnum(c) || c == '+' || c == '/' || c == '=') symbols += c;
  }
  const size_t padding = symbols.size() - std::min(symbols.find('='), symbols.size());
  const size_t data = symbols.size() - padding;
  const bool padded = padding > 0;
  if (symbols.find_first_not_of('=', data) != std::string::npos || padding > 2 || data % 4 == 1 ||
      (padded && symbols.size() % 4 != 0)) {
    return std::nullopt;
  }
  return ContentCoding::decodeBase64(symbols);
}

// A decimal integer, its sign included; true when it is not zero.
std::optional<bool> booleanContent(std::string_view text) {
  text = trimmed(text);
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.empty() || !consistsOf(text, isDigit)) return std::nullopt;
  return text.find_first_not_of('0') != std::string_view::npos;
}

Reading newBits(const TreeNode& element, LogBase& log) {
  const std::optional<std::string_view> count = element.getAttributeValue("n");
  if (!count || parseDecimalInt(*count) < 0) {
    log.logError("XML is missing the 'n' attribute that specifies the number of bits in an ASN.1 bitstring.");
    return nullptr;
  }
  const std::optional<DataBuffer> bits = hexContent(element.getContent());
  if (!bits) return unreadable(element.getTag(), log);
  return Asn1::newBitString(*bits);
}

Reading newTyped(AsnTag tag, const TreeNode& element, LogBase& log) {
  if (tag == Tag::Sequence || tag == Tag::Set) return Asn1::newConstructed(tag);
  if (tag == Tag::Null) return Asn1::newPrimitive(tag, {});
  if (tag == Tag::BitString) return newBits(element, log);

  const std::string text = element.getContent();
  if (tag == Tag::Boolean) {
    const std::optional<bool> value = booleanContent(text);
    if (!value) return unreadable(element.getTag(), log);
    return Asn1::newBoolean(*value);
  }
  if (tag == Tag::Integer) {
    const std::optional<DataBuffer> magnitude = hexContent(text);
    if (!magnitude) return unreadable(element.getTag(), log);
    return Asn1::newUnsignedInteger(*magnitude);
  }
  if (tag == Tag::OctetString) {
    const std::optional<DataBuffer> octets = base64Content(text);
    if (!octets) return unreadable(element.getTag(), log);
    return Asn1::newPrimitive(tag, *octets);
  }
  if (tag == Tag::UtcTime) {
    // An empty element stands for the time of the load.
    if (!text.empty() && !asnXml::readsAsUtcTime(text)) return unreadable(element.getTag(), log);
    return Asn1::newUtcTime(text);
  }
  if (tag == Tag::Oid || tag == Tag::RelativeOid) {
    const std::optional<DataBuffer> arcs =
        tag == Tag::Oid ? Oid::fromDottedString(text) : Oid::relativeFromDottedString(text);
    if (!arcs) return unreadable(element.getTag(), log);
    return Asn1::newPrimitive(tag, *arcs);
  }
  return Asn1::newString(tag, text);
}

Reading newGeneric(const TreeNode& element, LogBase& log) {
  const auto* name = std::ranges::find(asnXml::genericElements, element.getTag());
  if (name == std::end(asnXml::genericElements)) return nullptr;

  const auto number = parseNumber<uint32_t>(trimmed(element.getAttributeValue("tag").value_or("0")));
  const AsnTag tag{static_cast<TagClass>(name - asnXml::genericElements), number.value_or(0)};
  if (!number || *number > maxAsnTagNumber || tag == Tag::EndOfContents) {
    log.logError("The tag number of the element is not one that an item can have.");
    log.logData("element", element.getTag());
    return std::nullopt;
  }
  if (element.getAttributeValue("constructed") == "1") return Asn1::newConstructed(tag);

  const std::optional<DataBuffer> content = base64Content(element.getContent());
  if (!content) return unreadable(element.getTag(), log);
  return Asn1::newPrimitive(tag, *content);
}

Reading newNode(const TreeNode& element, LogBase& log) {
  const std::optional<AsnTag> tag = typedTagOf(element.getTag());
  return tag ? newTyped(*tag, element, log) : newGeneric(element, log);
}

// False, with a log line, for a string whose text has a character that its type lacks: leaving it out of the
// string would change the text.
bool textFits(const TreeNode& element, LogBase& log) {
  const std::optional<AsnTag> tag = typedTagOf(element.getTag());
  if (!tag || !isAsnTextTag(*tag) || asnTypeHolds(*tag, element.getContent())) return true;
  return log.fail("The text has a character that the string type lacks.", "type", element.getTag());
}

// False when the elements nest too deeply, or a value cannot be read or does not fit its type.
bool appendParts(Asn1& node, const TreeNode& element, LogBase& log) {
  if (!node.isConstructed()) return true;

  for (const TreeNode* child : element.children()) {
    if (!textFits(*child, log)) return false;
    const Reading part = newNode(*child, log);
    if (!part) return false;
    if (!*part) continue;
    if (!node.AppendPart(*part)) {
      logAsnError(AsnError::TooDeep, log);
      return false;
    }
    if (!appendParts(**part, *child, log)) return false;
  }
  return true;
}

}  // namespace

bool asnXml::readsAsUtcTime(std::string_view text) {
  return parseAsnTime(Tag::UtcTime, text).has_value();
}

Asn1::Ptr Der::fromAsnXml(const TreeNode& element, LogBase& log) {
  const Reading root = textFits(element, log) ? newNode(element, log) : std::nullopt;
  if (root && *root && appendParts(**root, element, log)) return *root;
  return log.fail("Failed to convert XML to DER.");
}

std::optional<DataBuffer> Der::xml_to_der(const TreeNode& element, LogBase& log) {
  LogContextExitor context{log, "xml_to_der"};
  const Asn1::Ptr root = fromAsnXml(element, log);
  if (!root) return std::nullopt;
  return root->EncodeToDer();
}

}  // namespace quorvan
