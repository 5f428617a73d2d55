// The string of the native API, for programs that link the library directly. Scripts do not use it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/ascii.h"
#include "core/split.h"
#include "core/xstring.h"

namespace quorvan {

class QvString;
struct QuorvanSysTime;
enum class Script;

template <class Char>
class QvBasicStringArray;

// What the native classes share: the language of the program that hosts them.
class QvObject {
public:
  static constexpr int hostJava = 13;
  static constexpr int hostPython3 = 15;

  // Java and Python 3 make UTF-8 the default. Java also asks, for good, for CESU-8 in all that it is given.
  static void setHostLanguage(int language);

protected:
  static bool defaultsToUtf8();
  static bool wantsModifiedUtf8();
};

// A text argument in any of its forms: `char` in the charset of the object that receives it, UTF-16, or
// another string. A null pointer is an empty text.
class QvText {
public:
  QvText(const char* text) : m_text{std::string_view{text ? text : ""}} {}
  QvText(std::string_view text) : m_text{text} {}
  QvText(const char16_t* text) : m_text{std::u16string_view{text ? text : u""}} {}
  QvText(std::u16string_view text) : m_text{text} {}
  QvText(const QvString& text) : m_text{&text} {}

  XString read(bool narrowIsUtf8) const;

private:
  std::variant<std::string_view, std::u16string_view, const QvString*> m_text;
};

// Positions and counts are in UTF-16 units. A returned pointer lasts until the string changes or the same
// getter is called again.
class QvString : public QvObject {
public:
  QvString() = default;
  explicit QvString(XString text) : m_text{std::move(text)} {}

  // Whether `char` texts are UTF-8 or ANSI.
  bool get_Utf8() const { return m_utf8; }
  void put_Utf8(bool utf8) { m_utf8 = utf8; }

  const XString& text() const { return m_text; }
  XString& text() { return m_text; }
  void setSecure(bool secure) { m_text.setSecure(secure); }

  // Setting and appending
  void assign(QvText text) { m_text = read(text); }
  void assignInt(int value) { m_text = std::to_string(value); }
  void assignBool(bool value) { m_text = value ? "true" : "false"; }
  void setFromAnsi(std::string_view text) { m_text.setFromAnsi(text); }
  void setFromUtf8(std::string_view text) { m_text.setFromUtf8(text); }
  void clear() { m_text.clear(); }

  void prepend(QvText text) { m_text.prependUtf8(read(text)); }
  void append(QvText text) { m_text.appendUtf8(read(text)); }
  void appendAnsi(std::string_view text) { m_text.appendAnsi(text); }
  void appendUtf8(std::string_view text) { m_text.appendUtf8(text); }
  void appendChar(char ansi) { appendAnsi({&ansi, 1}); }
  void appendCharW(char16_t unit);
  void appendInt(int value) { m_text.appendInt(value); }
  void appendFromCharset(std::string_view bytes, QvText charset);
  void appendHexDump(ByteView bytes);
  void appendLastWindowsError();
  void appendCurrentDateRfc822();
  void appendDateRfc822(const QuorvanSysTime& time);

  // Reading
  const char* getString() { return m_utf8 ? getUtf8() : getAnsi(); }
  const char* getUtf8();
  const char* getAnsi();
  const char16_t* getUtf16();
  const char* getConverted(QvText charset);
  size_t getSizeUtf8() { return std::string_view{getUtf8()}.size(); }
  size_t getNumChars() const { return m_text.getNumChars(); }
  char lastChar() const;
  size_t countCharOccurrences(char ansi) const;
  size_t countScript(Script script) const;

  // A negative count reaches to the end.
  QvString substring(int start, int count) const;
  std::optional<QvString> afterBetween(QvText searchAfter, QvText beginMark, QvText endMark) const;

  // Searching and comparing
  bool contains(QvText text, Case rule = Case::Sensitive) const;
  bool containsAnyOf(QvText characters) const;
  bool beginsWith(QvText text) const { return m_text.view().starts_with(read(text).view()); }
  bool endsWith(QvText text) const { return m_text.view().ends_with(read(text).view()); }
  bool equals(QvText text, Case rule = Case::Sensitive) const;
  bool matches(QvText pattern, Case rule = Case::Sensitive) const;
  int compare(QvText text) const;
  int indexOf(QvText text) const;

  // Editing
  size_t replaceAll(QvText value, QvText replacement, Case rule = Case::Sensitive);
  bool replaceFirst(QvText value, QvText replacement, Case rule = Case::Sensitive);
  size_t replaceBetween(QvText beginMark, QvText endMark, QvText value, QvText replacement);
  size_t removeAll(QvText value) { return replaceAll(value, ""); }
  bool removeFirst(QvText value) { return replaceFirst(value, ""); }
  void removeChunk(size_t start, size_t count);
  void removeDelimited(QvText beginMark, QvText endMark, Case rule);
  void chopAt(QvText marker);
  void shorten(size_t count);
  void trim();
  void trimSpacesTabs();
  void trimInsideSpaces();
  void toCRLF();
  void toLF();
  void toLowerCase();
  void toUpperCase();

  // Encodings. `encode` and `decode` take "base64", "hex", "qp", "url" and every other name.
  bool encode(QvText encoding, QvText charset) { return m_text.encode(read(encoding), read(charset)); }
  bool decode(QvText encoding, QvText charset) { return m_text.decode(read(encoding), read(charset)); }
  void qbDecode();
  void entityEncode();
  void decodeXmlSpecial();
  void encodeXmlSpecial();
  bool punyEncode();
  bool punyDecode();

  // Defined in docmodel/html/.
  void entityDecode();

  // Defined in crypto/.
  bool appendRandom(size_t count, QvText encoding);
  void obfuscate();
  void unobfuscate();

  // A byte-order mark overrules the charset when loading, and is written for a name that starts with "bom:".
  bool loadFile(QvText path, QvText charset);
  bool saveToFile(QvText path, QvText charset) const;

  // These append to an array of either width.
  template <class Char>
  void splitOnAnyOf(QvText delimiters, SplitRules rules, bool keepEmpty,
                    QvBasicStringArray<Char>& out) const {
    out.appendPieces(quorvan::splitOnAnyOf(m_text, read(delimiters), rules), keepEmpty);
  }

  template <class Char>
  void splitAtWhitespace(QvBasicStringArray<Char>& out) const {
    splitOnAnyOf(whitespaceChars, quotesAndEscapes, false, out);
  }

  template <class Char>
  void tokenize(QvText punctuation, QvBasicStringArray<Char>& out) const {
    out.appendPieces(quorvan::tokenize(m_text, read(punctuation)), false);
  }

private:
  XString read(QvText text) const { return text.read(m_utf8); }
  std::string& utf8() { return m_text.getUtf8Sb_rw(); }

  XString m_text;
  bool m_utf8 = defaultsToUtf8();

  // What the getters last handed out.
  std::string m_modifiedUtf8;
  std::string m_ansi;
  std::string m_converted;
  std::u16string m_utf16;
};

}  // namespace quorvan
