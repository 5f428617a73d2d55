#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan {

// One value of an IMAP response (RFC 3501 section 4): an atom, NIL, a string that came quoted or as a
// literal, or a parenthesised list.
struct ImapValue {
  enum class Kind : uint8_t { Atom, Nil, String, List };

  Kind kind = Kind::Atom;
  std::string text;
  std::vector<ImapValue> items;

  bool isList() const { return kind == Kind::List; }
  bool isNil() const { return kind == Kind::Nil; }
  // NIL reads as empty.
  std::string_view str() const { return text; }
  bool isAtom(std::string_view name) const;
};

// The most values (atoms, strings and lists) that a response of `bytes` bytes may hold. Each value becomes a
// node of the parsed response, many times the size of a short atom, so their number is bounded by the bytes
// that carry them: one per 64 bytes, beyond an allowance that covers the structure of a message of thousands
// of parts. The reader refuses a response past it, and the tokenizer any text past it.
inline constexpr size_t kImapFreeValues = 65536;
constexpr size_t imapValueBudget(size_t bytes) {
  return kImapFreeValues + bytes / 64;
}

// Reads values from the text of one response, in which each literal {n} is followed by CRLF and exactly n
// bytes, as the response reader put them. The bytes of a literal are taken by count and never looked into.
class ImapTokenizer {
public:
  static constexpr int kMaxDepth = 1000;

  // With `skipsDeepLists`, a list nested deeper than kMaxDepth is read over and stands as an empty list,
  // so that the values around it still read; otherwise it makes the text malformed.
  explicit ImapTokenizer(std::string_view text, bool skipsDeepLists = false)
      : m_text{text}, m_skipsDeepLists{skipsDeepLists} {}

  // Null at the end of the text, or when the text is malformed or holds more values than its size allows
  // (`imapValueBudget`); `ok` tells the two apart.
  std::optional<ImapValue> next();
  // Up to the next space or the end; an atom may hold a bracketed section with spaces, such as
  // BODY[HEADER.FIELDS (FROM)].
  std::optional<std::string> atom();
  // All that is left of the line, as a response's human-readable text.
  std::string_view rest();

  bool atEnd();
  bool ok() const { return m_ok; }
  size_t position() const { return m_pos; }

private:
  std::optional<ImapValue> value(int depth);
  bool quoted(std::string& out);
  bool literal(std::string& out);
  bool skipList();
  void skipSpaces();

  std::string_view m_text;
  size_t m_pos = 0;
  bool m_ok = true;
  bool m_skipsDeepLists = false;
  size_t m_values = 0;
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
