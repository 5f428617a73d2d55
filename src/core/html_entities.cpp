#include "core/html_entities.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "core/ascii.h"
#include "core/numbers.h"
#include "core/text_rewriter.h"
#include "core/utf8.h"
#include "core/windows1252.h"

namespace quorvan {
namespace {

enum class Target { Utf8, Ansi };

struct Entity {
  std::string_view reference;
  uint8_t byte;
  // The character that HTML gives the reference where it is not the byte's: the spacing and formatting
  // references, which these decoders read as a blank.
  char32_t character = 0;

  char32_t htmlCharacter() const { return character != 0 ? character : windows1252ToUnicode(byte); }
};

// The tables are sorted for the search.
constexpr Entity ampersand[] = {{"&amp;", '&'}};
constexpr Entity outerEntities[] = {{"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}};

// These are also recognised after their ampersand was itself written as "&amp;".
// clang-format off
constexpr Entity innerEntities[] = {
    {"&#338;", 0x8C},   {"&#339;", 0x9C},   {"&#352;", 0x8A},   {"&#353;", 0x9A},   {"&#376;", 0x9F},
    {"&#710;", 0x88},   {"&#732;", 0x98},   {"&#8194;", 0x20},  {"&#8195;", 0x20},  {"&#8201;", 0x20},
    {"&#8204;", 0x20},  {"&#8205;", 0x20},  {"&#8206;", 0x20},  {"&#8207;", 0x20},  {"&#8211;", 0x96},
    {"&#8212;", 0x97},  {"&#8216;", 0x91},  {"&#8217;", 0x92},  {"&#8218;", 0x82},  {"&#8220;", 0x93},
    {"&#8221;", 0x94},  {"&#8222;", 0x84},  {"&#8224;", 0x86},  {"&#8225;", 0x87},  {"&#8230;", 0x85},
    {"&#8240;", 0x89},  {"&#8249;", 0x8B},  {"&#8250;", 0x9B},  {"&#8364;", 0x80},  {"&#8482;", 0x99},
    {"&#x20AC;", 0x80}, {"&AElig;", 0xC6},  {"&Aacute;", 0xC1}, {"&Acirc;", 0xC2},  {"&Agrave;", 0xC0},
    {"&Aring;", 0xC5},  {"&Atilde;", 0xC3}, {"&Auml;", 0xC4},   {"&Ccedil;", 0xC7}, {"&Dagger;", 0x87},
    {"&ETH;", 0xD0},    {"&Eacute;", 0xC9}, {"&Ecirc;", 0xCA},  {"&Egrave;", 0xC8}, {"&Euml;", 0xCB},
    {"&Iacute;", 0xCD}, {"&Icirc;", 0xCE},  {"&Igrave;", 0xCC}, {"&Iuml;", 0xCF},   {"&Ntilde;", 0xD1},
    {"&OElig;", 0x8C},  {"&Oacute;", 0xD3}, {"&Ocirc;", 0xD4},  {"&Ograve;", 0xD2}, {"&Oslash;", 0xD8},
    {"&Otilde;", 0xD5}, {"&Ouml;", 0xD6},   {"&Scaron;", 0x8A}, {"&THORN;", 0xDE},  {"&Uacute;", 0xDA},
    {"&Ucirc;", 0xDB},  {"&Ugrave;", 0xD9}, {"&Uuml;", 0xDC},   {"&Yacute;", 0xDD}, {"&Yuml;", 0x9F},
    {"&aacute;", 0xE1}, {"&acirc;", 0xE2},  {"&acute;", 0xB4},  {"&aelig;", 0xE6},  {"&agrave;", 0xE0},
    {"&aring;", 0xE5},  {"&atilde;", 0xE3}, {"&auml;", 0xE4},   {"&bdquo;", 0x84},  {"&brvbar;", 0xA6},
    {"&bull;", 0x95},   {"&ccedil;", 0xE7}, {"&cedil;", 0xB8},  {"&cent;", 0xA2},   {"&circ;", 0x88},
    {"&copy;", 0xA9},   {"&curren;", 0xA4}, {"&dagger;", 0x86}, {"&deg;", 0xB0},    {"&divide;", 0xF7},
    {"&eacute;", 0xE9}, {"&ecirc;", 0xEA},  {"&egrave;", 0xE8},
    {"&emsp;", 0x20, 0x2003}, {"&ensp;", 0x20, 0x2002},
    {"&eth;", 0xF0},    {"&euml;", 0xEB},   {"&euro;", 0x80},   {"&frac12;", 0xBD}, {"&frac14;", 0xBC},
    {"&frac34;", 0xBE}, {"&gt;", 0x3E},     {"&hellip;", 0x85}, {"&iacute;", 0xED}, {"&icirc;", 0xEE},
    {"&iexcl;", 0xA1},  {"&igrave;", 0xEC}, {"&iquest;", 0xBF}, {"&iuml;", 0xEF},   {"&laquo;", 0xAB},
    {"&ldquo;", 0x93},  {"&lrm;", 0x20, 0x200E},    {"&lsaquo;", 0x8B}, {"&lsquo;", 0x91},  {"&lt;", 0x3C},
    {"&macr;", 0xAF},   {"&mdash;", 0x97},  {"&micro;", 0xB5},  {"&middot;", 0xB7}, {"&nbsp;", 0x20, 0xA0},
    {"&ndash;", 0x96},  {"&not;", 0xAC},    {"&ntilde;", 0xF1}, {"&oacute;", 0xF3}, {"&ocirc;", 0xF4},
    {"&oelig;", 0x9C},  {"&ograve;", 0xF2}, {"&ordf;", 0xAA},   {"&ordm;", 0xBA},   {"&oslash;", 0xF8},
    {"&otilde;", 0xF5}, {"&ouml;", 0xF6},   {"&para;", 0xB6},   {"&permil;", 0x89}, {"&plusmn;", 0xB1},
    {"&pound;", 0xA3},  {"&raquo;", 0xBB},  {"&rdquo;", 0x94},  {"&reg;", 0xAE},    {"&rlm;", 0x20, 0x200F},
    {"&rsaquo;", 0x9B}, {"&rsquo;", 0x92},  {"&sbquo;", 0x82},  {"&scaron;", 0x9A}, {"&sect;", 0xA7},
    {"&shy;", 0xAD},    {"&sup1;", 0xB9},   {"&sup2;", 0xB2},   {"&sup3;", 0xB3},   {"&szlig;", 0xDF},
    {"&thinsp;", 0x20, 0x2009}, {"&thorn;", 0xFE},  {"&tilde;", 0x98},  {"&times;", 0xD7},  {"&trade;", 0x99},
    {"&uacute;", 0xFA}, {"&ucirc;", 0xFB},  {"&ugrave;", 0xF9}, {"&uml;", 0xA8},    {"&uuml;", 0xFC},
    {"&yacute;", 0xFD}, {"&yen;", 0xA5},    {"&yuml;", 0xFF},
    {"&zwj;", 0x20, 0x200D}, {"&zwnj;", 0x20, 0x200C},
};
// clang-format on
constexpr size_t longestReference = 8;

constexpr auto referenceForByte = [] {
  std::array<std::string_view, 256> references{};
  for (const Entity& entity : outerEntities) references[entity.byte] = entity.reference;
  for (const Entity& entity : innerEntities) {
    if (entity.byte != ' ' && !entity.reference.starts_with("&#")) references[entity.byte] = entity.reference;
  }
  return references;
}();

struct Decoded {
  size_t length;
  char32_t character;
};

std::optional<Decoded> readNamed(std::string_view text, std::span<const Entity> entities) {
  const std::string_view reference = text.substr(0, text.substr(0, longestReference).find(';') + 1);
  const auto found = std::ranges::lower_bound(entities, reference, {}, &Entity::reference);
  if (found == entities.end() || found->reference != reference) return std::nullopt;
  return Decoded{reference.size(), windows1252ToUnicode(found->byte)};
}

// A number that stands for a byte of the code page. The semicolon may be missing.
std::optional<Decoded> readByteNumber(std::string_view text, size_t end, std::optional<uint8_t> byte) {
  if (!byte || *byte == 0) return std::nullopt;
  return Decoded{text.substr(end).starts_with(';') ? end + 1 : end, windows1252ToUnicode(*byte)};
}

std::optional<Decoded> readHexadecimal(std::string_view text, Target target) {
  constexpr std::string_view prefix = "&#x";
  if (!text.starts_with(prefix) || text.size() < prefix.size() + 2) return std::nullopt;

  const std::string_view digits = leadingRun(text.substr(prefix.size()), isHexDigit);
  const size_t end = prefix.size() + digits.size();
  const bool zeroPrefixed = digits.starts_with("00");
  if (target == Target::Ansi && zeroPrefixed) return std::nullopt;
  if (target == Target::Utf8 && !zeroPrefixed && digits.size() == 4 && text.substr(end).starts_with(';')) {
    return Decoded{end + 1, parseHexUInt32(digits)};
  }
  return readByteNumber(text, end, parseNumber<uint8_t>(digits, 16));
}

std::optional<Decoded> readDecimal(std::string_view text) {
  constexpr std::string_view prefix = "&#";
  if (!text.starts_with(prefix) || text.size() < prefix.size() + 2) return std::nullopt;

  const std::string_view digits = leadingRun(text.substr(prefix.size()), isDigit);
  const auto byte = parseNumber<uint8_t>(digits);
  if (byte == UINT8_MAX) return std::nullopt;
  return readByteNumber(text, prefix.size() + digits.size(), byte);
}

template <typename Read>
void decodePass(std::string& text, Target target, Read read) {
  TextRewriter rewriter{text};
  for (size_t at = text.find('&'); at != std::string::npos; at = text.find('&', at + 1)) {
    const std::optional<Decoded> decoded = read(std::string_view{text}.substr(at));
    if (!decoded) continue;

    std::string character;
    appendUtf8CodePoint(character, decoded->character);
    rewriter.replace(at, decoded->length, target == Target::Ansi ? utf8ToAnsi(character) : character);
  }
  rewriter.finish();
}

// Each pass sees the result of the one before.
void decode(std::string& text, Target target) {
  decodePass(text, target, [](std::string_view rest) { return readNamed(rest, outerEntities); });
  decodePass(text, target, [](std::string_view rest) { return readNamed(rest, innerEntities); });
  decodePass(text, target, [](std::string_view rest) { return readNamed(rest, ampersand); });
  decodePass(text, target, [&](std::string_view rest) { return readHexadecimal(rest, target); });
  decodePass(text, target, readDecimal);
}

const Entity* findEntity(std::string_view reference) {
  for (const std::span<const Entity> entities :
       {std::span<const Entity>{outerEntities}, std::span<const Entity>{innerEntities}}) {
    const auto found = std::ranges::lower_bound(entities, reference, {}, &Entity::reference);
    if (found != entities.end() && found->reference == reference) return &*found;
  }
  return nullptr;
}

// HTML's legacy references, which it also reads without their semicolon: the names of ISO 8859-1's upper
// half and of the four markup characters.
bool readsWithoutSemicolon(const Entity& entity) {
  const char32_t character = entity.htmlCharacter();
  return (character >= 0xA0 && character <= 0xFF) || character == '&' || character == '<' ||
         character == '>' || character == '"';
}

// "&#" and a decimal or "&#x" and a hexadecimal number, the semicolon optional. What names no character
// gives U+FFFD, and the C1 controls the characters of code page 1252, as HTML reads a number.
std::optional<HtmlCharacterReference> readNumericReference(std::string_view text) {
  size_t at = 2;
  const bool hex = at < text.size() && (text[at] == 'x' || text[at] == 'X');
  if (hex) ++at;
  const std::string_view digits = leadingRun(text.substr(at), hex ? isHexDigit : isDigit);
  if (digits.empty()) return std::nullopt;
  constexpr uint32_t beyondUnicode = 0x110000;
  uint32_t value = 0;
  for (const char digit : digits)
    value = std::min(value * (hex ? 16 : 10) + static_cast<uint32_t>(hexDigitValue(digit)), beyondUnicode);
  at += digits.size();
  if (at < text.size() && text[at] == ';') ++at;
  char32_t character = value;
  if (value == 0 || value >= beyondUnicode || (value >= 0xD800 && value <= 0xDFFF)) {
    character = 0xFFFD;
  } else if (value >= 0x80 && value <= 0x9F) {
    character = windows1252ToUnicode(static_cast<uint8_t>(value));
  }
  return HtmlCharacterReference{at, character};
}

}  // namespace

void decodeHtmlEntitiesToUtf8(std::string& text) {
  decode(text, Target::Utf8);
}

void decodeHtmlEntitiesToAnsi(std::string& text) {
  decode(text, Target::Ansi);
}

void encodeHtmlEntitiesAnsi(std::string& text) {
  TextRewriter rewriter{text};
  for (size_t at = 0; at < text.size(); ++at) {
    const std::string_view reference = referenceForByte[static_cast<uint8_t>(text[at])];
    if (!reference.empty()) rewriter.replace(at, 1, reference);
  }
  rewriter.finish();
}

namespace {

const Entity* findNamed(std::string_view name) {
  const Entity* entity = findEntity(std::string{"&"}.append(name).append(";"));
  // HTML also spells six of these names in capitals.
  constexpr std::string_view capitalised[] = {"AMP", "COPY", "GT", "LT", "QUOT", "REG"};
  if (!entity && std::ranges::find(capitalised, name) != std::end(capitalised))
    entity = findEntity(std::string{"&"}.append(toLowerAscii(name)).append(";"));
  return entity;
}

enum class ReferencePlace { Attribute, Text };

// A name followed by ';' is read whole. Without it HTML reads the longest legacy name that the letters and
// digits begin with; in an attribute only where nothing alphanumeric or '=' follows it.
std::optional<HtmlCharacterReference> readReference(std::string_view text, ReferencePlace place) {
  if (!text.starts_with('&')) return std::nullopt;
  if (text.starts_with("&#")) return readNumericReference(text);
  const std::string_view name = leadingRun(text.substr(1), isAlnum);
  if (name.empty()) return std::nullopt;
  const size_t end = 1 + name.size();
  if (end < text.size() && text[end] == ';' && name.size() <= longestReference) {
    if (const Entity* entity = findNamed(name))
      return HtmlCharacterReference{end + 1, entity->htmlCharacter()};
  }
  // In text a name with its ';' that the table lacks may be one that HTML knows ("&centerdot;"), longer
  // than the legacy name it begins with: it is not read.
  if (place == ReferencePlace::Text && end < text.size() && text[end] == ';') return std::nullopt;
  for (size_t length = std::min(name.size(), longestReference); length > 0; --length) {
    const Entity* entity = findNamed(name.substr(0, length));
    if (!entity || !readsWithoutSemicolon(*entity)) continue;
    const size_t after = 1 + length;
    if (place == ReferencePlace::Attribute &&
        (length < name.size() || (after < text.size() && text[after] == '=')))
      return std::nullopt;
    return HtmlCharacterReference{after, entity->htmlCharacter()};
  }
  return std::nullopt;
}

}  // namespace

std::optional<HtmlCharacterReference> readAttributeReference(std::string_view text) {
  return readReference(text, ReferencePlace::Attribute);
}

std::optional<HtmlCharacterReference> readTextReference(std::string_view text) {
  return readReference(text, ReferencePlace::Text);
}

}  // namespace quorvan
