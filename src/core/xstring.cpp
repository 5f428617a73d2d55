/*
 * Converts between the UTF-8 that the string holds and its ANSI and UTF-16 forms, with the
 * conversions themselves left to the free functions.
 */
#include "core/xstring.h"

#include "core/windows1252.h"

namespace quorvan {

XString XString::secure() {
  XString text;
  text.setSecure();
  return text;
}

std::string XString::getAnsi() const {
  return utf8ToAnsi(m_utf8);
}

void XString::setFromAnsi(std::string_view text) {
  *this = ansiToUtf8(text);
}

void XString::setFromUtf16(std::u16string_view text) {
  weakClear();
  appendUtf16(text);
}

void XString::appendAnsi(std::string_view text) {
  m_utf8.append(ansiToUtf8(text));
}

void XString::appendUtf16(std::u16string_view text) {
  constexpr char16_t swappedMark = 0xFFFE;
  if (text.starts_with(swappedMark)) text.remove_prefix(1);
  // An ordinary mark, U+FEFF, becomes EF BB BF here, and appendUtf8 drops it.
  appendUtf8(utf16ToUtf8(text));
}

}  // namespace quorvan
