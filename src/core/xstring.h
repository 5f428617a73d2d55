#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include "core/string_buffer.h"
#include "core/utf8.h"

namespace quorvan {

class DataBuffer;

// The string that crosses the API: UTF-8, not validated. A byte-order mark at the start of a text that a
// setter puts into it is dropped, but not at the start of another XString, nor of the text it is made
// from: a caller's string arrives whole, the charset readers drop the mark of each text they decode, and a
// U+FEFF that then begins it is a character. It converts to and from
// std::string_view, so the free functions of ascii.h, string_ops.h, split.h and text/unicode_case.h apply
// to it; those that edit take `getUtf8Sb_rw()`.
class XString {
public:
  XString() = default;
  XString(const char* utf8) : m_utf8{std::string_view{utf8}} {}
  XString(std::string_view utf8) : m_utf8{utf8} {}
  XString(std::string utf8) : m_utf8{std::move(utf8)} {}

  // An empty string for passwords: it wipes every block that it lets go of, and so do its copies.
  static XString secure();
  void setSecure(bool secure = true) { m_utf8.setSecureBuf(secure); }
  bool isSecure() const { return m_utf8.isSecure(); }

  operator std::string_view() const { return m_utf8; }
  std::string_view view() const { return m_utf8; }
  ByteView bytes() const { return asBytes(m_utf8); }
  const std::string& getUtf8() const { return m_utf8.str(); }
  std::string& getUtf8Sb_rw() { return m_utf8.str(); }
  size_t getSizeUtf8() const { return m_utf8.getSize(); }
  bool isEmpty() const { return m_utf8.isEmpty(); }
  size_t getMemoryUsage() const { return m_utf8.getMemoryUsage(); }

  template <std::convertible_to<std::string_view> Text>
  bool operator==(const Text& other) const {
    return m_utf8 == other;
  }

  // The other forms are made anew at each call. Characters are counted as a script counts them, in UTF-16.
  std::string getAnsi() const;
  std::u16string getUtf16() const { return utf8ToUtf16(m_utf8); }
  std::u32string getUtf32() const { return utf8ToUtf32(m_utf8); }
  size_t getNumChars() const { return countUtf16Units(m_utf8); }

  void setFromUtf8(std::string_view text) { m_utf8.setString(withoutUtf8Bom(text)); }
  template <std::same_as<XString> Text>
  void setFromUtf8(const Text& text) {
    m_utf8.setString(text.view());
  }
  // As setFromUtf8 and appendUtf8, for a text that lost its mark where it came in, such as a part of another
  // XString: a U+FEFF at its start is a character.
  void setVerbatim(std::string_view text) { m_utf8.setString(text); }
  void appendVerbatim(std::string_view text) { m_utf8.append(text); }
  void setFromAnsi(std::string_view text);
  void setFromUtf16(std::u16string_view text);

  void prependUtf8(std::string_view text) { m_utf8.prepend(withoutUtf8Bom(text)); }
  void appendUtf8(std::string_view text) { m_utf8.append(withoutUtf8Bom(text)); }
  template <std::same_as<XString> Text>
  void prependUtf8(const Text& text) {
    m_utf8.prepend(text.view());
  }
  template <std::same_as<XString> Text>
  void appendUtf8(const Text& text) {
    m_utf8.append(text.view());
  }
  void appendAnsi(std::string_view text);
  void appendUtf16(std::u16string_view text);
  void appendInt(int64_t value) { m_utf8.appendInt(value); }

  void weakClear() { m_utf8.weakClear(); }
  void clear() { m_utf8.clear(); }
  void secureClear() { m_utf8.secureClear(); }

  // Defined in text/. A charset's name may also be that of a binary-to-text encoding, as in "base64".

  // Appends the text in a charset: the code page `unnamed` where no name is given (the ANSI code page, 1252,
  // unless the member's readers take another), UTF-8 for a known name without a code page. False when the
  // charset lacks a character or no converter knows it.
  static constexpr int kAnsiCodePage = 1252;
  bool getConvertedByName(std::string_view charset, DataBuffer& out, bool withBom = false,
                          int unnamed = kAnsiCodePage) const;
  bool getConvertedByCodePage(int codePage, DataBuffer& out, bool withBom = false) const;
  // As `getConvertedByName`, for text that a reader of the charset takes back, as from a file: under "utf-16"
  // or "utf-32" a text that begins with U+FEFF gets a mark before it, which such a reader takes away.
  bool getReadableByName(std::string_view charset, DataBuffer& out, bool withBom = false,
                         int unnamed = kAnsiCodePage) const;

  // An empty or unknown name means UTF-8.
  void appendFromCharset(ByteView bytes, std::string_view charset);

  // For the contents of files: an unknown name means ANSI, and what starts with the byte-order mark of
  // UTF-16 or UTF-32 is read as that even though UTF-8 was named. Zero bytes alone do not make UTF-16 of a
  // UTF-8 text, which may hold NULs.
  void setFromCharset(ByteView bytes, std::string_view charset);

  // Replace the text by the encoding of its bytes in a charset, and back. Failure leaves it unchanged.
  bool encode(std::string_view encoding, std::string_view charset);
  bool decode(std::string_view encoding, std::string_view charset);
  bool changeEncoding(std::string_view from, std::string_view to);

  // Defined in files/. With "-verify" after the charset's name, bytes that do not conform fail the load.
  [[nodiscard]] bool loadFileUtf8(std::string_view path, std::string_view charset, LogBase& log);

  // Writes the file even when the charset lacks a character, but then returns false.
  [[nodiscard]] bool saveToFile(std::string_view path, std::string_view charset, bool withBom,
                                LogBase& log) const;

  // Leaves alone a file that already has the right bytes, and writes nothing when a character is lacking.
  [[nodiscard]] bool saveToFileIfChanged(std::string_view path, std::string_view charset, bool withBom,
                                         LogBase& log) const;

private:
  StringBuffer m_utf8;
};

}  // namespace quorvan
