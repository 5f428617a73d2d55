#include "mime/css_tokens.h"

#include "core/ascii.h"
#include "core/string_ops.h"
#include "core/utf8.h"

namespace quorvan {
namespace {

constexpr bool isNewline(char c) {
  return c == '\n' || c == '\r' || c == '\f';
}

constexpr bool isCssBlank(char c) {
  return c == ' ' || c == '\t' || isNewline(c);
}

constexpr bool isNameStart(char c) {
  return isAlpha(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

constexpr bool isNameChar(char c) {
  return isNameStart(c) || isDigit(c) || c == '-';
}

// What cannot stand unescaped in a bare url().
constexpr bool isNonPrintable(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x08 || byte == 0x0B || (byte >= 0x0E && byte <= 0x1F) || byte == 0x7F;
}

}  // namespace

bool CssTokenReader::validEscape(size_t i) const {
  return at(i) == '\\' && i + 1 < m_css.size() && !isNewline(m_css[i + 1]);
}

bool CssTokenReader::startsName(size_t i) const {
  if (i >= m_css.size()) return false;
  const char c = m_css[i];
  if (c == '-')
    return (i + 1 < m_css.size() && (isNameStart(m_css[i + 1]) || m_css[i + 1] == '-')) || validEscape(i + 1);
  return isNameStart(c) || validEscape(i);
}

bool CssTokenReader::startsNumber(size_t i) const {
  char c = at(i);
  if (c == '+' || c == '-') c = at(++i);
  if (c == '.') return i + 1 < m_css.size() && isDigit(m_css[i + 1]);
  return i < m_css.size() && isDigit(c);
}

// At a valid escape's backslash: up to six hex digits and the one blank that may end them, or the character
// after it.
void CssTokenReader::readEscape(std::string& out) {
  ++m_at;
  if (!isHexDigit(at(m_at))) {
    // One character, all of its UTF-8 bytes.
    out += m_css[m_at++];
    while (m_at < m_css.size() && (static_cast<unsigned char>(m_css[m_at]) & 0xC0) == 0x80)
      out += m_css[m_at++];
    return;
  }
  char32_t code = 0;
  for (size_t digits = 0; digits < 6 && m_at < m_css.size() && isHexDigit(m_css[m_at]); ++digits)
    code = code * 16 + hexDigitValue(m_css[m_at++]);
  if (m_css.substr(m_at).starts_with("\r\n")) {
    m_at += 2;
  } else if (m_at < m_css.size() && isCssBlank(m_css[m_at])) {
    ++m_at;
  }
  appendUtf8CodePoint(out,
                      code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ? 0xFFFD : code);
}

std::string CssTokenReader::readName() {
  std::string name;
  for (;;) {
    if (m_at < m_css.size() && isNameChar(m_css[m_at])) {
      name += m_css[m_at++];
    } else if (validEscape(m_at)) {
      readEscape(name);
    } else {
      return name;
    }
  }
}

void CssTokenReader::readString(CssToken& token) {
  const char quote = m_css[m_at++];
  token.kind = CssTokenKind::String;
  token.valueFrom = m_at;
  for (;;) {
    token.valueTo = m_at;
    if (m_at >= m_css.size()) {
      token.unterminated = true;
      return;
    }
    const char c = m_css[m_at];
    if (c == quote) {
      ++m_at;
      return;
    }
    // A line break ends a bad string, and is read again.
    if (isNewline(c)) {
      token.kind = CssTokenKind::BadString;
      return;
    }
    if (c != '\\') {
      token.value += c;
      ++m_at;
    } else if (m_at + 1 >= m_css.size()) {
      ++m_at;
      token.danglingBackslash = true;
    } else if (isNewline(m_css[m_at + 1])) {
      // An escaped line break continues the string and stands for nothing.
      m_at += m_css.substr(m_at + 1).starts_with("\r\n") ? 3 : 2;
    } else {
      readEscape(token.value);
    }
  }
}

// At the end of the text, which leaves a url open, or at the ')' that closes it.
bool CssTokenReader::urlEnds(CssToken& token) {
  if (m_at >= m_css.size()) {
    token.unterminated = true;
    return true;
  }
  if (m_css[m_at] != ')') return false;
  ++m_at;
  return true;
}

// After "url(", where no quote follows the blanks.
void CssTokenReader::readUrl(CssToken& token) {
  token.kind = CssTokenKind::Url;
  while (m_at < m_css.size() && isCssBlank(m_css[m_at])) ++m_at;
  token.valueFrom = m_at;
  for (;;) {
    token.valueTo = m_at;
    if (urlEnds(token)) return;
    const char c = m_css[m_at];
    if (isCssBlank(c)) {
      while (m_at < m_css.size() && isCssBlank(m_css[m_at])) ++m_at;
      if (urlEnds(token)) return;
      return readBadUrlRest(token);
    }
    if (c == '"' || c == '\'' || c == '(' || isNonPrintable(c) || (c == '\\' && !validEscape(m_at)))
      return readBadUrlRest(token);
    if (c == '\\') {
      readEscape(token.value);
    } else {
      token.value += c;
      ++m_at;
    }
  }
}

// A bad url runs to its ')' (not an escaped one) or to the end of the text.
void CssTokenReader::readBadUrlRest(CssToken& token) {
  token.kind = CssTokenKind::BadUrl;
  token.value.clear();
  std::string ignored;
  while (!urlEnds(token)) {
    if (validEscape(m_at)) {
      readEscape(ignored);
    } else {
      if (m_css[m_at] == '\\' && m_at + 1 >= m_css.size()) token.danglingBackslash = true;
      ++m_at;
    }
  }
}

bool CssTokenReader::next(CssToken& token) {
  if (m_at >= m_css.size()) return false;
  token = CssToken{};
  token.from = m_at;
  const char c = m_css[m_at];
  // A name, a function or a url token.
  const auto identLike = [&] {
    std::string name = readName();
    if (at(m_at) != '(') {
      token.kind = CssTokenKind::Ident;
      token.value = std::move(name);
      return;
    }
    ++m_at;
    size_t after = m_at;
    while (after < m_css.size() && isCssBlank(m_css[after])) ++after;
    if (equalsIgnoreCase(name, "url") && at(after) != '"' && at(after) != '\'') return readUrl(token);
    token.kind = CssTokenKind::Function;
    token.value = std::move(name);
  };
  const auto number = [&] {
    if (at(m_at) == '+' || at(m_at) == '-') ++m_at;
    while (m_at < m_css.size() && isDigit(m_css[m_at])) ++m_at;
    if (at(m_at) == '.' && isDigit(at(m_at + 1))) {
      ++m_at;
      while (m_at < m_css.size() && isDigit(m_css[m_at])) ++m_at;
    }
    if (at(m_at) == 'e' || at(m_at) == 'E') {
      const size_t sign = at(m_at + 1) == '+' || at(m_at + 1) == '-' ? 1 : 0;
      if (isDigit(at(m_at + 1 + sign))) {
        m_at += 1 + sign;
        while (m_at < m_css.size() && isDigit(m_css[m_at])) ++m_at;
      }
    }
    // A dimension's unit, or a percentage.
    if (startsName(m_at)) {
      (void)readName();
    } else if (at(m_at) == '%') {
      ++m_at;
    }
  };
  if (c == '/' && at(m_at + 1) == '*') {
    token.kind = CssTokenKind::Comment;
    const size_t end = m_css.find("*/", m_at + 2);
    token.unterminated = end == std::string_view::npos;
    m_at = token.unterminated ? m_css.size() : end + 2;
  } else if (isCssBlank(c)) {
    token.kind = CssTokenKind::Blank;
    while (m_at < m_css.size() && isCssBlank(m_css[m_at])) ++m_at;
  } else if (c == '"' || c == '\'') {
    readString(token);
  } else if (c == '(' || c == '[' || c == '{') {
    token.kind = CssTokenKind::Open;
    ++m_at;
  } else if (c == ')' || c == ']' || c == '}') {
    token.kind = CssTokenKind::Close;
    ++m_at;
  } else if (c == ';') {
    token.kind = CssTokenKind::Semicolon;
    ++m_at;
  } else if (c == '#') {
    ++m_at;
    if (at(m_at) != '\0' && (isNameChar(m_css[m_at]) || validEscape(m_at))) (void)readName();
  } else if ((c == '+' || c == '-' || c == '.') && startsNumber(m_at)) {
    number();
  } else if (c == '-' && m_css.substr(m_at).starts_with("-->")) {
    m_at += 3;
  } else if (c == '<' && m_css.substr(m_at).starts_with("<!--")) {
    m_at += 4;
  } else if (c == '@' && startsName(m_at + 1)) {
    ++m_at;
    token.kind = CssTokenKind::AtKeyword;
    token.value = readName();
  } else if (isDigit(c)) {
    number();
  } else if (startsName(m_at)) {
    identLike();
  } else {
    // A backslash that escapes nothing is a character of its own.
    if (c == '\\' && m_at + 1 >= m_css.size()) token.danglingBackslash = true;
    ++m_at;
  }
  token.to = m_at;
  return true;
}

}  // namespace quorvan
