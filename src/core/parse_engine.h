#pragma once

#include <optional>
#include <string_view>

#include "core/ascii.h"

namespace quorvan {

// A cursor over a text that it borrows, for formats too loose for a grammar. A zero byte ends the text.
// Captures are views into the text, and leave the cursor on the byte that stopped them.
class ParseEngine {
public:
  explicit ParseEngine(std::string_view text) : m_text{text.substr(0, text.find('\0'))} {}

  bool atEnd() const { return m_cursor == m_text.size(); }
  std::string_view rest() const { return m_text.substr(m_cursor); }
  size_t position() const { return m_cursor; }

  // Both give 0 at the end.
  char peek() const { return atEnd() ? '\0' : m_text[m_cursor]; }
  char consumeChar() { return atEnd() ? '\0' : m_text[m_cursor++]; }

  // Moves past `expected` if it comes next.
  bool consume(std::string_view expected, Case rule = Case::Sensitive);

  // At most `count` bytes.
  std::string_view capture(size_t count);

  // Digits without a sign.
  std::optional<int> captureInteger();

  void skipCharsInSet(std::string_view set) { capture(rest().find_first_not_of(set)); }
  void skipWhitespace() { skipCharsInSet(whitespaceChars); }
  void skipToChar(char c) { captureToNextChar(c); }
  void skipToCharInSet(std::string_view set) { captureUntilInSet(set); }

  // Moves to the next `target`, or to `stop` or the end if that comes first. True when it was the target.
  bool seekCharBeforeStop(char target, char stop);

  // Looks ahead without moving.
  bool findCharBeforeStopSet(char target, std::string_view stops) const;

  // From inside a parenthesis, moves to the ')' that closes it. Returns how many are still open at the end of
  // the text.
  size_t seekMatchingParen();

  // These do not move when the text is absent.
  bool seekToSubstring(std::string_view needle, Case rule = Case::Sensitive);
  bool seekPastSubstring(std::string_view needle, Case rule = Case::Sensitive);
  std::optional<std::string_view> captureThroughSubstring(std::string_view needle,
                                                          Case rule = Case::Sensitive);

  std::string_view captureToNextChar(char c) { return capture(rest().find(c)); }
  std::string_view captureUntilInSet(std::string_view set);

  // Stops at a byte of the set that no backslash precedes.
  std::string_view captureToNextUnescapedOneOf(std::string_view set);

  // Here a backslash that is itself escaped protects nothing.
  std::string_view captureToNextUnescapedChar(char c);

  // Stops at a `c` outside single and double quotes; when there is none, at any `c`.
  std::string_view captureToNextUnquotedChar(char c) { return captureUnquoted(c, false); }

  // The same for ISO-2022-JP, whose double-byte characters may contain the bytes of quotes.
  std::string_view captureToNextUnquotedCharIso2022(char c) { return captureUnquoted(c, true); }

  // Captures up to and including the `close` that ends `depth` levels. Unbalanced text gives nothing, and
  // moves the cursor to the end.
  std::optional<std::string_view> captureBalanced(char open, char close, size_t depth);

private:
  std::string_view captureUnquoted(char c, bool iso2022);
  size_t skipNested(char open, char close, size_t depth);

  std::string_view m_text;
  size_t m_cursor = 0;
};

}  // namespace quorvan
