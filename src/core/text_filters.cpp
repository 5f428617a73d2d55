/*
 * Rewrites text for narrow purposes: dropping terminal sequences, composing accents, guessing
 * singulars, and reducing or counting bytes. The functions keep no state between calls; some
 * return a new string, others change their argument in place. Finding, removing and judging cut
 * terminal sequences all rest on terminalSequenceLength, so they agree on what is dropped. Accents
 * and plurals come from constant tables scanned from the top, where the first match wins.
 */
#include "core/text_filters.h"

#include <algorithm>

#include "core/string_ops.h"
#include "core/utf8.h"

namespace quorvan {
namespace {

constexpr size_t npos = std::string_view::npos;

// 0 when the text starts with an escape character that is to stay.
constexpr std::string_view windowSizeQuery = "\0337\033[r\033[999;999H\033[6n\0338";
constexpr size_t longestColourCode = 16;

size_t terminalSequenceLength(std::string_view text) {
  if (text.starts_with(windowSizeQuery)) return windowSizeQuery.size();
  // Without an 'm' in the first 16 bytes, npos + 1 wraps to 0, so the ESC stays. In "\033[1;31m"
  // the 'm' is at offset 6, which gives 7.
  return text.starts_with("\033[") ? text.substr(0, longestColourCode).find('m') + 1 : 0;
}

// An index into `letters` is also the index into `composed`, so both must keep the same order and
// length.
struct Accent {
  std::string_view mark;
  std::string_view letters;
  std::u32string_view composed;
};

constexpr Accent accents[] = {
    {"\u0300", "aeiouAEIOU", U"àèìòùÀÈÌÒÙ"},
    {"\u0301", "aeiouyAEIOUY", U"áéíóúýÁÉÍÓÚÝ"},
    {"\u0302", "aeiouAEIOU", U"âêîôûÂÊÎÔÛ"},
    {"\u0303", "anoANO", U"ãñõÃÑÕ"},
    {"\u0308", "aeiouyAEIOUY", U"äëïöüÿÄËÏÖÜŸ"},
    {"\u030A", "aA", U"åÅ"},
    {"\u0326", "cC", U"çÇ"},
};
// The UTF-8 size of a mark; each mark in the table must take two bytes.
constexpr size_t markLength = 2;

std::optional<char32_t> composedStart(std::string_view text) {
  if (text.size() <= markLength || isAscii(text[1])) return std::nullopt;
  for (const Accent& accent : accents) {
    const size_t index = accent.letters.find(text.front());
    if (index != npos && text.substr(1).starts_with(accent.mark)) return accent.composed[index];
  }
  return std::nullopt;
}

struct PluralRule {
  std::string_view plural;
  std::string_view singular;
};

// The first ending that fits decides.
constexpr PluralRule pluralRules[] = {
    {"ives", "ive"}, {"oves", "ove"}, {"eves", "eve"}, {"ves", "f"},   {"oss", "oss"},
    {"ess", "ess"},  {"iss", "iss"},  {"ass", "ass"},  {"uss", "uss"}, {"ies", "y"},
    {"hes", "h"},    {"xes", "x"},    {"izes", "ize"}, {"zes", "z"},   {"oes", "oes"},
};

// All bytes accepted here lie in 0x80-0xBF, the range of UTF-8 continuation bytes. "ä" in UTF-8 is
// C3 A4, and A4 counts; in code page 1252 it is E4, which does not.
bool isImprobableAnsi(unsigned char byte) {
  if (byte < 0xA4) return byte == 0x81 || byte == 0x83 || (byte >= 0x85 && byte <= 0x8C);
  return byte <= 0xBF && byte != 0xA9 && byte != 0xAE;
}

}  // namespace

std::vector<std::pair<size_t, size_t>> ansiEscapeSpans(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> spans;
  for (size_t at = 0, escape; (escape = text.find('\033', at)) != npos;) {
    const size_t dropped = terminalSequenceLength(text.substr(escape));
    if (dropped > 0) spans.emplace_back(escape, dropped);
    // An ESC that stays is stepped over by one byte, or the loop would find it forever.
    at = escape + std::max<size_t>(dropped, 1);
  }
  return spans;
}

size_t ansiEscapesDecidedSize(std::string_view text) {
  for (size_t at = 0, escape; (escape = text.find('\033', at)) != npos;) {
    const std::string_view rest = text.substr(escape);
    // A lone ESC at the end is caught here too, since the query begins with one.
    if (rest.size() < windowSizeQuery.size() && windowSizeQuery.starts_with(rest)) return escape;
    // At 16 bytes without an 'm' the sequence is known to stay, so only a shorter rest is
    // undecided: "ok\033[3" gives 2.
    if (rest.starts_with("\033[") && rest.size() < longestColourCode && !containsChar(rest, 'm'))
      return escape;
    at = escape + std::max<size_t>(terminalSequenceLength(rest), 1);
  }
  return text.size();
}

std::string stripAnsiEscapes(std::string_view text) {
  std::string plain;
  size_t at = 0;
  for (const auto& [escape, dropped] : ansiEscapeSpans(text)) {
    plain += text.substr(at, escape - at);
    at = escape + dropped;
  }
  return plain.append(text.substr(at));
}

std::string composeCombiningMarks(std::string_view text) {
  std::string result;
  while (!text.empty()) {
    const auto composed = composedStart(text);
    composed ? appendUtf8CodePoint(result, *composed) : result.push_back(text.front());
    // A composed letter is not looked at again, so a second mark after it is copied as it stands.
    text.remove_prefix(composed ? 1 + markLength : 1);
  }
  return result;
}

std::string unpluralize(std::string_view noun) {
  constexpr size_t longestRegularNoun = 3;
  if (!noun.ends_with('s') || equalsIgnoreCase(noun, "always")) return std::string{noun};

  const std::string_view stem = noun.substr(0, noun.size() - 1);
  // Words such as "bus" and "gas" stay whole. An 'e' before the 's' is left to the rules below.
  if (!stem.empty() && (isDigit(stem.back()) || containsChar("aiou", stem.back()))) return std::string{noun};
  if (noun.size() <= longestRegularNoun) return std::string{stem};

  // "olives" meets "ives" before "ves" and gives "olive", while "wolves" gets as far as "ves" and
  // gives "wolf".
  for (const auto& [plural, singular] : pluralRules) {
    if (noun.ends_with(plural))
      return std::string{noun.substr(0, noun.size() - plural.size())}.append(singular);
  }
  return std::string{stem};
}

std::string unBackslash(std::string_view text) {
  std::string plain;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\\') ++at;
    // After a final backslash `at` equals the size, where substr gives an empty text but indexing
    // would not be allowed; that backslash is dropped.
    plain += text.substr(at, 1);
  }
  return plain;
}

void forceAlphanumeric(std::string& text) {
  for (char& c : text) {
    // 0xC1 becomes 'A' (0x41), while '-' has no letter or digit in its low bits and becomes '0'.
    const auto low = static_cast<char>(c & 0x7F);
    c = isAlnum(low) ? low : '0';
  }
}

void removePathUnsafeChars(std::string& path) {
  removeAnyOf(path, "*<>?|");
  replaceChar(path, '\\', '/');
}

void keepDigitsAndSpaces(std::string& text) {
  std::erase_if(text, [](char c) { return !isDigit(c) && c != ' '; });
}

std::string removeOddBytes(std::string_view utf16) {
  std::string lowBytes;
  // Units above 0xFF lose their high byte, and with an odd size the last byte is kept.
  for (size_t at = 0; at < utf16.size(); at += 2) lowBytes += utf16[at];
  return lowBytes;
}

HighBitCounts countHighBitBytes(std::string_view text) {
  return {static_cast<size_t>(std::ranges::count_if(text, [](char c) { return !isAscii(c); })),
          static_cast<size_t>(std::ranges::count_if(text, isImprobableAnsi))};
}

}  // namespace quorvan
