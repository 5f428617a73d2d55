#include "mime/address_tokenizer.h"

#include "core/ascii.h"

namespace quorvan {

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
    case '(': return {Kind::Comment, std::string{trimmed(take(commentLength()))}};
    case '"': return readQuoted();
    default: break;
  }

  const std::string_view atom = takeAtom();
  return {isAddressLike(atom) ? Kind::Address : Kind::Atom, std::string{atom}};
}

std::string_view AddressTokenizer::take(size_t length) {
  const std::string_view taken = m_rest.substr(0, length);
  m_rest.remove_prefix(taken.size());
  return taken;
}

// A line break does not end an atom, so that what follows it cannot pass for another address.
std::string_view AddressTokenizer::takeAtom() {
  return trimmedRight(take(m_rest.find_first_of(" \t\",<>(")));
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

AddressToken AddressTokenizer::readEncodedWord() {
  const size_t charsetEnd = m_rest.find('?', 2);
  const std::string_view marker = charsetEnd == m_rest.npos ? "" : m_rest.substr(charsetEnd, 3);
  if (!equalsIgnoreCase(marker, "?B?") && !equalsIgnoreCase(marker, "?Q?")) {
    take(charsetEnd == m_rest.npos ? charsetEnd : charsetEnd + 1);
    return {Kind::BadWord};
  }

  const size_t end = m_rest.find("?=", charsetEnd + marker.size());
  if (end == m_rest.npos) {
    take(end);
    return {Kind::BadWord};
  }
  return {Kind::EncodedWord, std::string{take(end + 2)}};
}

AddressToken AddressTokenizer::readQuoted() {
  std::string content;
  size_t end = 1;
  for (; end < m_rest.size() && m_rest[end] != '"'; ++end) {
    if (m_rest[end] == '\\' && end + 1 < m_rest.size()) ++end;
    content += m_rest[end];
  }
  const std::string_view written = take(end + 1);

  // Before an '@' it is a local part, which keeps its quotes.
  if (m_rest.starts_with('@')) return {Kind::Address, std::string{written}.append(takeAtom())};
  return {Kind::Quoted, std::move(content)};
}

}  // namespace quorvan
