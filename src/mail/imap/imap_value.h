#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan {

// One value of an IMAP response (RFC 3501 section 4): an atom, NIL, a string that came quoted or as a
// literal, or a parenthesised list. A list is kept as the span of text between its parentheses, which an
// `ImapTokenizer` reads one value at a time, so that reading a response makes no node for each value: what
// parsing takes is bounded by the bytes of the response, however many values they hold.
struct ImapValue {
  enum class Kind : uint8_t { Atom, Nil, String, List };

  Kind kind = Kind::Atom;
  std::string text;         // an atom, or a string without its quotes; empty for NIL and a list
  std::string_view inside;  // a list's text between its parentheses, in the text it was read from

  bool isList() const { return kind == Kind::List; }
  bool isNil() const { return kind == Kind::Nil; }
  // NIL reads as empty.
  std::string_view str() const { return text; }
  bool isAtom(std::string_view name) const;
  // The item of a list at `index`, read from its text; null past its end.
  std::optional<ImapValue> item(size_t index) const;
};

// Reads values from the text of one response, in which each literal {n} or ~{n} is followed by CRLF and
// exactly n bytes, as the response reader put them. The bytes of a literal are taken by count and never
// looked into. A list is read over, not into, with its strings and literals, and stands as its span of text.
class ImapTokenizer {
public:
  explicit ImapTokenizer(std::string_view text) : m_text{text} {}

  // Null at the end of the text, or when the text is malformed; `ok` tells the two apart.
  std::optional<ImapValue> next();
  // Passes over the next value without copying it; false at the end or where the text is malformed.
  bool skip();
  // Up to the next space or the end; an atom may hold a bracketed section with spaces, such as
  // BODY[HEADER.FIELDS (FROM)].
  std::optional<std::string> atom();
  // All that is left of the line, as a response's human-readable text.
  std::string_view rest();

  bool atEnd();
  bool ok() const { return m_ok; }
  size_t position() const { return m_pos; }

private:
  // Each reads over what stands at the position, into `out` unless it is null.
  bool quoted(std::string* out);
  bool literal(std::string* out);
  bool literalAt(size_t at) const;
  bool skipList();
  void skipSpaces();

  std::string_view m_text;
  size_t m_pos = 0;
  bool m_ok = true;
};

// The whole text as a list of values; null when it is malformed.
std::optional<std::vector<ImapValue>> tokenizeImap(std::string_view text);

// Modified UTF-7 of mailbox names (RFC 3501 section 5.1.3), to and from UTF-8. Decoding fails on a
// malformed name.
std::string encodeMailboxName(std::string_view utf8);
std::optional<std::string> decodeMailboxName(std::string_view encoded);

// The argument as a quoted string, with backslash and double quote escaped; null when it holds CR, LF or NUL,
// which no quoted string can carry.
std::optional<std::string> imapQuoted(std::string_view text);
bool needsLiteral(std::string_view text);

}  // namespace quorvan
