// Distinguished names to and from the library's text form.

#include <algorithm>

#include "core/ascii.h"
#include "core/hex.h"
#include "core/json_escape.h"
#include "core/log_base.h"
#include "core/split.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/asn_text.h"
#include "pki/asn1/der_writer.h"
#include "pki/asn1/oid.h"
#include "pki/x509/distinguished_name.h"
#include "pki/x509/x509_oids.h"

namespace quorvan {
namespace {

struct AttributeName {
  std::string_view oid;
  std::string_view name;
  bool isParsed = false;    // A name of the short table that searches by part take.
  bool isUncommon = false;  // The OID styles write it as an OID and hexadecimal digits.
  bool isWritten = true;    // Not only another name that texts use.
};

constexpr std::string_view titleOid = "2.5.4.12";

// Where an OID has two names, the first is written. Every name is read, in any case.
constexpr AttributeName attributeNames[] = {
    {oids::commonName, "CN", true},
    {oids::organizationalUnit, "OU", true},
    {oids::organization, "O", true},
    {oids::locality, "L", true},
    {oids::state, "ST", true},
    {oids::state, "S", true},
    {oids::country, "C", true},
    {oids::domainComponent, "DC", true},
    {oids::emailAddress, "E", true, true},
    {oids::serialNumber, "SERIALNUMBER", true, true},
    {titleOid, "Title", false, true},
    {"2.5.4.4", "SN", true},
    {"2.5.4.9", "STREET", true},
    {"2.5.4.13", "Description"},
    {"2.5.4.14", "SearchGuide"},
    {"2.5.4.15", "BusinessCategory"},
    {"2.5.4.16", "PostalAddress"},
    {"2.5.4.17", "PostalCode"},
    {"2.5.4.18", "PostOfficeBox"},
    {"2.5.4.19", "PhysicalDeliveryOfficeName"},
    {"2.5.4.20", "TelephoneNumber"},
    {"2.5.4.23", "FaxNumber"},
    {"2.5.4.42", "G"},
    {"2.5.4.97", "OrganizationID"},
    // The names of RFC 4514, 3, and of common certificate tools.
    {.oid = "0.9.2342.19200300.100.1.1", .name = "UID", .isWritten = false},
    {.oid = oids::emailAddress, .name = "EMAIL", .isWritten = false},
    {.oid = oids::emailAddress, .name = "EMAILADDRESS", .isWritten = false},
    {.oid = "2.5.4.4", .name = "SURNAME", .isWritten = false},
    {.oid = titleOid, .name = "T", .isWritten = false},
    {.oid = "2.5.4.42", .name = "GN", .isWritten = false},
    {.oid = "2.5.4.42", .name = "GIVENNAME", .isWritten = false},
    {.oid = "2.5.4.43", .name = "INITIALS", .isWritten = false},
    {.oid = "2.5.4.44", .name = "GENERATIONQUALIFIER", .isWritten = false},
    {.oid = "2.5.4.46", .name = "DNQUALIFIER", .isWritten = false},
    {.oid = "2.5.4.65", .name = "PSEUDONYM", .isWritten = false},
    {.oid = "2.5.4.97", .name = "ORGANIZATIONIDENTIFIER", .isWritten = false},
};

struct NamedValue {
  std::string name;
  std::string hex;  // The "#hex" form, written as it stands; empty for the attribute's text.
};

NamedValue render(const DistinguishedName::Attribute& attribute, DnStyle style) {
  const auto* known = std::ranges::find_if(
      attributeNames, [&](const AttributeName& row) { return row.isWritten && row.oid == attribute.oid; });
  const bool isKnown = known != std::end(attributeNames);
  const auto hexValue = [&] { return '#' + toHexLower(asBytes(attribute.encoding)); };

  if (style == DnStyle::BareOids && (!isKnown || known->isUncommon)) return {attribute.oid, hexValue()};
  if (!isKnown) return {"OID." + attribute.oid, {}};
  if (style == DnStyle::PrefixedOids && known->isUncommon) return {"OID." + attribute.oid, hexValue()};
  if (style == DnStyle::ShortTitle && attribute.oid == titleOid) return {"T", {}};
  return {std::string{known->name}, {}};
}

// The value as stored, NULs included: `text` holds a NUL as the three characters \00, which a backslash of
// the value would make ambiguous.
std::string rawText(const DistinguishedName::Attribute& attribute) {
  AsnReader in{asBytes(attribute.encoding)};
  const AsnItem value = in.item();
  const auto text = in.ok() ? decodeAsnText(value.tag, value.content) : std::nullopt;
  return text.value_or(attribute.text);
}

constexpr bool isSpecial(char c) {
  switch (c) {
    case '"':
    case '+':
    case ',':
    case ';':
    case '<':
    case '>':
    case '\\': return true;
    default: return false;
  }
}

constexpr bool isControl(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

// U+0080 to U+009F in UTF-8, where NEL would start a line.
constexpr bool isC1At(std::string_view value, size_t i) {
  return static_cast<unsigned char>(value[i]) == 0xc2 && i + 1 < value.size() &&
         static_cast<unsigned char>(value[i + 1]) >= 0x80 && static_cast<unsigned char>(value[i + 1]) <= 0x9f;
}

bool holdsControl(std::string_view value) {
  for (size_t i = 0; i < value.size(); ++i) {
    if (isControl(value[i]) || isC1At(value, i)) return true;
  }
  return false;
}

bool needsEscapes(std::string_view value) {
  return !value.empty() && (std::ranges::any_of(value, isSpecial) || value.front() == '#' ||
                            value.front() == ' ' || value.back() == ' ' || holdsControl(value));
}

void appendHexEscape(std::string& out, char c) {
  out += '\\';
  out += toHex(asBytes(std::string_view{&c, 1}));
}

// Writes the control characters from `i` on as escapes; the index of the next character.
size_t appendControl(std::string& out, std::string_view value, size_t i) {
  if (isC1At(value, i)) {
    appendHexEscape(out, value[i]);
    appendHexEscape(out, value[i + 1]);
    return i + 2;
  }
  appendHexEscape(out, value[i]);
  return i + 1;
}

// Where a value would not read back as it stands, the library's form puts it in double quotes with '"' and
// '\' escaped, and RFC 4514, 2.4 escapes each character that would end it or split the RDN, a '#' or space at
// its start and a space at its end. Both write a control character, a NUL too, in hexadecimal.
void appendValue(std::string& out, std::string_view value, bool rfc4514) {
  if (!needsEscapes(value)) {
    out += value;
    return;
  }
  if (!rfc4514) out += '"';
  for (size_t i = 0; i < value.size();) {
    const char c = value[i];
    if (isControl(c) || isC1At(value, i)) {
      i = appendControl(out, value, i);
      continue;
    }
    const bool isEscaped =
        rfc4514 ? isSpecial(c) || (i == 0 && (c == '#' || c == ' ')) || (i + 1 == value.size() && c == ' ')
                : c == '"' || c == '\\';
    if (isEscaped) out += '\\';
    out += c;
    ++i;
  }
  if (!rfc4514) out += '"';
}

AsnTag stringTypeFor(std::string_view oid, std::string_view value) {
  if (!is7bit(value)) return Tag::Utf8String;
  if (oid == oids::domainComponent || containsAnyOf(value, "@&")) return Tag::Ia5String;
  return oid == oids::country ? Tag::PrintableString : Tag::Utf8String;
}

std::optional<std::string_view> oidOfType(std::string_view type) {
  if (beginsWithIgnoreCase(type, "OID.")) type.remove_prefix(4);
  if (!type.empty() && isDigit(type.front())) {
    if (!Oid::fromDottedString(type)) return std::nullopt;
    return type;
  }
  const auto* known = std::ranges::find_if(
      attributeNames, [&](const AttributeName& row) { return equalsIgnoreCase(row.name, type); });
  if (known == std::end(attributeNames)) return std::nullopt;
  return known->oid;
}

// One attribute as a text writes it.
struct TextAttribute {
  std::string_view type;  // Trimmed.
  std::optional<std::string_view> oid;
  std::string value;  // Escapes resolved; or, for a "#hex" value, its BER.
  bool isEncoded = false;
  bool hasValue = false;  // The type was followed by '='.
  bool beginsRdn = true;
};

// Reads the library's form, RFC 4514's and the older form alike. A comma always ends a value that is not in
// quotes; a '+' or ';' ends one only where an attribute type and '=' follow, so that the older texts, which
// escaped neither, keep theirs. A backslash escapes two hexadecimal digits or a special character, and
// stands for itself before anything else, as it did in the older texts.
class DnTextReader {
public:
  explicit DnTextReader(std::string_view text) : m_text{text} {}

  std::vector<TextAttribute> read() {
    std::vector<TextAttribute> attributes;
    bool beginsRdn = true;
    for (;;) {
      m_at = blanksFrom(m_at);
      if (atEnd() && attributes.empty()) break;
      attributes.push_back(attribute());
      attributes.back().beginsRdn = beginsRdn;
      if (atEnd()) break;
      beginsRdn = m_text[m_at++] != '+';
    }
    return attributes;
  }

private:
  bool atEnd() const { return m_at >= m_text.size(); }

  size_t blanksFrom(size_t at) const {
    while (at < m_text.size() && isWhitespace(m_text[at])) ++at;
    return at;
  }

  // Whether a type that this reader knows, and '=', follow at `at`.
  bool attributeBeginsAt(size_t at) const {
    at = blanksFrom(at);
    const size_t start = at;
    while (at < m_text.size() && !containsChar("=,+;\"\\", m_text[at])) ++at;
    return at < m_text.size() && m_text[at] == '=' && oidOfType(trimmed(m_text.substr(start, at - start)));
  }

  bool valueEndsAt(size_t at) const {
    if (at >= m_text.size() || m_text[at] == ',') return true;
    return (m_text[at] == '+' || m_text[at] == ';') && attributeBeginsAt(at + 1);
  }

  TextAttribute attribute() {
    TextAttribute attribute;
    const size_t start = m_at;
    while (!atEnd() && !containsChar("=,;", m_text[m_at])) ++m_at;
    attribute.type = trimmed(m_text.substr(start, m_at - start));
    if (atEnd() || m_text[m_at] != '=') return attribute;

    ++m_at;
    attribute.hasValue = true;
    attribute.oid = oidOfType(attribute.type);
    m_at = blanksFrom(m_at);
    if (!atEnd() && m_text[m_at] == '"') {
      if (auto value = quoted()) {
        attribute.value = std::move(*value);
        return attribute;
      }
    } else if (!atEnd() && m_text[m_at] == '#') {
      if (auto bytes = encoded()) {
        attribute.value = std::move(*bytes);
        attribute.isEncoded = true;
        return attribute;
      }
    }
    attribute.value = unquoted();
    return attribute;
  }

  // The index after an escape that begins at `at`, whose character or byte goes to `value`.
  size_t unescape(size_t at, std::string& value) const {
    const char next = m_text[at + 1];
    if (at + 2 < m_text.size() && isHexDigit(next) && isHexDigit(m_text[at + 2])) {
      value += static_cast<char>(hexDigitValue(next) * 16 + hexDigitValue(m_text[at + 2]));
      return at + 3;
    }
    if (isSpecial(next) || next == ' ' || next == '#' || next == '=') {
      value += next;
      return at + 2;
    }
    value += '\\';
    return at + 1;
  }

  // A value in double quotes; null where no quote closes it before the value's end, which makes the quote
  // a character of the value. A quote is the last character of what it is read in, so that a scan from a
  // later quote reads the rest as this one did: once one finds no close, none will, and none is made.
  std::optional<std::string> quoted() {
    if (m_isUnclosed) return std::nullopt;
    std::string value;
    for (size_t at = m_at + 1; at < m_text.size();) {
      const char c = m_text[at];
      if (c == '\\' && at + 1 < m_text.size()) {
        at = unescape(at, value);
        continue;
      }
      if (c == '"' && valueEndsAt(blanksFrom(at + 1))) {
        m_at = blanksFrom(at + 1);
        return value;
      }
      value += c;
      ++at;
    }
    m_isUnclosed = true;
    return std::nullopt;
  }

  // The BER of a "#hex" value; null where the digits are not one whole item, which then are text.
  std::optional<std::string> encoded() {
    std::string bytes;
    size_t at = m_at + 1;
    while (at + 1 < m_text.size() && isHexDigit(m_text[at]) && isHexDigit(m_text[at + 1])) {
      bytes += static_cast<char>(hexDigitValue(m_text[at]) * 16 + hexDigitValue(m_text[at + 1]));
      at += 2;
    }
    if (bytes.empty() || !valueEndsAt(blanksFrom(at))) return std::nullopt;
    AsnReader in{asBytes(bytes)};
    in.item();
    if (!in.done()) return std::nullopt;
    m_at = blanksFrom(at);
    return bytes;
  }

  // Blanks at the end belong to the separator, unless escaped.
  std::string unquoted() {
    std::string value;
    size_t kept = 0;
    while (!valueEndsAt(m_at)) {
      const char c = m_text[m_at];
      if (c == '\\' && m_at + 1 < m_text.size()) {
        m_at = unescape(m_at, value);
        kept = value.size();
        continue;
      }
      value += c;
      ++m_at;
      if (!isWhitespace(c)) kept = value.size();
    }
    value.resize(kept);
    return value;
  }

  std::string_view m_text;
  size_t m_at = 0;
  bool m_isUnclosed = false;  // A quote found no close, and no later one will.
};

std::string attributeDer(const DistinguishedName::Attribute& attribute) {
  DerWriter der;
  der.sequence([&] { der.oid(attribute.oid).raw(asBytes(attribute.encoding)); });
  return std::string{asText(der.bytes())};
}

std::string writtenValue(const TextAttribute& attribute) {
  return attribute.isEncoded ? '#' + toHexLower(asBytes(attribute.value)) : attribute.value;
}

}  // namespace

std::string DistinguishedName::toDnString(DnFormat format) const {
  std::string text;
  for (size_t i = 0; i < m_rdns.size(); ++i) {
    const Rdn& rdn = m_rdns[format.reversed ? m_rdns.size() - 1 - i : i];
    if (!text.empty()) text += ", ";
    // The attributes of a multi-valued RDN, in the order they are stored.
    for (size_t j = 0; j < rdn.size(); ++j) {
      const Attribute& attribute = rdn[j];
      const NamedValue named = render(attribute, format.withNames ? format.style : DnStyle::Default);
      if (j > 0) text += format.rfc4514 ? "+" : " + ";
      if (format.withNames) text.append(named.name).append("=");
      if (!named.hex.empty() || !attribute.isText) {
        text += named.hex.empty() ? attribute.text : named.hex;
      } else if (containsChar(attribute.text, '\\')) {
        appendValue(text, rawText(attribute), format.rfc4514);
      } else {
        appendValue(text, attribute.text, format.rfc4514);
      }
    }
  }
  return text;
}

std::string DistinguishedName::toJsonMembers(DnStyle style) const {
  std::string json;
  for (auto rdn = m_rdns.rbegin(); rdn != m_rdns.rend(); ++rdn) {
    for (const Attribute& attribute : *rdn) {
      const NamedValue named = render(attribute, style);
      appendJsonStringMember(json, !json.empty(), named.name, named.hex.empty() ? attribute.text : named.hex);
    }
  }
  return json;
}

std::optional<std::string_view> DistinguishedName::oidOfShortName(std::string_view name) {
  const auto* known = std::ranges::find(attributeNames, name, &AttributeName::name);
  if (known == std::end(attributeNames) || !known->isParsed) return std::nullopt;
  return known->oid;
}

template <typename Parts, typename Refused>
DistinguishedName DistinguishedName::fromParts(const Parts& parts, Refused refused) {
  DistinguishedName result;
  bool canJoin = false;  // Whether a '+' adds to the last RDN: not to one before a part that was left out.
  for (const TextAttribute& part : parts) {
    std::optional<Attribute> attribute;
    if (part.oid && part.isEncoded) {
      attribute = encodedAttribute(*part.oid, asBytes(part.value));
    } else if (part.oid && part.hasValue) {
      attribute = textAttribute(*part.oid, stringTypeFor(*part.oid, part.value), part.value);
    }
    if (!attribute) {
      refused(part);
      if (part.beginsRdn) canJoin = false;
      continue;
    }
    if (part.beginsRdn || !canJoin) result.m_rdns.emplace_back();
    result.m_rdns.back().push_back(std::move(*attribute));
    canJoin = true;
  }
  // DER orders a SET OF by the encodings of its members.
  for (Rdn& rdn : result.m_rdns) {
    if (rdn.size() > 1) std::ranges::stable_sort(rdn, {}, attributeDer);
  }
  return result;
}

DistinguishedName DistinguishedName::fromText(std::string_view text, LogBase& log) {
  return fromParts(DnTextReader{text}.read(), [&](const TextAttribute& part) {
    log.logError("Unrecognized distinguished name attribute.");
    log.logData("dnAttr", part.type);
    log.logData("dnValue", writtenValue(part));
  });
}

std::string_view DistinguishedName::trimmedText(std::string_view text) {
  const std::string_view kept = trimmed(text);
  if (kept.empty() || kept.back() != '\\' || kept.size() == text.size()) return kept;
  const size_t end = static_cast<size_t>(kept.data() - text.data()) + kept.size();
  return end < text.size() && text[end] == ' ' ? text.substr(kept.data() - text.data(), kept.size() + 1)
                                               : kept;
}

std::optional<DistinguishedName> DistinguishedName::parseText(std::string_view text) {
  bool isWhole = true;
  DistinguishedName name =
      fromParts(DnTextReader{text}.read(), [&](const TextAttribute&) { isWhole = false; });
  if (!isWhole || name.isEmpty()) return std::nullopt;
  return name;
}

std::optional<std::string> DistinguishedName::findDnPartInText(std::string_view text, std::string_view name) {
  for (const TextAttribute& part : DnTextReader{text}.read()) {
    if (part.type == name) return writtenValue(part);
  }
  return std::nullopt;
}

std::string DistinguishedName::normalizeDnText(std::string_view text) {
  std::vector<std::string> parts;
  for (const std::string name : {"CN", "O", "OU", "L", "ST", "C"}) {
    if (const auto value = findDnPartInText(text, name)) parts.push_back(name + '=' + *value);
  }
  return join(parts, ",");
}

std::string DistinguishedName::stripAttributeNames(std::string_view text) {
  std::string values{text};
  for (const std::string_view name :
       {"CN=", "ST=", "OU=", "SN=", "DC=", "SERIALNUMBER=", "C=", "S=", "E=", "L=", "O="}) {
    if (const size_t at = values.find(name); at != std::string::npos) values.erase(at, name.size());
  }
  return values;
}

}  // namespace quorvan
