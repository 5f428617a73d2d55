// UTF-8 and its arithmetic relatives. An encoded surrogate (ED A0 80) is let through, so that a lone
// surrogate from a script survives a round trip; overlong forms and values above U+10FFFF are malformed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan {

inline constexpr std::string_view utf8Bom = "\xEF\xBB\xBF";
inline constexpr char32_t replacementCharacter = 0xFFFD;
inline constexpr char32_t maxCodePoint = 0x10FFFF;
inline constexpr size_t maxUtf8SequenceLength = 4;

constexpr bool hasUtf8Bom(std::string_view text) {
  return text.starts_with(utf8Bom);
}

constexpr std::string_view withoutUtf8Bom(std::string_view text) {
  return hasUtf8Bom(text) ? text.substr(utf8Bom.size()) : text;
}

constexpr bool isUtf8Continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

constexpr bool isHighSurrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

constexpr bool isLowSurrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

constexpr bool isSurrogate(char32_t unit) {
  return isHighSurrogate(unit) || isLowSurrogate(unit);
}

// True for a character that takes two UTF-16 units.
constexpr bool isSupplementary(char32_t codePoint) {
  return codePoint > 0xFFFF;
}

constexpr char32_t joinSurrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

constexpr char16_t highSurrogateOf(char32_t codePoint) {
  return static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
}

constexpr char16_t lowSurrogateOf(char32_t codePoint) {
  return static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
}

// Reads the character at `position`, which must lie inside the text, and moves past it. A malformed sequence
// gives nothing, and `position` moves to the next byte that could start a character.
std::optional<char32_t> decodeUtf8Char(std::string_view text, size_t& position);

// Writes at most maxUtf8SequenceLength bytes and returns their number. A value beyond Unicode becomes U+FFFD.
size_t encodeUtf8CodePoint(char32_t codePoint, char* out);
void appendUtf8CodePoint(std::string& out, char32_t codePoint);

// Well formed to `decodeUtf8Char`, encoded surrogates included: a sniff for bytes that look like text.
// Whether bytes are UTF-8 text, to be kept or handed on as such, is `isUtf8Text`.
bool isValidUtf8(std::string_view text);
// As `isValidUtf8`, and without the encoded surrogates that RFC 3629 rules out.
bool isUtf8Text(std::string_view text);
// The size of the longest start of the text that is UTF-8 text as `isUtf8Text` reads it: the offset of the
// first byte that is no part of such a character, or the size of the text.
size_t utf8TextLength(std::string_view text);
// The text with each byte that is not part of a character of `isUtf8Text` shown as \xNN, for a log.
std::string utf8TextShown(std::string_view text);

// The start of the character that holds the byte at `position`; the size of the text from its end on.
size_t utf8CharStart(std::string_view text, size_t position);

// The longest start of the text that has at most `maxBytes` bytes and cuts no character.
inline std::string_view utf8Prefix(std::string_view text, size_t maxBytes) {
  return text.substr(0, utf8CharStart(text, maxBytes));
}

// Whole texts. Malformed UTF-8 is dropped, and not counted.

size_t countUtf16Units(std::string_view text);
std::u16string utf8ToUtf16(std::string_view text);
std::u32string utf8ToUtf32(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);
std::string utf32ToUtf8(std::u32string_view text);

// CESU-8, as Java expects it: each half of a surrogate pair is a three-byte sequence of its own.
std::string utf8ToModifiedUtf8(std::string_view text);

}  // namespace quorvan
