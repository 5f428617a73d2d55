/*
 * Checks, trims and compares XML names, and turns text into its escaped form and back. Name checks
 * read a table by byte for ASCII and fall back to decoded characters and ranges once a byte past
 * ASCII turns up. The `escapes` table serves both directions: escapeAttributeValue looks up a
 * reference by its character, and resolveXmlReference a character by its reference.
 * decodeXmlReferences finds the candidates in a text and leaves the decision on each to
 * resolveXmlReference.
 */
#include "docmodel/xml/xml_syntax.h"

#include <algorithm>
#include <array>
#include <span>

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
// Must list no character that `escapes` lacks, since escapeAttributeValue uses the entry it finds
// without checking for a miss.
constexpr ByteSet escapedInAttributes{"&<>\"'\t\n\r"};

// What a byte may be in a name (XML 1.0 section 2.3): for ASCII, `follows` where it may stand after the first
// character and `starts` too where it may begin one; a byte past ASCII is `wide`, read with those after it as
// a character.
constexpr uint8_t follows = 1;
constexpr uint8_t starts = 2;
constexpr uint8_t wide = 4;
// Built at compile time. Bytes that no branch sets, such as '<' or a blank, stay 0 and so fail
// each test.
constexpr auto nameBytes = [] {
  std::array<uint8_t, 256> bytes{};
  for (int c = 0; c < 256; ++c) {
    if (c >= 0x80) {
      bytes[c] = wide;
    } else if (isAlpha(static_cast<char>(c)) || c == '_' || c == ':') {
      bytes[c] = follows | starts;
    } else if (isDigit(static_cast<char>(c)) || c == '-' || c == '.') {
      bytes[c] = follows;
    }
  }
  return bytes;
}();

struct CharRange {
  char32_t first;
  char32_t last;
};

// NameStartChar past ASCII.
constexpr CharRange nameStartRanges[] = {
    {0xC0, 0xD6},     {0xD8, 0xF6},     {0xF8, 0x2FF},    {0x370, 0x37D},
    {0x37F, 0x1FFF},  {0x200C, 0x200D}, {0x2070, 0x218F}, {0x2C00, 0x2FEF},
    {0x3001, 0xD7FF}, {0xF900, 0xFDCF}, {0xFDF0, 0xFFFD}, {0x10000, 0xEFFFF},
};

// What NameChar adds past ASCII.
constexpr CharRange nameOnlyRanges[] = {{0xB7, 0xB7}, {0x300, 0x36F}, {0x203F, 0x2040}};

// Both ends of a range belong to it.
bool inRanges(std::span<const CharRange> ranges, char32_t c) {
  return std::ranges::any_of(ranges,
                             [c](const CharRange& range) { return range.first <= c && c <= range.last; });
}

// The production Char of XML 1.0, section 2.2.
bool isXmlCharacter(char32_t c) {
  if (c < ' ') return isWhitespace(static_cast<char>(c));
  return !isSurrogate(c) && c != 0xFFFE && c != 0xFFFF && c <= maxCodePoint;
}

}  // namespace

namespace {

// Every character a NameChar, and the first a NameStartChar where `asName`, read character by character.
bool isWideNameText(std::string_view text, bool asName) {
  // The loop has no step of its own: an ASCII byte moves `i` by one, and decodeUtf8Char moves it
  // past the character it reads.
  for (size_t i = 0; i < text.size();) {
    const bool start = asName && i == 0;
    const uint8_t byte = nameBytes[static_cast<uint8_t>(text[i])];
    if (byte != wide) {
      if ((byte & (start ? starts : follows)) == 0) return false;
      ++i;
      continue;
    }
    const std::optional<char32_t> c = decodeUtf8Char(text, i);
    // U+00B7 is only in nameOnlyRanges, so it passes as the second character of a name but not as
    // the first. In a token it passes anywhere.
    if (!c || !(inRanges(nameStartRanges, *c) || (!start && inRanges(nameOnlyRanges, *c)))) return false;
  }
  return true;
}

// The same, with the bytes of ASCII, which nearly every name is made of, read one look-up each.
bool isNameText(std::string_view text, bool asName) {
  // Besides refusing an empty name, this makes front() below valid.
  if (text.empty()) return false;
  // A wide first byte passes for now, as one byte cannot settle it. "1a" fails here as a name, but
  // is a valid token.
  if (asName && (nameBytes[static_cast<uint8_t>(text.front())] & (starts | wide)) == 0) return false;
  for (const char c : text) {
    const uint8_t byte = nameBytes[static_cast<uint8_t>(c)];
    // `wide` does not include the `follows` bit, so the first wide byte ends the fast loop and the
    // text is read again from its start. A forbidden ASCII byte fails at once.
    if ((byte & follows) == 0) return byte == wide && isWideNameText(text, asName);
  }
  return true;
}

}  // namespace

bool isXmlName(std::string_view name) {
  return isNameText(name, true);
}

bool isXmlNameToken(std::string_view token) {
  return isNameText(token, false);
}

std::string cleanXmlName(std::string_view name) {
  std::string clean{name};
  keepXmlNameChars(clean);
  return clean;
}

std::string withValidNameStart(std::string name) {
  // An empty name stays empty; "1st" becomes "A1st".
  if (!name.empty() && (isDigit(name.front()) || name.front() == '-' || name.front() == '.'))
    name.insert(0, "A");
  return name;
}

// Only the first colon counts: "a:b:c" gives "b:c".
std::string_view xmlLocalName(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The list is taken by value, so sorting leaves the caller's order alone. The result is a view of
// the caller's text, and of several repeated names it is the one that sorts first.
std::optional<std::string_view> repeatedXmlName(std::vector<std::string_view> names) {
  std::ranges::sort(names);
  const auto repeated = std::ranges::adjacent_find(names);
  if (repeated == names.end()) return std::nullopt;
  return *repeated;
}

bool xmlNameMatches(std::string_view name, std::string_view wanted, Case rule) {
  if (!wanted.starts_with("*:")) return equalsText(name, wanted, rule);

  wanted.remove_prefix(2);
  // "*:p" matches "p" and "w:p". Comparing the whole name as well lets "*:w:p" match "w:p", whose
  // local name alone would not.
  return equalsText(name, wanted, rule) || equalsText(xmlLocalName(name), wanted, rule);
}

std::string escapeXmlContent(std::string_view text) {
  std::string escaped;
  appendXmlSpecialEscaped(escaped, text);
  return escaped;
}

std::string escapeAttributeValue(std::string_view value) {
  // The value ends at its first NUL, if it has one.
  TextScanner in{value.substr(0, value.find('\0'))};
  std::string escaped{in.takeUntil(escapedInAttributes)};

  while (!in.atEnd()) {
    // takeUntil stopped at a listed character, so the search finds an entry.
    escaped += std::ranges::find(escapes, in.take(1).front(), &Escape::character)->reference;
    escaped += in.takeUntil(escapedInAttributes);
  }
  return escaped;
}

std::optional<char32_t> resolveXmlReference(std::string_view reference) {
  const Escape* known = std::ranges::find(escapes, reference, &Escape::reference);
  // The table holds whole references, so "&#x9;" is settled here while "&#9;" goes on to be parsed
  // as a number.
  if (known != std::end(escapes)) return known->character;
  if (!reference.starts_with("&#") || !reference.ends_with(';')) return std::nullopt;

  // Only a small 'x' marks hexadecimal. For "&#xE9;" the digits start at index 3, and "E9" gives
  // U+00E9; for "&#233;" they start at index 2.
  const bool isHex = reference.starts_with("&#x");
  reference.remove_suffix(1);
  const auto value = parseNumber<uint32_t>(reference.substr(isHex ? 3 : 2), isHex ? 16 : 10);
  // A number may parse and still name no XML character, as "&#xD800;" does, being a surrogate.
  if (!value || !isXmlCharacter(*value)) return std::nullopt;
  return *value;
}

std::string decodeXmlReferences(std::string_view text) {
  TextScanner in{text};
  std::string decoded{in.takeUntil('&')};

  while (!in.atEnd()) {
    // Marks where the candidate begins, so that since() can return it whole, either to resolve or
    // to copy unchanged.
    const std::string_view start = in.rest();
    in.skip('&');
    in.takeWhile(referenceBytes);
    // The ';' may be missing. The candidate then fails to resolve and is copied as it stands, as
    // is the '&' in "a & b".
    in.skip(';');

    if (const auto character = resolveXmlReference(in.since(start))) {
      appendUtf8CodePoint(decoded, *character);
    } else {
      decoded += in.since(start);
    }
    // Decoded characters are not scanned again, so "&amp;lt;" becomes "&lt;" and not '<'.
    decoded += in.takeUntil('&');
  }
  return decoded;
}

}  // namespace quorvan
