/*
 * Decodes, checks and encodes UTF-8, and converts whole texts to and from UTF-16 and UTF-32. Two
 * readings stand side by side: decodeUtf8Char lets encoded surrogates through and serves the
 * conversions and isValidUtf8, while utf8TextCharLength refuses them and serves the isUtf8Text
 * family. The scanning loops share one pattern: skipAscii jumps over a plain run, then one of the
 * two readers takes the character at the offset. Both readers index the text at once, so their
 * callers first make sure that the offset lies before the end.
 */
#include "core/utf8.h"

#include <cstdint>
#include <cstring>

#include "core/ascii.h"

namespace quorvan {
namespace {

// By sequence length: the smallest value that needs it, and the bits that mark its lead byte.
constexpr char32_t smallestValue[] = {0, 0, 0x80, 0x800, 0x10000};
constexpr unsigned char leadMark[] = {0, 0, 0xC0, 0xE0, 0xF0};

// 0 for a byte that starts no multi-byte sequence.
constexpr size_t announcedLength(unsigned char lead) {
  if (lead < 0xC0 || lead > 0xF7) return 0;
  if (lead < 0xE0) return 2;
  return lead < 0xF0 ? 3 : 4;
}

// Returns the offset of the first non-ASCII byte from `position` on, or the size. `position` must
// not exceed the size, or the unsigned subtraction would wrap.
size_t skipAscii(std::string_view text, size_t position) {
  constexpr uint64_t highBits = 0x8080808080808080;
  for (uint64_t word = 0; text.size() - position >= sizeof word; position += sizeof word) {
    std::memcpy(&word, text.data() + position, sizeof word);
    // The test tells only that one of the eight bytes is not ASCII. The byte loop below finds
    // which, and also covers a tail of fewer than eight.
    if (word & highBits) break;
  }
  while (position < text.size() && isAscii(text[position])) ++position;
  return position;
}

template <typename Visit>
void forEachCharacter(std::string_view text, Visit visit) {
  for (size_t position = 0; position < text.size();) {
    if (const auto character = decodeUtf8Char(text, position)) visit(*character);
  }
}

}  // namespace

std::optional<char32_t> decodeUtf8Char(std::string_view text, size_t& position) {
  const auto lead = static_cast<unsigned char>(text[position++]);
  if (lead < 0x80) return lead;

  const size_t length = announcedLength(lead);
  if (length == 0) return std::nullopt;

  // Keeps the payload bits of the lead byte: five, four or three for lengths 2, 3 and 4. E2 82 AC
  // gives 0x2, then 0x82, then 0x20AC.
  char32_t value = lead & (0x7Fu >> length);
  for (size_t i = 1; i < length; ++i) {
    // The offending byte is not consumed, so the next call starts at it: in E2 28 the '(' is still
    // read as a character.
    if (position == text.size() || !isUtf8Continuation(text[position])) return std::nullopt;
    value = value << 6 | (static_cast<unsigned char>(text[position++]) & 0x3Fu);
  }
  if (value < smallestValue[length] || value > maxCodePoint) return std::nullopt;
  return value;
}

size_t encodeUtf8CodePoint(char32_t codePoint, char* out) {
  if (codePoint > maxCodePoint) codePoint = replacementCharacter;

  // Tries lengths from the longest down. It stops at 1 at the latest, whose smallest value is 0;
  // 0x20AC is below 0x10000 but not below 0x800, so it takes 3.
  size_t length = maxUtf8SequenceLength;
  while (codePoint < smallestValue[length]) --length;

  // Fills from the back, six bits at a time, so that what is left in the end fits beside the mark
  // in the lead byte.
  for (size_t i = length - 1; i > 0; --i) {
    out[i] = static_cast<char>(0x80 | (codePoint & 0x3F));
    codePoint >>= 6;
  }
  out[0] = static_cast<char>(leadMark[length] | codePoint);
  return length;
}

void appendUtf8CodePoint(std::string& out, char32_t codePoint) {
  if (codePoint < 0x80) return out.push_back(static_cast<char>(codePoint));

  char bytes[maxUtf8SequenceLength];
  out.append(bytes, encodeUtf8CodePoint(codePoint, bytes));
}

bool isValidUtf8(std::string_view text) {
  for (size_t position = skipAscii(text, 0); position < text.size(); position = skipAscii(text, position)) {
    if (!decodeUtf8Char(text, position)) return false;
  }
  return true;
}

namespace {

// By the well-formed sequences of the Unicode Standard's table 3-7, which bounds each second byte so that
// no sequence is overlong, a surrogate or past U+10FFFF: the length of the character of more than one byte
// at `position`, or 0.
size_t utf8TextCharLength(std::string_view text, size_t position) {
  const auto byteAt = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byteAt(position);
  const size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // Leads C0 and C1 could only begin overlong forms. The size check also keeps the reads below
  // inside the text.
  if (lead < 0xC2 || lead > 0xF4 || text.size() - position < length) return 0;

  const unsigned char second = byteAt(position + 1);
  const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (second < low || second > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!isUtf8Continuation(text[position + i])) return 0;
  }
  return length;
}

}  // namespace

size_t utf8TextLength(std::string_view text) {
  for (size_t position = skipAscii(text, 0); position < text.size(); position = skipAscii(text, position)) {
    const size_t length = utf8TextCharLength(text, position);
    if (length == 0) return position;
    position += length;
  }
  return text.size();
}

bool isUtf8Text(std::string_view text) {
  return utf8TextLength(text) == text.size();
}

std::string utf8TextShown(std::string_view text) {
  constexpr char digits[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  size_t position = 0;
  while (position < text.size()) {
    const size_t ascii = skipAscii(text, position);
    shown.append(text.substr(position, ascii - position));
    // The reader below needs a byte at `position`, so a text that ends in ASCII must leave here.
    if ((position = ascii) == text.size()) break;
    if (const size_t length = utf8TextCharLength(text, position)) {
      shown.append(text.substr(position, length));
      position += length;
      continue;
    }
    // Only one byte is shown as an escape before reading resumes, so ED A0 80 comes out as
    // \xED\xA0\x80.
    const auto byte = static_cast<unsigned char>(text[position++]);
    shown.append({'\\', 'x', digits[byte >> 4], digits[byte & 15]});
  }
  return shown;
}

size_t utf8CharStart(std::string_view text, size_t position) {
  if (position >= text.size()) return text.size();

  for (size_t back = 0; back < maxUtf8SequenceLength && back <= position; ++back) {
    const char c = text[position - back];
    if (isUtf8Continuation(c)) continue;
    // The lead byte must announce enough bytes to reach `position`; otherwise the byte there
    // stands alone. In E2 82 AC, offset 2 leads back to 0, but in 'a' 80 offset 1 stays 1.
    return announcedLength(static_cast<unsigned char>(c)) > back ? position - back : position;
  }
  return position;
}

size_t countUtf16Units(std::string_view text) {
  size_t units = 0;
  for (size_t position = 0; position < text.size();) {
    const size_t asciiEnd = skipAscii(text, position);
    units += asciiEnd - position;
    position = asciiEnd;
    if (position == text.size()) break;
    // Counts as utf8ToUtf16 writes: two units above U+FFFF, one for an encoded surrogate, none for
    // a malformed sequence.
    if (const auto character = decodeUtf8Char(text, position)) units += isSupplementary(*character) ? 2 : 1;
  }
  return units;
}

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string wide;
  // Enough for any input, since no character takes more UTF-16 units than UTF-8 bytes.
  wide.reserve(text.size());
  forEachCharacter(text, [&](char32_t character) {
    if (isSupplementary(character)) {
      wide += highSurrogateOf(character);
      wide += lowSurrogateOf(character);
    } else {
      wide += static_cast<char16_t>(character);
    }
  });
  return wide;
}

std::u32string utf8ToUtf32(std::string_view text) {
  std::u32string wide;
  wide.reserve(text.size());
  forEachCharacter(text, [&](char32_t character) { wide += character; });
  return wide;
}

std::string utf16ToUtf8(std::u16string_view text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t character = text[i];
    // A surrogate without its partner falls through and is written as a three-byte sequence. D83D
    // DE00 joins to U+1F600, and the increment below skips the low half.
    if (isHighSurrogate(character) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      character = joinSurrogates(character, text[++i]);
    }
    appendUtf8CodePoint(narrow, character);
  }
  return narrow;
}

std::string utf32ToUtf8(std::u32string_view text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (const char32_t character : text) appendUtf8CodePoint(narrow, character);
  return narrow;
}

std::string utf8ToModifiedUtf8(std::string_view text) {
  std::string modified;
  modified.reserve(text.size());
  // Going through UTF-16 splits the pairs, and each half is then encoded alone: U+1F600 becomes ED
  // A0 BD ED B8 80.
  for (const char16_t unit : utf8ToUtf16(text)) appendUtf8CodePoint(modified, unit);
  return modified;
}

}  // namespace quorvan
