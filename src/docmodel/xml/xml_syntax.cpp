#include "docmodel/xml/xml_syntax.h"

#include <algorithm>
#include <array>

#include "core/numbers.h"
#include "core/utf8.h"
#include "core/xml_text.h"
#include "docmodel/text_scanner.h"

namespace quorvan {

namespace {

struct Escape {
  char character;
  std::string_view reference;
};

constexpr Escape escapes[] = {{'&', "&amp;"},   {'<', "&lt;"},   {'>', "&gt;"},   {'"', "&quot;"},
                              {'\'', "&apos;"}, {'\t', "&#x9;"}, {'\n', "&#xA;"}, {'\r', "&#xD;"}};

constexpr ByteSet referenceBytes = ByteSet::alnumAnd("#");
constexpr ByteSet escapedInAttributes{"&<>\"'\t\n\r"};

// The bytes of a name: ASCII as XML 1.0 section 2.3 gives it, and every byte past ASCII.
constexpr auto nameBytes = [] {
  std::array<bool, 256> bytes{};
  for (int c = 0; c < 256; ++c)
    bytes[c] = isAlnum(static_cast<char>(c)) || c >= 0x80 || c == '_' || c == ':' || c == '-' || c == '.';
  return bytes;
}();

// The production Char of XML 1.0, section 2.2.
bool isXmlCharacter(char32_t c) {
  if (c < ' ') return isWhitespace(static_cast<char>(c));
  return !isSurrogate(c) && c != 0xFFFE && c != 0xFFFF && c <= maxCodePoint;
}

}  // namespace

bool isXmlName(std::string_view name) {
  if (name.empty() || isDigit(name.front()) || name.front() == '-' || name.front() == '.') return false;
  return std::ranges::all_of(name, [](char c) { return nameBytes[static_cast<uint8_t>(c)]; });
}

std::string cleanXmlName(std::string_view name) {
  std::string clean{name};
  keepXmlNameChars(clean);
  return clean;
}

std::string withValidNameStart(std::string name) {
  if (!name.empty() && (isDigit(name.front()) || name.front() == '-' || name.front() == '.'))
    name.insert(0, "A");
  return name;
}

std::string_view xmlLocalName(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::optional<std::string_view> repeatedXmlName(std::vector<std::string_view> names) {
  std::ranges::sort(names);
  const auto repeated = std::ranges::adjacent_find(names);
  if (repeated == names.end()) return std::nullopt;
  return *repeated;
}

bool xmlNameMatches(std::string_view name, std::string_view wanted, Case rule) {
  if (!wanted.starts_with("*:")) return equalsText(name, wanted, rule);

  wanted.remove_prefix(2);
  return equalsText(name, wanted, rule) || equalsText(xmlLocalName(name), wanted, rule);
}

std::string escapeXmlContent(std::string_view text) {
  std::string escaped;
  appendXmlSpecialEscaped(escaped, text);
  return escaped;
}

std::string escapeAttributeValue(std::string_view value) {
  TextScanner in{value.substr(0, value.find('\0'))};
  std::string escaped{in.takeUntil(escapedInAttributes)};

  while (!in.atEnd()) {
    escaped += std::ranges::find(escapes, in.take(1).front(), &Escape::character)->reference;
    escaped += in.takeUntil(escapedInAttributes);
  }
  return escaped;
}

std::optional<char32_t> resolveXmlReference(std::string_view reference) {
  const Escape* known = std::ranges::find(escapes, reference, &Escape::reference);
  if (known != std::end(escapes)) return known->character;
  if (!reference.starts_with("&#") || !reference.ends_with(';')) return std::nullopt;

  const bool isHex = reference.starts_with("&#x");
  reference.remove_suffix(1);
  const auto value = parseNumber<uint32_t>(reference.substr(isHex ? 3 : 2), isHex ? 16 : 10);
  if (!value || !isXmlCharacter(*value)) return std::nullopt;
  return *value;
}

std::string decodeXmlReferences(std::string_view text) {
  TextScanner in{text};
  std::string decoded{in.takeUntil('&')};

  while (!in.atEnd()) {
    const std::string_view start = in.rest();
    in.skip('&');
    in.takeWhile(referenceBytes);
    in.skip(';');

    if (const auto character = resolveXmlReference(in.since(start))) {
      appendUtf8CodePoint(decoded, *character);
    } else {
      decoded += in.since(start);
    }
    decoded += in.takeUntil('&');
  }
  return decoded;
}

}  // namespace quorvan
