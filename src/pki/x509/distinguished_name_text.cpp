// Distinguished names to and from the library's text form.

#include <algorithm>

#include "core/ascii.h"
#include "core/hex.h"
#include "core/json_escape.h"
#include "core/log_base.h"
#include "core/split.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/asn_text.h"
#include "pki/x509/distinguished_name.h"
#include "pki/x509/x509_oids.h"

namespace quorvan {
namespace {

struct AttributeName {
  std::string_view oid;
  std::string_view name;
  bool isParsed = false;    // The name is understood in a text.
  bool isUncommon = false;  // The OID styles write it as an OID and hexadecimal digits.
};

constexpr std::string_view titleOid = "2.5.4.12";

// Where an OID has two names, the first is written.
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
};

struct NamedValue {
  std::string name;
  std::string hex;  // The "#hex" form, written as it stands; empty for the attribute's text.
};

NamedValue render(const DistinguishedName::Attribute& attribute, DnStyle style) {
  const auto* known = std::ranges::find(attributeNames, attribute.oid, &AttributeName::oid);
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
  return in.ok() ? decodeAsnText(value.tag, value.content) : attribute.text;
}

constexpr bool isSpecial(char c) {
  switch (c) {
    case '"':
    case '+':
    case ',':
    case ';':
    case '<':
    case '>':
    case '\\':
    case '\0': return true;
    default: return false;
  }
}

// RFC 4514, 2.4: a character that would end the value or split the RDN, a '#' or space at its start, a space
// at its end, and a NUL, as \00.
void appendEscaped(std::string& out, std::string_view value) {
  if (value.empty() || (std::ranges::none_of(value, isSpecial) && value.front() != '#' &&
                        value.front() != ' ' && value.back() != ' ')) {
    out += value;
    return;
  }
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\0') {
      out += "\\00";
      continue;
    }
    if (isSpecial(c) || (i == 0 && (c == '#' || c == ' ')) || (i + 1 == value.size() && c == ' '))
      out += '\\';
    out += c;
  }
}

AsnTag stringTypeFor(std::string_view oid, std::string_view value) {
  if (!is7bit(value)) return Tag::Utf8String;
  if (oid == oids::domainComponent || containsAnyOf(value, "@&")) return Tag::Ia5String;
  return oid == oids::country ? Tag::PrintableString : Tag::Utf8String;
}

std::vector<NameValueView> splitDnText(std::string_view text) {
  std::vector<NameValueView> parts;
  for (const std::string_view part : split(text, ',', quotesAndEscapes))
    parts.push_back(splitNameValue(part, true));
  return parts;
}

}  // namespace

std::string DistinguishedName::toDnString(DnFormat format) const {
  std::string text;
  for (size_t i = 0; i < m_rdns.size(); ++i) {
    const Rdn& rdn = m_rdns[format.reversed ? m_rdns.size() - 1 - i : i];
    if (!text.empty()) text += ", ";
    // The attributes of a multi-valued RDN, in the order they are stored, joined by '+' (RFC 4514, 2.2).
    for (size_t j = 0; j < rdn.size(); ++j) {
      const Attribute& attribute = rdn[j];
      const NamedValue named = render(attribute, format.withNames ? format.style : DnStyle::Default);
      if (j > 0) text += '+';
      if (format.withNames) text.append(named.name).append("=");
      if (!named.hex.empty() || !attribute.isText) {
        text += named.hex.empty() ? attribute.text : named.hex;
      } else if (containsChar(attribute.text, '\\')) {
        appendEscaped(text, rawText(attribute));
      } else {
        appendEscaped(text, attribute.text);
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

DistinguishedName DistinguishedName::fromText(std::string_view text, LogBase& log) {
  DistinguishedName result;
  for (const auto& [name, value] : splitDnText(text)) {
    if (const auto oid = oidOfShortName(name)) {
      result.appendRdn(*oid, stringTypeFor(*oid, value), value);
    } else {
      log.logError("Unrecognized distinguished name attribute.");
      log.logData("dnAttr", name);
      log.logData("dnValue", value);
    }
  }
  return result;
}

std::optional<std::string> DistinguishedName::findDnPartInText(std::string_view text, std::string_view name) {
  for (const NameValueView& part : splitDnText(text)) {
    if (part.name == name) return std::string{part.value};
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
