#include "xmldsig/dn_text.h"

#include <algorithm>

#include "core/ascii.h"
#include "pki/x509/distinguished_name.h"

namespace quorvan {
namespace {

struct TypeName {
  std::string_view name;
  std::string_view oid;
};

// RFC 4514, 3, and the names that certificate tools commonly write.
constexpr TypeName typeNames[] = {
    {"CN", "2.5.4.3"},
    {"L", "2.5.4.7"},
    {"ST", "2.5.4.8"},
    {"S", "2.5.4.8"},
    {"O", "2.5.4.10"},
    {"OU", "2.5.4.11"},
    {"C", "2.5.4.6"},
    {"STREET", "2.5.4.9"},
    {"DC", "0.9.2342.19200300.100.1.25"},
    {"UID", "0.9.2342.19200300.100.1.1"},
    {"E", "1.2.840.113549.1.9.1"},
    {"EMAIL", "1.2.840.113549.1.9.1"},
    {"EMAILADDRESS", "1.2.840.113549.1.9.1"},
    {"SERIALNUMBER", "2.5.4.5"},
    {"SN", "2.5.4.4"},
    {"SURNAME", "2.5.4.4"},
    {"T", "2.5.4.12"},
    {"TITLE", "2.5.4.12"},
    {"G", "2.5.4.42"},
    {"GN", "2.5.4.42"},
    {"GIVENNAME", "2.5.4.42"},
    {"INITIALS", "2.5.4.43"},
    {"GENERATIONQUALIFIER", "2.5.4.44"},
    {"DNQUALIFIER", "2.5.4.46"},
    {"PSEUDONYM", "2.5.4.65"},
    {"DESCRIPTION", "2.5.4.13"},
    {"POSTALCODE", "2.5.4.17"},
    {"ORGANIZATIONID", "2.5.4.97"},
    {"ORGANIZATIONIDENTIFIER", "2.5.4.97"},
};

bool isDottedOid(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.' || text.find("..") != std::string_view::npos)
    return false;
  return std::ranges::all_of(text, [](char c) { return isDigit(c) || c == '.'; });
}

std::optional<std::string> oidOfType(std::string_view type) {
  if (beginsWithIgnoreCase(type, "OID.")) type.remove_prefix(4);
  if (!type.empty() && isDigit(type.front())) {
    if (!isDottedOid(type)) return std::nullopt;
    return std::string{type};
  }
  const auto* known =
      std::ranges::find_if(typeNames, [&](const TypeName& t) { return equalsIgnoreCase(t.name, type); });
  if (known == std::end(typeNames)) return std::nullopt;
  return std::string{known->oid};
}

bool sameValue(const DnText::Attribute& wanted, const DistinguishedName::Attribute& held) {
  if (wanted.oid != held.oid) return false;
  if (wanted.isEncoded) return wanted.value == held.encoding;
  return held.isText && wanted.value == foldedText(held.text);
}

class Reader {
public:
  explicit Reader(std::string_view text) : m_text{text} {}

  bool atEnd() const { return m_at >= m_text.size(); }
  char peek() const { return atEnd() ? '\0' : m_text[m_at]; }
  char take() { return atEnd() ? '\0' : m_text[m_at++]; }
  void skipSpaces() {
    while (!atEnd() && isWhitespace(m_text[m_at])) ++m_at;
  }

  std::optional<std::string> type() {
    skipSpaces();
    const size_t start = m_at;
    while (!atEnd() && m_text[m_at] != '=' && m_text[m_at] != ',' && m_text[m_at] != '+') ++m_at;
    if (peek() != '=') return std::nullopt;
    const std::string_view type = trimmed(m_text.substr(start, m_at - start));
    ++m_at;
    return oidOfType(type);
  }

  std::optional<DnText::Attribute> value(std::string oid) {
    skipSpaces();
    if (peek() == '#') return encodedValue(std::move(oid));
    std::string value;
    if (peek() == '"') {
      ++m_at;
      for (;;) {
        if (atEnd()) return std::nullopt;
        const char c = m_text[m_at];
        if (c == '"') break;
        if (c == '\\') {
          if (!escape(value)) return std::nullopt;
        } else {
          value += c;
          ++m_at;
        }
      }
      ++m_at;
      skipSpaces();
      return DnText::Attribute{std::move(oid), std::move(value), false};
    }
    // Spaces at the end are the separator's, unless escaped.
    size_t kept = 0;
    while (!atEnd() && !isSeparator(m_text[m_at])) {
      if (m_text[m_at] == '\\') {
        if (!escape(value)) return std::nullopt;
        kept = value.size();
      } else {
        value += m_text[m_at++];
        if (!isWhitespace(value.back())) kept = value.size();
      }
    }
    value.resize(kept);
    return DnText::Attribute{std::move(oid), std::move(value), false};
  }

  static bool isSeparator(char c) { return c == ',' || c == '+' || c == ';'; }

private:
  // "\" and a special character, or two hexadecimal digits that give one byte.
  bool escape(std::string& value) {
    ++m_at;
    if (atEnd()) return false;
    if (m_at + 1 < m_text.size() && isHexDigit(m_text[m_at]) && isHexDigit(m_text[m_at + 1])) {
      value += static_cast<char>(hexDigitValue(m_text[m_at]) * 16 + hexDigitValue(m_text[m_at + 1]));
      m_at += 2;
      return true;
    }
    value += m_text[m_at++];
    return true;
  }

  std::optional<DnText::Attribute> encodedValue(std::string oid) {
    ++m_at;
    std::string bytes;
    while (!atEnd() && isHexDigit(m_text[m_at])) {
      if (m_at + 1 >= m_text.size() || !isHexDigit(m_text[m_at + 1])) return std::nullopt;
      bytes += static_cast<char>(hexDigitValue(m_text[m_at]) * 16 + hexDigitValue(m_text[m_at + 1]));
      m_at += 2;
    }
    skipSpaces();
    if (bytes.empty() || (!atEnd() && !isSeparator(peek()))) return std::nullopt;
    return DnText::Attribute{std::move(oid), std::move(bytes), true};
  }

  std::string_view m_text;
  size_t m_at = 0;
};

}  // namespace

std::optional<DnText> DnText::parse(std::string_view text) {
  if (isWhitespaceOnly(text)) return std::nullopt;
  Reader in{text};
  DnText dn;
  Rdn rdn;
  for (;;) {
    std::optional<std::string> oid = in.type();
    if (!oid) return std::nullopt;
    std::optional<Attribute> attribute = in.value(std::move(*oid));
    if (!attribute) return std::nullopt;
    if (!attribute->isEncoded) attribute->value = foldedText(attribute->value);
    rdn.push_back(std::move(*attribute));
    if (in.atEnd()) break;
    const char separator = in.take();
    if (!Reader::isSeparator(separator)) return std::nullopt;
    if (separator != '+') {
      dn.m_rdns.push_back(std::move(rdn));
      rdn.clear();
    }
  }
  dn.m_rdns.push_back(std::move(rdn));
  return dn;
}

bool DnText::matchesInOrder(const DistinguishedName& name, bool reversed) const {
  const auto& held = name.rdns();
  if (held.size() != m_rdns.size()) return false;
  for (size_t i = 0; i < m_rdns.size(); ++i) {
    const Rdn& wanted = m_rdns[i];
    const DistinguishedName::Rdn& rdn = held[reversed ? held.size() - 1 - i : i];
    if (wanted.size() != rdn.size()) return false;
    // The attributes of one RDN are a set.
    std::vector<bool> used(rdn.size(), false);
    for (const Attribute& attribute : wanted) {
      size_t j = 0;
      while (j < rdn.size() && (used[j] || !sameValue(attribute, rdn[j]))) ++j;
      if (j == rdn.size()) return false;
      used[j] = true;
    }
  }
  return true;
}

bool DnText::names(const DistinguishedName& name) const {
  return matchesInOrder(name, true) || matchesInOrder(name, false);
}

}  // namespace quorvan
