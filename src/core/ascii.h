// Byte classes, ASCII case rules and trimming. Nothing here depends on the locale, and bytes from 0x80 up are
// never folded, so all of it is safe on UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan {

enum class VectorPath;

// Whether a search or comparison tells 'a' from 'A'.
enum class Case { Sensitive, Ignore };

constexpr Case caseRule(bool caseSensitive) {
  return caseSensitive ? Case::Sensitive : Case::Ignore;
}

// What "white space" means throughout the library.
inline constexpr std::string_view whitespaceChars = " \t\r\n";
inline constexpr std::string_view blankChars = " \t";
inline constexpr std::string_view lineBreakChars = "\r\n";
// What ends a line of a protocol as a server reads it: CR, LF, or the NUL at which a C string stops.
inline constexpr std::string_view lineEndChars{"\r\n\0", 3};

constexpr bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

constexpr bool isUpper(char c) {
  return c >= 'A' && c <= 'Z';
}

constexpr bool isLower(char c) {
  return c >= 'a' && c <= 'z';
}

constexpr bool isAlpha(char c) {
  return isUpper(c) || isLower(c);
}

constexpr bool isAlnum(char c) {
  return isAlpha(c) || isDigit(c);
}

constexpr bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

constexpr bool isWhitespace(char c) {
  return isBlank(c) || c == '\r' || c == '\n';
}

constexpr bool isAscii(char c) {
  return static_cast<unsigned char>(c) < 0x80;
}

constexpr char toLowerAscii(char c) {
  return isUpper(c) ? static_cast<char>(c + ('a' - 'A')) : c;
}

constexpr char toUpperAscii(char c) {
  return isLower(c) ? static_cast<char>(c - ('a' - 'A')) : c;
}

// 0 to 15, or -1 for a byte that is no hexadecimal digit.
constexpr int hexDigitValue(char c) {
  if (isDigit(c)) return c - '0';
  const char lower = toLowerAscii(c);
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

constexpr bool isHexDigit(char c) {
  return hexDigitValue(c) >= 0;
}

// Two upper-case digits.
inline void appendHexByte(std::string& out, uint8_t byte) {
  constexpr std::string_view digits = "0123456789ABCDEF";
  out += digits[byte >> 4];
  out += digits[byte & 0x0F];
}

// A set of byte values with a constant-time test, usually built at compile time.
class ByteSet {
public:
  constexpr explicit ByteSet(std::string_view members) {
    for (const char c : members) add(c);
  }

  // The ASCII letters and digits, and the given bytes.
  static constexpr ByteSet alnumAnd(std::string_view others) {
    ByteSet set{others};
    for (char c = '0'; c <= 'z'; ++c) {
      if (isAlnum(c)) set.add(c);
    }
    return set;
  }

  constexpr bool contains(char c) const { return (m_words[wordOf(c)] & bitOf(c)) != 0; }

private:
  static constexpr size_t wordOf(char c) { return static_cast<unsigned char>(c) / 64; }
  static constexpr uint64_t bitOf(char c) { return uint64_t{1} << (static_cast<unsigned char>(c) % 64); }
  constexpr void add(char c) { m_words[wordOf(c)] |= bitOf(c); }

  uint64_t m_words[4] = {};
};

// Letter case

std::string toLowerAscii(std::string_view text);
std::string toUpperAscii(std::string_view text);
void toLowerCase(std::string& text);
void toUpperCase(std::string& text);

// Raises the first letter of the text and each one after a blank, a line feed or '-'.
void capitalizeWords(std::string& text);

constexpr bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (toLowerAscii(a[i]) != toLowerAscii(b[i])) return false;
  }
  return true;
}

constexpr bool beginsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

constexpr bool endsWithIgnoreCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && equalsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

constexpr bool equalsText(std::string_view a, std::string_view b, Case rule) {
  return rule == Case::Ignore ? equalsIgnoreCase(a, b) : a == b;
}

// Negative, zero or positive as the lower-case form of `a` sorts before, with or after that of `b`.
int compareIgnoreCase(std::string_view a, std::string_view b);

// Searching. Positions are npos when nothing is found.

// An empty needle is never found.
size_t indexOfNoCase(std::string_view text, std::string_view needle, size_t from = 0);
size_t indexOf(std::string_view text, std::string_view needle, size_t from = 0, Case rule = Case::Sensitive);

inline bool containsSubstring(std::string_view text, std::string_view needle) {
  return indexOf(text, needle) != std::string_view::npos;
}

inline bool containsSubstringNoCase(std::string_view text, std::string_view needle) {
  return indexOfNoCase(text, needle) != std::string_view::npos;
}

constexpr bool containsChar(std::string_view text, char c) {
  return text.find(c) != std::string_view::npos;
}

// The position of the first byte of the text from `from` on that is in the set, or npos: one pass, one look
// into the set for each byte (std::string_view::find_first_of makes a call of its own for each byte).
constexpr size_t firstOfSet(std::string_view text, const ByteSet& set, size_t from = 0) {
  for (size_t i = from; i < text.size(); ++i) {
    if (set.contains(text[i])) return i;
  }
  return std::string_view::npos;
}

// The position of the first CR or LF from `from` on, or npos: the byte scans of the C library, which pass
// over a line many bytes at a time.
size_t firstLineBreak(std::string_view text, size_t from = 0);

// How many times `c` stands in the text.
size_t countOfChar(std::string_view text, char c);

constexpr bool containsAnyOf(std::string_view text, std::string_view set) {
  return firstOfSet(text, ByteSet{set}) != std::string_view::npos;
}

// Protocol command text, as a command writer hands it to the connection. A CR, LF or NUL that a caller's
// value brought into a line would end it early and start another command, so the writers refuse such text
// whole. One line: it ends with its CRLF, and no CR, LF or NUL stands before that.
constexpr bool isOneCommandLine(std::string_view text) {
  return text.ends_with("\r\n") &&
         !containsAnyOf(text.substr(0, text.size() - 2), std::string_view{"\r\n\0", 3});
}

// A CR, LF or NUL anywhere in a caller's value: such a value cannot stand in a command line, and is refused
// whole rather than trimmed.
constexpr bool holdsLineBreak(std::string_view text) {
  return containsAnyOf(text, std::string_view{"\r\n\0", 3});
}

// Whole lines (a pipelined batch): each CR is followed by LF, each LF follows a CR, the text ends with CRLF
// and holds no NUL.
constexpr bool isWholeCommandLines(std::string_view text) {
  if (!text.ends_with("\r\n")) return false;
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '\0') return false;
    if (c == '\r' && (at + 1 == text.size() || text[at + 1] != '\n')) return false;
    if (c == '\n' && (at == 0 || text[at - 1] != '\r')) return false;
  }
  return true;
}

// Trimming. The results are views into the argument.

constexpr std::string_view trimmedLeft(std::string_view text, std::string_view chars = whitespaceChars) {
  const size_t start = text.find_first_not_of(chars);
  return text.substr(start == std::string_view::npos ? text.size() : start);
}

constexpr std::string_view trimmedRight(std::string_view text, std::string_view chars = whitespaceChars) {
  return text.substr(0, text.find_last_not_of(chars) + 1);
}

constexpr std::string_view trimmed(std::string_view text, std::string_view chars = whitespaceChars) {
  return trimmedRight(trimmedLeft(text, chars), chars);
}

// The longest start of the text whose bytes pass the test: `leadingRun(text, isDigit)`.
template <typename Test>
constexpr std::string_view leadingRun(std::string_view text, Test belongs) {
  size_t length = 0;
  while (length < text.size() && belongs(text[length])) ++length;
  return text.substr(0, length);
}

// The text up to its first white space.
constexpr std::string_view leadingToken(std::string_view text) {
  return text.substr(0, text.find_first_of(whitespaceChars));
}

// Tests of a whole text. All are true for an empty one.

template <typename Test>
constexpr bool consistsOf(std::string_view text, Test belongs) {
  return leadingRun(text, belongs).size() == text.size();
}

bool is7bit(std::string_view text);

// The length of the leading run of ASCII characters other than NUL, found by the best code the CPU has or by
// the one named (core/vector_path.h).
size_t leadingPlainAscii(std::string_view text);
size_t leadingPlainAscii(std::string_view text, VectorPath path);

constexpr bool isHexString(std::string_view text) {
  return consistsOf(text, isHexDigit);
}

constexpr bool isWhitespaceOnly(std::string_view text) {
  return consistsOf(text, isWhitespace);
}

// Digits only, and with `allowDot` at most one '.'.
bool isDecimalNumber(std::string_view text, bool allowDot = false);

// Base64 symbols and white space, with nothing but '=' and white space after the first '='.
bool looksLikeBase64(std::string_view text);

}  // namespace quorvan
