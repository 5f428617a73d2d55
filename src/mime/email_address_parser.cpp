// Reading mailboxes from the value of an address field.
#include <algorithm>
#include <utility>

#include "core/log_base.h"
#include "core/string_ops.h"
#include "mime/address_tokenizer.h"
#include "mime/email_address.h"
#include "mime/field_syntax.h"

namespace quorvan {
namespace {

using Kind = AddressToken::Kind;
using Mailboxes = std::vector<_qvEmailAddress>;

// A mailbox can stand between quotes, and those in more.
constexpr int kMaxDepth = 32;

std::optional<_qvEmailAddress> parseMailbox(std::string_view text, int depth, LogBase& log);

bool isAcceptable(const _qvEmailAddress& mailbox, LogBase& log) {
  if (!containsAnyOf(mailbox.m_address, lineBreakChars)) return true;
  return log.fail("Refusing an email address that holds a line break.");
}

// Words gather into a name, which the next address takes. A name that meets none is an address itself,
// unless it names a group.
class ListParser {
public:
  ListParser(int depth, LogBase& log) : m_depth{depth}, m_log{log} {}

  Mailboxes parse(std::string_view text) {
    if (m_depth > kMaxDepth) return {};

    AddressTokenizer tokens{text};
    for (AddressToken token = tokens.next(); token.kind != Kind::End; token = tokens.next()) {
      accept(token);
      if (token.kind != Kind::OpenAngle) continue;
      // What stands alone between the angle brackets is the address, with an '@' or not: "Shop <{{addr}}>"
      // names the address that a mail merge puts there.
      AddressToken inner = tokens.next();
      if (inner.kind == Kind::Atom && AddressTokenizer{tokens}.next().kind == Kind::CloseAngle)
        inner.kind = Kind::Address;
      if (inner.kind != Kind::End) accept(inner);
    }
    addBareName();
    return std::move(m_list);
  }

private:
  void accept(const AddressToken& token) {
    // The hops of a source route before the address, "<@a.test,@b.test:j@x.org>", are no mailboxes.
    const bool isRouteHop = m_inAngle && token.kind == Kind::Address && token.text.starts_with('@');
    if (isRouteHop || (m_inRoute && token.kind == Kind::Comma)) {
      m_inRoute = true;
      return;
    }
    m_inRoute = false;
    if (token.kind == Kind::OpenAngle || token.kind == Kind::CloseAngle)
      m_inAngle = token.kind == Kind::OpenAngle;

    // A source route does not begin after words outside angle brackets, where none stands (RFC 5322,
    // section 4.4): "=?x?q?y?= @b.c:z@c.d" names no z@c.d. The text stays the address that is none, so
    // that every reader of the list refuses the entry rather than send to an address the caller never named.
    if (token.kind == Kind::Address && !token.route.empty() && !m_inAngle && !m_words.empty()) {
      m_log.logError("Refusing a source route that follows words outside angle brackets.");
      m_log.logData("address", m_words + " " + token.route + token.text);
      add({takeName(), token.route + token.text});
      m_spaceIsDue = false;
      return;
    }
    // Words before an address without brackets are its local part, as the readers of the field take
    // them: "Ann a @example.test" is "Ann a"@example.test, a quoted local part, which is refused.
    if (token.kind == Kind::Address && token.spacedAt && !m_inAngle && !m_words.empty()) {
      m_log.logError("Refusing an address whose local part holds a blank.");
      m_log.logData("address", m_words + " " + token.text);
      (void)takeName();
      m_spaceIsDue = false;
      return;
    }
    switch (token.kind) {
      case Kind::Address: add({takeName(), token.text}); break;
      case Kind::Comma:
      case Kind::Semicolon: addBareName(); break;
      case Kind::Colon: dropGroupName(); break;
      case Kind::Quoted: m_wordsQuoted = m_wordsQuoted || token.closed; [[fallthrough]];
      case Kind::Atom:
      case Kind::EncodedWord: appendWord(token.text); break;
      case Kind::Comment: appendComment(token.text); break;
      case Kind::BadWord: keepBadAddress(token.text); break;
      default: break;
    }
    // A blank after an encoded word stays before the word that follows; between two encoded words the
    // reader of the name drops it (RFC 2047, section 6.2).
    m_spaceIsDue = token.kind == Kind::Atom || token.kind == Kind::Quoted ||
                   token.kind == Kind::EncodedWord || (token.kind == Kind::Comment && !m_name.empty());
  }

  void appendWord(std::string_view word) {
    for (std::string* text : {&m_name, &m_words}) {
      if (m_spaceIsDue) *text += ' ';
      *text += word;
    }
  }

  void appendComment(std::string_view comment) {
    if (!m_name.empty()) m_name.append(" ").append(comment);
  }

  // An address that begins as an encoded word and is none (`N <=?x?y@b.c>`) is no mailbox: it stays in the
  // list as the text it is, no part of it taken for another address, so that every reader of the list
  // refuses the entry (the check of a mailbox takes nothing that begins "=?") rather than leaving it out.
  void keepBadAddress(std::string_view text) {
    if (text.empty()) return;
    m_log.logError("Refusing an address that begins as an encoded word and is none.");
    m_log.logData("address", text);
    add({takeName(), std::string{text}});
  }

  // A group stands for its members (RFC 5322, section 3.4): its name is no mailbox.
  void dropGroupName() {
    m_words.clear();
    m_name.clear();
    m_wordsQuoted = false;
  }

  std::string takeName() {
    m_words.clear();
    m_wordsQuoted = false;
    return std::exchange(m_name, {});
  }

  void addBareName() {
    const std::string words = std::exchange(m_words, {});
    m_name.clear();
    const bool quoted = std::exchange(m_wordsQuoted, false);
    if (words.empty()) return;
    // Encoded words are text of a name, never address syntax (RFC 2047, section 5): whatever they stand for,
    // a bare one is a name without an address. So is a quoted string: without a domain after it
    // (`"evil@evil.test"`) it is a local part alone, no address, and its text is what a reader shows.
    if (hasEncodedWordMarker(words) || quoted) return add({words, ""});
    add({"", words});
  }

  void add(_qvEmailAddress mailbox) {
    if (isAcceptable(mailbox, m_log)) m_list.push_back(std::move(mailbox));
  }

  const int m_depth;
  LogBase& m_log;
  Mailboxes m_list;
  std::string m_name;
  std::string m_words;         // The name without its comments.
  bool m_wordsQuoted = false;  // Whether a closed quoted string is among the words.
  bool m_spaceIsDue = false;
  bool m_inAngle = false;
  bool m_inRoute = false;
};

// A mailbox with angle brackets that a list would take for several: "Smith, John <js@example.com>".
std::optional<_qvEmailAddress> parseAmbiguousMailbox(std::string_view text) {
  AddressTokenizer tokens{text};
  bool isAmbiguous = false;
  bool metAddress = false;
  for (Kind kind = tokens.next().kind; kind != Kind::OpenAngle; kind = tokens.next().kind) {
    if (kind == Kind::End) return std::nullopt;
    // A comma after an address ends that mailbox: the text is a list, and a quoted name further on is the
    // name of the next mailbox, its commas its own.
    if (kind == Kind::Comma && metAddress) return std::nullopt;
    metAddress = metAddress || kind == Kind::Address;
    if (kind == Kind::Comma || kind == Kind::Address) isAmbiguous = true;
  }

  const std::string_view address = trimmed(getBefore(tokens.rest(), ">"));
  // A source route before the address, "<@a.test,@b.test:j@x.org>", is no name: the list reader drops it.
  if (!AddressTokenizer::isAddressLike(address) || address.starts_with('@')) return std::nullopt;
  if (!isAmbiguous && !containsChar(address, ',')) return std::nullopt;

  std::string name{trimmed(text.substr(0, text.size() - tokens.rest().size() - 1))};
  removeAnyOf(name, "\"");
  return _qvEmailAddress{std::move(name), std::string{address}};
}

std::optional<_qvEmailAddress> parseMailbox(std::string_view text, int depth, LogBase& log) {
  if (const auto mailbox = parseAmbiguousMailbox(text)) {
    return isAcceptable(*mailbox, log) ? mailbox : std::nullopt;
  }

  const Mailboxes list = ListParser{depth, log}.parse(text);
  if (list.empty()) return std::nullopt;

  // The whole mailbox may have stood between quotes.
  // A quoted string alone is read as a name, its text unquoted.
  const _qvEmailAddress& first = list.front();
  const std::string& whole = first.m_address.empty() ? first.m_friendlyName : first.m_address;
  if ((first.m_friendlyName.empty() || first.m_address.empty()) && !hasEncodedWordMarker(whole) &&
      !whole.starts_with('"') && containsChar(whole, '<') && containsChar(whole, '>')) {
    const Mailboxes inner = ListParser{depth + 1, log}.parse(whole);
    if (!inner.empty()) return inner.front();
  }
  return first;
}

}  // namespace

Mailboxes _qvEmailAddress::parseEmailAddressList(std::string_view text, LogBase& log) {
  return ListParser{0, log}.parse(text);
}

bool _qvEmailAddress::holdsGroup(std::string_view text) {
  if (!containsChar(text, ':')) return false;
  AddressTokenizer tokens{text};
  for (Kind kind = tokens.next().kind; kind != Kind::End; kind = tokens.next().kind) {
    if (kind == Kind::Colon) return true;
  }
  return false;
}

std::vector<_qvEmailAddress::ListPiece> _qvEmailAddress::splitAtGroups(std::string_view text) {
  std::vector<ListPiece> pieces;
  const auto addMailboxes = [&](size_t from, size_t to) {
    if (from < to && !trimmed(text.substr(from, to - from)).empty())
      pieces.push_back({.members = trimmed(text.substr(from, to - from))});
  };
  AddressTokenizer tokens{text};
  size_t start = 0;        // where the current piece begins
  size_t afterComma = 0;   // where the entry after the last comma outside a group begins
  size_t membersFrom = 0;  // where the members of the open group begin
  std::string_view name;
  bool inGroup = false;
  bool inAngle = false;
  for (AddressToken token = tokens.next(); token.kind != Kind::End; token = tokens.next()) {
    const size_t end = text.size() - tokens.rest().size();
    if (token.kind == Kind::OpenAngle || token.kind == Kind::CloseAngle)
      inAngle = token.kind == Kind::OpenAngle;
    if (inAngle) continue;
    if (token.kind == Kind::Comma && !inGroup) {
      afterComma = end;
    } else if (token.kind == Kind::Colon && !inGroup) {
      addMailboxes(start, afterComma > start ? afterComma - 1 : start);
      name = trimmed(text.substr(afterComma, end - 1 - afterComma));
      membersFrom = end;
      inGroup = true;
    } else if (token.kind == Kind::Semicolon && inGroup) {
      pieces.push_back({.groupName = name,
                        .members = trimmed(text.substr(membersFrom, end - 1 - membersFrom)),
                        .isGroup = true});
      start = afterComma = end;
      inGroup = false;
    }
  }
  if (inGroup) {
    pieces.push_back({.groupName = name, .members = trimmed(text.substr(membersFrom)), .isGroup = true});
  } else {
    addMailboxes(start, text.size());
  }
  // Comments and blanks after a group are no entry (`G: c@example.test; (x)`), as they are none anywhere
  // between entries; nor is the comma after them, which separates the group from the next piece.
  const auto afterComments = [](std::string_view members) -> size_t {
    int depth = 0;
    for (size_t i = 0; i < members.size(); ++i) {
      const char c = members[i];
      if (depth > 0 && c == '\\')
        ++i;
      else if (c == '(')
        ++depth;
      else if (depth > 0 && c == ')')
        --depth;
      else if (depth == 0 && c != ' ' && c != '\t')
        return i;
    }
    return depth == 0 ? members.size() : 0;
  };
  for (size_t i = 0; i < pieces.size(); ++i) {
    ListPiece& piece = pieces[i];
    if (piece.isGroup) continue;
    const size_t at = i > 0 && pieces[i - 1].isGroup ? afterComments(piece.members) : 0;
    if (at == piece.members.size())
      piece.members = {};
    else if (piece.members[at] == ',')
      piece.members = trimmed(piece.members.substr(at + 1));
  }
  std::erase_if(pieces, [](const ListPiece& piece) { return !piece.isGroup && piece.members.empty(); });
  return pieces;
}

std::optional<_qvEmailAddress> _qvEmailAddress::loadSingleEmailAddr(std::string_view text, LogBase& log) {
  return parseMailbox(text, 0, log);
}

std::vector<std::string_view> _qvEmailAddress::listEntries(std::string_view text, bool atSemicolons) {
  std::vector<std::string_view> entries;
  AddressTokenizer tokens{text};
  size_t start = 0;
  bool inAngle = false;
  const auto add = [&](size_t end) {
    if (const std::string_view entry = trimmed(text.substr(start, end - start)); !entry.empty())
      entries.push_back(entry);
  };
  for (AddressToken token = tokens.next(); token.kind != Kind::End; token = tokens.next()) {
    if (token.kind == Kind::OpenAngle || token.kind == Kind::CloseAngle)
      inAngle = token.kind == Kind::OpenAngle;
    const bool separates = token.kind == Kind::Comma || (atSemicolons && token.kind == Kind::Semicolon);
    if (inAngle || !separates) continue;
    const size_t end = text.size() - tokens.rest().size();
    add(end - 1);
    start = end;
  }
  add(text.size());
  return entries;
}

Mailboxes _qvEmailAddress::readFieldMailboxes(std::string_view text, LogBase& log) {
  Mailboxes list;
  for (const std::string_view entry : listEntries(text)) {
    Mailboxes read = parseEmailAddressList(entry, log);
    if (read.empty()) continue;
    if (read.size() > 1) {
      log.logError("An entry of the address list is no single mailbox: its first address is read.");
      log.logData("entry", entry);
    }
    list.push_back(std::move(read.front()));
  }
  return list;
}

bool _qvEmailAddress::isCommaListOfMailboxes(std::string_view value, LogBase& log) {
  LogNull quiet{log};
  return std::ranges::all_of(listEntries(value), [&](std::string_view entry) {
    return _qvEmailAddress::parseEmailAddressList(entry, quiet).size() == 1;
  });
}

}  // namespace quorvan
