/*
 * Maps single bytes to Unicode and back through one table for 0x80 to 0x9F, with all other bytes
 * equal to their code points. The text functions apply this mapping character by character, with
 * UTF-8 on the other side.
 */
#include "core/windows1252.h"

#include "core/utf8.h"

namespace quorvan {
namespace {

// The bytes 0x80 to 0x9F, the only ones in which the code page differs from ISO 8859-1.
constexpr uint8_t firstSpecialByte = 0x80;
constexpr std::u16string_view specialCharacters = u"€\x81‚ƒ„…†‡ˆ‰Š‹Œ\x8DŽ\x8F\x90‘’“”•–—˜™š›œ\x9DžŸ";
// The index into the table is the byte less 0x80, so a missing entry would shift all that follow.
static_assert(specialCharacters.size() == 32);

constexpr bool isSpecial(char32_t value) {
  return value >= firstSpecialByte && value < firstSpecialByte + specialCharacters.size();
}

}  // namespace

char32_t windows1252ToUnicode(uint8_t byte) {
  return isSpecial(byte) ? specialCharacters[byte - firstSpecialByte] : byte;
}

std::optional<uint8_t> unicodeToWindows1252(char32_t character) {
  if (character <= UINT8_MAX && !isSpecial(character)) return static_cast<uint8_t>(character);
  // Without this, the cast below would cut U+120AC down to U+20AC and find the euro sign.
  if (isSupplementary(character)) return std::nullopt;

  const size_t index = specialCharacters.find(static_cast<char16_t>(character));
  if (index == std::u16string_view::npos) return std::nullopt;
  return static_cast<uint8_t>(firstSpecialByte + index);
}

std::string ansiToUtf8(std::string_view ansi) {
  std::string utf8;
  utf8.reserve(ansi.size());
  for (const char c : ansi) appendUtf8CodePoint(utf8, windows1252ToUnicode(static_cast<uint8_t>(c)));
  return utf8;
}

std::string utf8ToAnsi(std::string_view utf8) {
  std::string ansi;
  ansi.reserve(utf8.size());
  for (size_t position = 0; position < utf8.size();) {
    const auto character = decodeUtf8Char(utf8, position);
    // The decoder has already moved `position`, so the loop still advances.
    if (!character) continue;
    if (const auto byte = unicodeToWindows1252(*character)) ansi += static_cast<char>(*byte);
  }
  return ansi;
}

}  // namespace quorvan
