#include "mime/address_tokenizer.h"

#include "core/ascii.h"

namespace quorvan {
namespace {

// The length of the comment at the start of the text, nested comments included; npos when it is not closed.
size_t closedCommentLength(std::string_view text) {
  size_t depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') ++i;
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) return i + 1;
  }
  return text.npos;
}

// The length of the encoded word that the text begins with; 0 when it begins with none.
size_t encodedWordLength(std::string_view text) {
  const size_t charsetEnd = text.find('?', 2);
  if (charsetEnd == text.npos) return 0;
  const std::string_view marker = text.substr(charsetEnd, 3);
  if (!equalsIgnoreCase(marker, "?B?") && !equalsIgnoreCase(marker, "?Q?")) return 0;
  const size_t end = text.find("?=", charsetEnd + marker.size());
  if (end == text.npos) return 0;
  const size_t length = end + 2;
  if (containsAnyOf(text.substr(0, length), " \t\r\n")) return 0;
  const std::string_view after = text.substr(length);
  // One before an '@' (`N <=?utf-8?q?a?=@example.test>`) leaves an address with no local part, which no
  // reader takes for a mailbox, and the field is refused as it stands.
  if (after.empty() || after.starts_with("=?") || containsChar(" \t\r\n\"(),:;<>@", after.front()))
    return length;
  return 0;
}

}  // namespace

using Kind = AddressToken::Kind;

bool AddressTokenizer::isAddressLike(std::string_view atom) {
  return containsChar(atom, '@') || containsSubstring(atom, "CN=") || containsSubstring(atom, "PN=");
}

AddressToken AddressTokenizer::next() {
  m_rest = trimmedLeft(m_rest);
  if (m_rest.empty()) return {};
  if (m_rest.starts_with("=?")) return readEncodedWord();

  switch (m_rest.front()) {
    case '<': return {Kind::OpenAngle, std::string{take(1)}};
    case '>': return {Kind::CloseAngle, std::string{take(1)}};
    case ',': return {Kind::Comma, std::string{take(1)}};
    case ':': return {Kind::Colon, std::string{take(1)}};
    case ';': return {Kind::Semicolon, std::string{take(1)}};
    case '(': return {Kind::Comment, std::string{trimmed(take(commentLength()))}};
    case '"': return readQuoted();
    default: break;
  }

  m_joinedAtBlank = false;
  std::string atom = takeAtom();
  // A source route in front of an address is obsolete, and not followed (RFC 5322, section 4.4).
  std::string route;
  if (atom.starts_with('@') && containsChar(atom, ':')) {
    route = atom.substr(0, atom.rfind(':') + 1);
    atom.erase(0, route.size());
  }
  const Kind kind = isAddressLike(atom) ? Kind::Address : Kind::Atom;
  return {.kind = kind,
          .text = std::move(atom),
          .spacedAt = kind == Kind::Address && m_joinedAtBlank,
          .route = std::move(route)};
}

std::string_view AddressTokenizer::take(size_t length) {
  const std::string_view taken = m_rest.substr(0, length);
  m_rest.remove_prefix(taken.size());
  return taken;
}

// A line break does not end an atom, so that what follows it cannot pass for another address. Nor do the ':'
// and ';' of groups then, nor those of a domain literal or a source route.
std::string_view AddressTokenizer::takePiece(bool inRoute) {
  size_t end = 0;
  bool inLiteral = false, metLineBreak = false;
  constexpr ByteSet kEnds{" \t\",<>("};
  for (; end < m_rest.size(); ++end) {
    const char c = m_rest[end];
    if (kEnds.contains(c)) break;
    if (c == '\r' || c == '\n') metLineBreak = true;
    if (c == '[') inLiteral = true;
    if (c == ']') inLiteral = false;
    if ((c == ':' || c == ';') && !inLiteral && !metLineBreak &&
        !(c == ':' && (inRoute || m_rest.starts_with('@'))))
      break;
  }
  return trimmedRight(take(end));
}

// The pieces of an address may stand apart, with comments between them (RFC 5322, section 3.4.1):
// "pete(his account)@silly.test". Once a comment has been passed, so may blanks; and blanks alone may stand
// beside the '@' of the obsolete syntax (section 4.4), "a @example.test" being the address a@example.test as
// every reader of the field takes it, not a name and a domain. A source route holds together the same way
// whatever blanks or comments stand beside its '@' and ':' ("@ b.c : z@c.d"), so that no part of it passes
// for an address of its own.
std::string AddressTokenizer::takeAtom() {
  std::string atom{takePiece()};
  bool inRoute = atom.starts_with('@');
  for (bool joined = false;;) {
    size_t skip = 0;
    bool metComment = false;
    while (skip < m_rest.size()) {
      if (isBlank(m_rest[skip])) {
        ++skip;
        continue;
      }
      if (m_rest[skip] != '(' || m_metOpenComment) break;
      const size_t length = closedCommentLength(m_rest.substr(skip));
      if (length == m_rest.npos) {
        m_metOpenComment = true;
        break;
      }
      skip += length;
      metComment = true;
    }
    const std::string_view after = m_rest.substr(skip);
    const bool besideColon = inRoute && (atom.ends_with(':') || after.starts_with(':'));
    if (skip == 0 || after.empty()) break;
    if (containsChar(" \t\",<>(;\r\n", after[0]) || (after[0] == ':' && !besideColon)) break;
    const bool besideAt = atom.ends_with('@') || after.starts_with('@') || besideColon;
    if (!metComment && !joined && !besideAt) break;
    const bool isAddressPart =
        besideAt || (containsChar(atom, '@') && (atom.ends_with('.') || after.starts_with('.')));
    if (!isAddressPart) break;
    if (!metComment) m_joinedAtBlank = true;
    take(skip);
    const bool beginsRoute = m_rest.starts_with('@');
    atom += takePiece(inRoute);
    inRoute = inRoute || beginsRoute;
    joined = true;
  }
  return atom;
}

// A comment that is never closed ends where an address could begin. The search is not repeated after that.
size_t AddressTokenizer::commentLength() {
  size_t depth = 0;
  for (size_t i = 0; !m_metOpenComment && i < m_rest.size(); ++i) {
    const char c = m_rest[i];
    if (c == '\\') ++i;
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) return i + 1;
  }
  m_metOpenComment = true;
  return m_rest.find_first_of("<,");
}

// An encoded word stands whole (RFC 2047, section 5): "=?", a charset, "?B?" or "?Q?", text with no blank,
// "?=", and then a blank, a special, another such word or the end. A text that begins "=?" and is no such
// word is the atom it is, never cut: as a word of a name it stays one, and where it would be an address it
// is none (`=?x?y@b.c` names no `y@b.c`), which every reader of the list refuses as it refuses `=?a@b.c`.
// One directly before an '@' is no local part, and what follows it never begins a source route
// (`=?x?q?y?=@b.c:z@c.d` names no `z@c.d`): the whole text is the address that is none.
AddressToken AddressTokenizer::readEncodedWord() {
  const size_t length = encodedWordLength(m_rest);
  if (length && m_rest.substr(length).starts_with('@')) {
    std::string word{take(length)};
    m_joinedAtBlank = false;
    return {Kind::BadWord, word.append(takeAtom())};
  }
  if (length) return {Kind::EncodedWord, std::string{take(length)}};
  m_joinedAtBlank = false;
  std::string atom = takeAtom();
  if (isAddressLike(atom)) return {Kind::BadWord, std::move(atom)};
  return {Kind::Atom, std::move(atom)};
}

AddressToken AddressTokenizer::readQuoted() {
  std::string content;
  size_t end = 1;
  for (; end < m_rest.size() && m_rest[end] != '"'; ++end) {
    if (m_rest[end] == '\\' && end + 1 < m_rest.size()) ++end;
    content += m_rest[end];
  }
  const bool closed = end < m_rest.size();
  const std::string_view written = take(end + 1);

  // Before an '@' it is a local part, which keeps its quotes.
  if (m_rest.starts_with('@')) return {Kind::Address, std::string{written}.append(takeAtom())};
  return {.kind = Kind::Quoted, .text = std::move(content), .closed = closed};
}

}  // namespace quorvan
