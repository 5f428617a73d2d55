#include "pki/x509/distinguished_name.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/hex.h"
#include "core/log_base.h"
#include "core/split.h"
#include "core/utf8.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/asn_text.h"
#include "pki/asn1/der_writer.h"
#include "pki/asn1/oid.h"

namespace quorvan {
namespace {

std::string withNulsEscaped(std::string_view text) {
  return containsChar(text, '\0') ? join(split(text, '\0'), "\\00") : std::string{text};
}

using Attribute = DistinguishedName::Attribute;

Attribute attributeOf(std::string oid, const AsnItem& value) {
  Attribute attribute;
  attribute.oid = std::move(oid);
  attribute.encoding = asText(value.encoding);
  const auto text = value.constructed ? std::nullopt : decodeAsnText(value.tag, value.content);
  attribute.isText = !value.constructed && isAsnTextTag(value.tag) && text;
  attribute.isUnreadText = !value.constructed && isAsnTextTag(value.tag) && !text;
  if (attribute.isText) {
    attribute.text = withNulsEscaped(*text);
  } else if (value.tag == Tag::BitString && !value.content.empty()) {
    attribute.text = toHex(value.content.subspan(1));
  } else {
    attribute.text = '#' + toHexLower(value.encoding);
  }
  return attribute;
}

Attribute readAttribute(AsnReader in) {
  std::string oid = in.oid();
  const AsnItem value = in.item();
  in.expectEnd();
  return attributeOf(std::move(oid), value);
}

Attribute makeAttribute(std::string_view oid, AsnTag stringType, std::string_view value) {
  DerWriter der;
  der.text(stringType, value);
  // A value that is plain UTF-8 stays as it was given, so that a setter gives back what it was set to. Other
  // bytes, and a NUL, hold the text that their DER reads back as, so that the name is the one its DER gives.
  if (isUtf8Text(value) && !containsChar(value, '\0'))
    return {std::string{oid}, std::string{value}, std::string{asText(der.bytes())}};
  AsnReader in{der.bytes()};
  return attributeOf(std::string{oid}, in.item());
}

// The length in front keeps a value from posing as several.
std::string attributeKey(const Attribute& attribute) {
  const std::string value = attribute.isText ? foldedText(attribute.text) : attribute.encoding;
  return attribute.oid + (attribute.isText ? '=' : '#') + std::to_string(value.size()) + ':' + value;
}

}  // namespace

std::string foldedText(std::string_view text) {
  std::string folded;
  for (const char c : trimmed(text)) {
    if (!isWhitespace(c)) {
      folded += toLowerAscii(c);
    } else if (!folded.ends_with(' ')) {
      folded += ' ';
    }
  }
  return folded;
}

std::string decodeNameText(ByteView content, AsnTag stringType) {
  const auto text = decodeAsnText(stringType, content);
  return text ? withNulsEscaped(*text) : '#' + toHexLower(content);
}

DistinguishedName DistinguishedName::read(AsnReader& in) {
  DistinguishedName name;
  for (AsnReader rdns = in.sequence(); !rdns.atEnd();) {
    Rdn rdn;
    for (AsnReader attributes = rdns.set(); !attributes.atEnd();)
      rdn.push_back(readAttribute(attributes.sequence()));
    if (!rdn.empty()) name.m_rdns.push_back(std::move(rdn));
  }
  return name;
}

std::optional<DistinguishedName> DistinguishedName::loadDer(ByteView der) {
  AsnReader in{der};
  DistinguishedName name = read(in);
  if (!in.done()) return std::nullopt;
  return name;
}

Attribute DistinguishedName::textAttribute(std::string_view oid, AsnTag stringType, std::string_view value) {
  return makeAttribute(oid, stringType, value);
}

std::optional<Attribute> DistinguishedName::encodedAttribute(std::string_view oid, ByteView encoding) {
  AsnReader in{encoding};
  const AsnItem value = in.item();
  if (!in.done()) return std::nullopt;
  return attributeOf(std::string{oid}, value);
}

DistinguishedName DistinguishedName::reversed() const {
  DistinguishedName name;
  name.m_rdns.assign(m_rdns.rbegin(), m_rdns.rend());
  return name;
}

DataBuffer DistinguishedName::toDer() const {
  DerWriter der;
  const auto writeAttributes = [&](const Rdn& rdn) {
    for (const Attribute& attribute : rdn) {
      der.sequence([&] { der.oid(attribute.oid).raw(asBytes(attribute.encoding)); });
    }
  };
  der.sequence([&] {
    for (const Rdn& rdn : m_rdns) der.set([&] { writeAttributes(rdn); });
  });
  return der.take();
}

std::string DistinguishedName::matchKey() const {
  std::string key;
  std::vector<std::string> members;
  for (const Rdn& rdn : m_rdns) {
    members.clear();
    for (const Attribute& attribute : rdn) members.push_back(attributeKey(attribute));
    std::ranges::sort(members);

    for (const std::string& member : members) key += member;
    key += '/';
  }
  return key;
}

std::vector<std::string_view> DistinguishedName::getAttributeValues(std::string_view oid) const {
  std::vector<std::string_view> values;
  for (const Rdn& rdn : m_rdns) {
    for (const Attribute& attribute : rdn) {
      if (attribute.oid == oid) values.push_back(attribute.text);
    }
  }
  return values;
}

const DistinguishedName::Attribute* DistinguishedName::firstAttribute(std::string_view oid) const {
  for (const Rdn& rdn : m_rdns) {
    const auto found = std::ranges::find(rdn, oid, &Attribute::oid);
    if (found != rdn.end()) return &*found;
  }
  return nullptr;
}

std::optional<std::string> DistinguishedName::getAttributeValue(std::string_view oid) const {
  const auto values = getAttributeValues(oid);
  if (values.empty()) return std::nullopt;
  return std::string{values.front()};
}

bool DistinguishedName::setAttribute(std::string_view oid, AsnTag stringType, std::string_view value,
                                     LogBase& log) {
  if (!Oid::fromDottedString(oid)) return log.fail("Invalid OID.", "oid", oid);
  if (isWhitespaceOnly(value)) {
    removeAttribute(oid);
    return true;
  }
  if (!asnTypeHolds(stringType, value))
    return log.fail("The value has a character that its string type lacks.");

  for (Rdn& rdn : m_rdns) {
    const auto present = std::ranges::find(rdn, oid, &Attribute::oid);
    if (present == rdn.end()) continue;
    *present = makeAttribute(oid, stringType, value);
    return true;
  }
  appendRdn(oid, stringType, value);
  return true;
}

void DistinguishedName::removeAttribute(std::string_view oid) {
  const auto holder = std::ranges::find_if(
      m_rdns, [&](const Rdn& rdn) { return std::ranges::find(rdn, oid, &Attribute::oid) != rdn.end(); });
  if (holder != m_rdns.end()) m_rdns.erase(holder);
}

void DistinguishedName::appendRdn(std::string_view oid, AsnTag stringType, std::string_view value) {
  m_rdns.push_back({makeAttribute(oid, stringType, value)});
}

}  // namespace quorvan
