#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvan {

enum class CssTokenKind {
  Blank,
  Comment,
  String,
  BadString,
  Url,
  BadUrl,
  Function,   // A name and its '('; `value` is the name with its escapes read.
  AtKeyword,  // `value` is the name after '@', its escapes read.
  Ident,
  Open,   // '(', '[' or '{'.
  Close,  // ')', ']' or '}'.
  Semicolon,
  Other,  // A number, a hash, "<!--", "-->" or any other character.
};

struct CssToken {
  CssTokenKind kind = CssTokenKind::Other;
  size_t from = 0;
  size_t to = 0;
  // The name, string or URL as CSS reads it (escapes read), for the kinds that have one.
  std::string value;
  // Where a string's or a url token's URL is written: inside the quotes, or without the blanks around it.
  size_t valueFrom = 0;
  size_t valueTo = 0;
  // A comment, string or url that the end of the text ends.
  bool unterminated = false;
  // It ends in a backslash that the end of the text leaves escaping nothing.
  bool danglingBackslash = false;
};

// The tokens of a style sheet, one at a time, as CSS's tokenizer reads them: comments, strings, url tokens
// and escapes as CSS ends them, so that no "/*" in a URL or "}" in a string is taken for more. Line breaks
// are LF, CR, CRLF or FF.
class CssTokenReader {
public:
  explicit CssTokenReader(std::string_view css) : m_css(css) {}

  // False at the end of the text.
  bool next(CssToken& token);

private:
  char at(size_t i) const { return i < m_css.size() ? m_css[i] : '\0'; }
  bool validEscape(size_t i) const;
  bool startsName(size_t i) const;
  bool startsNumber(size_t i) const;
  void readEscape(std::string& out);
  std::string readName();
  void readString(CssToken& token);
  void readUrl(CssToken& token);
  void readBadUrlRest(CssToken& token);
  bool urlEnds(CssToken& token);

  std::string_view m_css;
  size_t m_at = 0;
};

}  // namespace quorvan
