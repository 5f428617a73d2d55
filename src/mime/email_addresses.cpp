// The addresses of an e-mail part: the readers of address lists, and the sender, reply and recipient members.
#include <algorithm>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "mime/address_tokenizer.h"
#include "mime/email2.h"
#include "mime/field_syntax.h"
#include "mime/header_line.h"
#include "text/codecs/content_coding.h"

namespace quorvan {

std::optional<std::string> returnPathAsRead(std::string_view value, LogBase& log) {
  const std::string_view given = trimmed(value);
  if (given == "<>") return std::string{given};
  const std::optional<std::string> read = Email2::readAddressAlone(given);
  if (!read || read->empty())
    return log.fail("An entry of the address list is no single mailbox.", "entry", given);
  return "<" + *read + ">";
}

namespace {

// Whether the text is an address of dot-atoms alone (`b@example.org`, RFC 5322 section 3.4.1), with no
// blank, name, comment, quote or bracket, nor '=' or '?', whose "=?" the full reading takes for the start
// of an encoded word: the full reading takes such a text as itself, with no name.
bool isDotAtomAddress(std::string_view text) {
  const auto isDotAtom = [](std::string_view part) {
    if (part.empty() || part.front() == '.' || part.back() == '.' || containsSubstring(part, ".."))
      return false;
    return std::ranges::all_of(
        part, [](char c) { return isAlnum(c) || c == '.' || containsChar("!#$%&'*+-/^_`{|}~", c); });
  };
  const size_t at = text.find('@');
  return at != std::string_view::npos && isDotAtom(text.substr(0, at)) && isDotAtom(text.substr(at + 1));
}

// A ';' outside quotes, comments and angle brackets, which ends a group and nothing else.
bool holdsListEnd(std::string_view text) {
  char closing = 0;
  int comments = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (closing == '"' || comments > 0) {
      if (c == '\\')
        ++i;
      else if (closing == '"' && c == '"')
        closing = 0;
      else if (comments > 0 && c == '(')
        ++comments;
      else if (comments > 0 && c == ')')
        --comments;
    } else if (closing == '>') {
      if (c == '>') closing = 0;
    } else if (c == '"' || c == '<') {
      closing = c == '"' ? '"' : '>';
    } else if (c == '(') {
      comments = 1;
    } else if (c == ';') {
      return true;
    }
  }
  return false;
}

// The bracket that opens an entry's address: the first outside a quoted name or a comment, where a bracket is
// text (`a@example.test (Eve <evil@evil.test>)` is the address before the comment).
size_t openingAngle(std::string_view entry) {
  char closing = 0;
  int depth = 0;
  for (size_t i = 0; i < entry.size(); ++i) {
    const char c = entry[i];
    if (closing != 0) {
      if (c == '\\')
        ++i;
      else if (closing == ')' && c == '(')
        ++depth;
      else if (c == closing && (closing != ')' || --depth == 0))
        closing = 0;
    } else if (c == '"' || c == '(') {
      closing = c == '"' ? '"' : ')';
      depth = 1;
    } else if (c == '<') {
      return i;
    }
  }
  return std::string_view::npos;
}

// A local part between quotes (`"a b"@example.test`), which the address setters refuse.
bool holdsQuotedLocalPart(std::string_view text) {
  const size_t at = text.rfind('@');
  return at != std::string_view::npos && trimmedRight(text.substr(0, at)).ends_with('"');
}

// An entry whose name, unquoted, is the very address in its angle brackets (`b@x.test <b@x.test>`, common in
// received mail): a reader that takes the name for the address and one that takes the brackets agree, so the
// entry is that address alone. Any other name that reads as an address names another mailbox than the
// brackets do, and stays no single mailbox.
std::string_view withoutNameThatIsAngleAddress(std::string_view entry) {
  const size_t open = entry.find('<');
  const size_t close = open == std::string_view::npos ? open : entry.find('>', open);
  if (close == std::string_view::npos || !trimmed(entry.substr(close + 1)).empty()) return entry;
  const std::string_view name = trimmed(entry.substr(0, open));
  const std::string_view inside = trimmed(entry.substr(open + 1, close - open - 1));
  const size_t at = name.rfind('@');
  if (at == std::string_view::npos || containsAnyOf(name, "\"()<>,;:[] \t") || name.size() != inside.size())
    return entry;
  const bool same =
      name.substr(0, at) == inside.substr(0, at) && equalsIgnoreCase(name.substr(at), inside.substr(at));
  return same ? trimmedLeft(entry.substr(open)) : entry;
}

// The folded line of a field with each fold between words: a fold inside a quoted string ends the string
// there and opens another after it (`"w0 w1\r\n v0 v1"` as `"w0 w1"\r\n "v0 v1"`, the same name to every
// reader, and one that a reader who unfolds only between words still reads), and one inside a comment is
// unfolded. Nothing where a line would then pass 998 characters, a fold parts a quoted local part, a
// backslash stands before a fold, or a quote or a comment is still open at the line's end.
std::optional<std::string> withFoldsBetweenWords(std::string_view line) {
  std::string written;
  bool quoted = false;
  bool split = false;  // Whether a fold parted the quoted string that is open.
  int comments = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    const bool fold = line.substr(i, 2) == "\r\n" && i + 2 < line.size() && isBlank(line[i + 2]);
    if (fold && quoted) {
      split = true;
      written += "\"\r\n";
      for (i += 2; i < line.size() && isBlank(line[i]); ++i) written += line[i];
      written += '"';
      --i;
      continue;
    }
    if (fold && comments > 0) {
      ++i;
      continue;
    }
    written += c;
    if ((quoted || comments > 0) && c == '\\') {
      // A backslash before a line break quotes no character that a fold could stand after.
      if (i + 1 >= line.size() || line[i + 1] == '\r') return std::nullopt;
      written += line[++i];
    } else if (quoted) {
      quoted = c != '"';
      // A quoted local part (`"a\r\n b"@example.test`) is one word, which no fold can part.
      if (!quoted && split && line.substr(i + 1).starts_with('@')) return std::nullopt;
    } else if (comments > 0) {
      comments += c == '(' ? 1 : c == ')' ? -1 : 0;
    } else if (c == '"') {
      quoted = true;
      split = false;
    } else if (c == '(') {
      comments = 1;
    }
  }
  // A quote or a comment that the line never closes is no string to part: the quotes written at its folds
  // would close it and open another, and a reader would take the text after it for addresses.
  if (quoted || comments > 0) return std::nullopt;
  for (size_t start = 0; start < written.size();) {
    const size_t end = std::min(written.find("\r\n", start), written.size());
    if (end - start > 998) return std::nullopt;
    start = end + 2;
  }
  return written;
}

}  // namespace

// The comments after an address that stands without a name or angle brackets, "ann@example.test (Ann)":
// the name that RFC 822 wrote so, and that readers of the field still take from them. Read as the name, they
// are written as one, rather than lost.
std::string EmailAddresses::commentName(std::string_view entry) {
  using Kind = AddressToken::Kind;
  AddressTokenizer tokens{entry};
  bool afterAddress = false;
  std::string name;
  for (AddressToken token = tokens.next(); token.kind != Kind::End; token = tokens.next()) {
    if (token.kind == Kind::Address) {
      afterAddress = true;
    } else if (token.kind == Kind::Comment && afterAddress) {
      std::string_view text = token.text;
      if (text.starts_with('(')) text.remove_prefix(1);
      if (text.ends_with(')')) text.remove_suffix(1);
      text = trimmed(text);
      if (text.empty()) continue;
      if (!name.empty()) name += ' ';
      name += text;
    }
  }
  return name;
}

// The characters and the quoted local part refused here are refused by the other address setters too.
std::optional<std::string> EmailAddresses::readBounceAddress(std::string_view address, LogBase& log) {
  const std::string_view given = trimmed(address);
  if (holdsUnmailableCharacter(given) || holdsQuotedLocalPart(given))
    return log.fail("An entry of the address list is no single mailbox.", "entry", given);
  // What the send reads as no address is none here either: a quoted string alone (`"evil@evil.test"`,
  // `"Eve <evil@evil.test>"`) is a name, and a mailbox that the From setter refuses (`a@example.test;`,
  // `N <=?utf-8?q?a?=@example.test>`) is no mailbox, whatever a merge puts elsewhere.
  if (!breaksSmtpLine(given) &&
      (readMergedAddress(given).empty() || refusesAddressText(given, true) || leavesMarkOpen(given)))
    return log.fail("The bounce address is no e-mail address as the From setter reads one.", "address",
                    given);
  std::optional<std::string> read = readAddressAlone(address);
  return read ? std::move(*read) : std::string{address};
}

bool EmailAddresses::holdsMailboxes(std::string_view name) {
  return std::ranges::any_of(kMailboxFields,
                             [&](std::string_view known) { return equalsIgnoreCase(name, known); });
}

bool EmailAddresses::holdsAddresses(std::string_view name) {
  static constexpr std::string_view kEnvelopeFields[] = {"From", "Sender", "Reply-To", "Return-Path",
                                                         "To",   "Cc",     "Bcc",      "QVX-Bounce-Address"};
  name = trimmed(name);
  return holdsMailboxes(name) || std::ranges::any_of(kEnvelopeFields, [&](std::string_view known) {
           return equalsIgnoreCase(name, known);
         });
}

bool EmailAddresses::holdsOneMailbox(std::string_view name) {
  return equalsIgnoreCase(name, "Sender") || equalsIgnoreCase(name, "Resent-Sender");
}

bool EmailAddresses::namesSenderOrReply(std::string_view name) {
  static constexpr std::string_view kFields[] = {
      "From", "Sender", "Reply-To", "Resent-From", "Resent-Sender", "Resent-Reply-To", "Mail-Reply-To"};
  name = trimmed(name);
  return std::ranges::any_of(kFields, [&](std::string_view known) { return equalsIgnoreCase(name, known); });
}

bool EmailAddresses::holdsEmptyAngles(std::string_view text) {
  // What stands between the brackets outside comments: a comment or an empty quoted string alone
  // (`<(c)>`, `<"">`) is no address either.
  using Kind = AddressToken::Kind;
  AddressTokenizer tokens{text};
  bool inAngle = false;
  bool holdsSome = false;
  for (AddressToken token = tokens.next(); token.kind != Kind::End; token = tokens.next()) {
    if (token.kind == Kind::OpenAngle) {
      inAngle = true;
      holdsSome = false;
    } else if (!inAngle) {
      continue;
    } else if (token.kind == Kind::CloseAngle) {
      if (!holdsSome) return true;
      inAngle = false;
    } else if (token.kind != Kind::Comment && !(token.kind == Kind::Quoted && token.text.empty())) {
      holdsSome = true;
    }
  }
  return inAngle && !holdsSome;
}

bool EmailAddresses::holdsStrayListEnd(std::string_view text) {
  if (!holdsListEnd(text)) return false;
  using Kind = AddressToken::Kind;
  AddressTokenizer tokens{text};
  bool inGroup = false;
  bool inAngle = false;
  for (AddressToken token = tokens.next(); token.kind != Kind::End; token = tokens.next()) {
    if (token.kind == Kind::OpenAngle || token.kind == Kind::CloseAngle)
      inAngle = token.kind == Kind::OpenAngle;
    if (inAngle) continue;
    if (token.kind == Kind::Colon) inGroup = true;
    if (token.kind != Kind::Semicolon) continue;
    if (!inGroup) return true;
    inGroup = false;
  }
  return false;
}

std::optional<std::string> Email2::readAddressField(std::string_view name, std::string_view value,
                                                    LogBase& log) const {
  const std::optional<std::vector<_qvEmailAddress>> list = readMailboxList(value, log);
  if (!list) return std::nullopt;
  if (holdsOneMailbox(name) && (list->size() != 1 || _qvEmailAddress::holdsGroup(value)))
    return log.fail("The field holds one mailbox.", "name", name);
  // A sender's field is read as the From setter reads one: a ';' ends a group only (`a@example.test;`), and
  // a quote, a comment or angle brackets left open name no mailbox (`"evil@evil.test`).
  if (holdsOneMailbox(name) &&
      (holdsListEnd(value) || refusesAddressText(value, true) || leavesMarkOpen(value)))
    return log.fail("The field holds one mailbox.", "name", name);
  // Nor does a sender's or a reply's field take a ';' that ends no group (`a@example.test;`), which the
  // From setter refuses: the field would be written as another list than the one given.
  if (namesSenderOrReply(name) && holdsStrayListEnd(value))
    return log.fail("A ';' in the field ends no group.", "name", name);
  if (_qvEmailAddress::holdsGroup(value))
    return _qvEmailAddress::emitGroupsAsMimeField(value, recipientEmitOptions(), log);
  return _qvEmailAddress::emitAsMimeField(*list, recipientEmitOptions(), log);
}

std::optional<_qvEmailAddress> EmailAddresses::readBareMailbox(std::string_view text, Unmailable unmailable) {
  LogNull quiet;
  std::optional<std::vector<_qvEmailAddress>> list = readMailboxList(text, quiet, unmailable);
  if (!list || list->size() != 1 || _qvEmailAddress::holdsGroup(text)) return std::nullopt;
  // A comment after the address is no part of it, though a list reads it as the name (its encoded words
  // decoded): without angle brackets a name is read from nothing else.
  if (openingAngle(text) == std::string_view::npos) list->front().m_friendlyName.clear();
  if (!list->front().m_friendlyName.empty()) return std::nullopt;
  return std::move(list->front());
}

std::optional<std::string> EmailAddresses::readAddressAlone(std::string_view text, Unmailable unmailable) {
  const std::string_view address = trimmed(text);
  if (breaksSmtpLine(address) || address.empty()) return std::string{address};
  // '=' and '?' go to the full reading too, which takes "=?" for the start of an encoded word, as every
  // list setter and the loader do (`=?a@b.c` is no address).
  if (!containsAnyOf(address, " \t()<>=?")) {
    if (!(unmailable == Unmailable::kept ? isReceivedMailbox(address) : isEnvelopeMailbox(address)))
      return std::nullopt;
    return std::string{address};
  }
  std::optional<_qvEmailAddress> read = readBareMailbox(address, unmailable);
  if (!read) return std::nullopt;
  return std::move(read->m_address);
}

// The text in an entry's angle brackets is the address alone, read as AddTo reads one: the reader of a
// list would otherwise make words inside them part of the name (`N <N a@example.test>` as "NN").
bool EmailAddresses::anglesHoldAddress(std::string_view entry, std::string_view address) {
  const size_t open = openingAngle(entry);
  const size_t close = open == std::string_view::npos ? open : entry.find('>', open);
  if (close == std::string_view::npos) return false;
  std::string_view inside = trimmed(entry.substr(open + 1, close - open - 1));
  if (containsAnyOf(inside, "<>")) return false;
  // A source route before the address is no part of it (RFC 5321, section 4.1.4).
  if (inside.starts_with('@')) {
    const size_t colon = inside.find(':');
    if (colon == std::string_view::npos) return false;
    inside = inside.substr(colon + 1);
  }
  const std::optional<std::string> alone = readAddressAlone(inside, Unmailable::kept);
  return alone && trimmed(*alone) == trimmed(address);
}

std::optional<std::vector<_qvEmailAddress>> EmailAddresses::readMailboxList(std::string_view text,
                                                                            LogBase& log,
                                                                            Unmailable unmailable) {
  const auto isMailbox = unmailable == Unmailable::kept ? isReceivedMailbox : isEnvelopeMailbox;
  // Most fields of a received message name one such address, and a load reads each field several times.
  if (isDotAtomAddress(text) && isMailbox(text))
    return std::vector<_qvEmailAddress>{{.m_address = std::string{text}, .m_nameIsText = true}};
  // A text that leaves a quote, a comment or angle brackets open (`"evil@evil.test`) is no list of
  // mailboxes: AddTo refuses it, and a looser reading finds an address in it that another reader takes for
  // none, or for another.
  if (!breaksSmtpLine(text) && leavesMarkOpen(text))
    return log.fail("An entry of the address list leaves a quote, a comment or angle brackets open.", "entry",
                    text);
  std::vector<_qvEmailAddress> list;
  for (const _qvEmailAddress::ListPiece& piece : _qvEmailAddress::splitAtGroups(text)) {
    for (const std::string_view listed : _qvEmailAddress::listEntries(piece.members)) {
      // A group's members are written again from a reading that takes such a name for an address of its own:
      // there the entry stays no single mailbox.
      const std::string_view entry = piece.isGroup ? listed : withoutNameThatIsAngleAddress(listed);
      LogNull quiet;
      const std::vector<_qvEmailAddress> read = _qvEmailAddress::parseEmailAddressList(entry, quiet);
      // A name stands before an address in angle brackets, and empty brackets hold no address.
      const size_t open = openingAngle(entry);
      const bool named = open != std::string_view::npos;
      const bool emptyAngles =
          named && trimmed(entry.substr(open + 1, entry.find('>', open) - open - 1)).empty();
      if (!isOneMailboxText(entry) || read.size() != 1 || !isMailbox(read.front().m_address) || emptyAngles ||
          (!named && !read.front().m_friendlyName.empty()) ||
          (named && !anglesHoldAddress(entry, read.front().m_address)))
        return log.fail("An entry of the address list is no single mailbox.", "entry", entry);
      list.push_back(read.front());
      if (!named && list.back().m_friendlyName.empty()) list.back().m_friendlyName = commentName(entry);
    }
  }
  // The words typed are read once: the name is then text, which the writer never decodes again.
  for (_qvEmailAddress& address : list) {
    if (hasEncodedWordMarker(address.m_friendlyName))
      address.m_friendlyName = ContentCoding::QB_DecodeToUtf8(address.m_friendlyName, log);
    address.m_nameIsText = true;
  }
  return list;
}

bool Email2::setFrom(std::string_view text, LogBase& log) {
  if (breaksSmtpLine(text)) {
    m_from = {.m_address = std::string{text}};
    rebuildFromHeader(log);
    return true;
  }
  // A group is no sender's mailbox: its first member alone would lose the others, and its name read as the
  // sender's would hold their addresses.
  if (_qvEmailAddress::holdsGroup(text))
    return log.fail("The sender names a group, which is no single mailbox: From is left as it was.", "from",
                    text);
  // Nor is a list of one that a ';' ends (`a@example.test;`), as a loaded From of it is refused.
  if (holdsListEnd(text))
    return log.fail("The sender is no single mailbox: From is left as it was.", "from", text);
  // Nor is a text that leaves a quote, a comment or angle brackets open (`F <{{a}}`): its reading joins
  // what the marks would part, and a merge would make a mailbox of it that the same text given refuses.
  if (leavesMarkOpen(text))
    return log.fail("The sender leaves a quote, a comment or angle brackets open: From is left as it was.",
                    "from", text);
  auto address = _qvEmailAddress::loadSingleEmailAddr(text, log);
  if (!address) return false;
  // A text that begins as an encoded word and is none (`=?x?`) is no mailbox, nor its address.
  if (trimmed(address->m_address).starts_with("=?"))
    return log.fail("The sender is no single mailbox: From is left as it was.", "from", text);
  // Nor does a text that names no address (encoded words or a quoted name alone), as the raw sends
  // refuse it: the e-mail would go from the null reverse path with no From field, which the caller did not
  // ask for. An empty text clears the sender.
  if (trimmed(address->m_address).empty() && !trimmed(text).empty())
    return log.fail("The sender names no address: From is left as it was.", "from", text);
  // The mailbox that this reading takes, the first of a list, is read as the other address setters read
  // one: a text that they take for no single mailbox (two addresses with a blank between, words or a quoted
  // name before an address without brackets, text after the brackets, an address before them) is refused,
  // never read as the mailbox that this reading happens to find.
  if (containsChar(text, '@')) {
    LogNull quiet{log};
    // A name before the angle brackets is one name, commas and all, as this reading takes it ("Smith, John
    // <js@example.com>"): it is read as if it were quoted.
    const std::string_view given = trimmed(text);
    std::string asOne{given};
    if (const size_t open = given.find('<'); open != std::string_view::npos) {
      const std::string_view name = trimmed(given.substr(0, open));
      if (!name.empty() && !containsAnyOf(name, "@\"<>()\\"))
        asOne = "\"" + std::string{name} + "\" " + std::string{given.substr(open)};
    }
    const std::vector<std::string_view> entries = _qvEmailAddress::listEntries(asOne);
    const std::optional<std::vector<_qvEmailAddress>> read =
        entries.empty() ? std::nullopt : readMailboxList(entries.front(), quiet);
    if (!read || read->size() != 1 ||
        !equalsIgnoreCase(trimmed(read->front().m_address), trimmed(address->m_address)))
      return log.fail("The sender is no single mailbox: From is left as it was.", "from", text);
  }
  // A comment after an address without a name is its name, as the other setters read it.
  if (address->m_friendlyName.empty() && openingAngle(text) == std::string_view::npos)
    address->m_friendlyName = commentName(text);
  m_from = std::move(*address);
  // A name typed as encoded words is the text that they stand for.
  if (containsSubstring(m_from.m_friendlyName, "=?"))
    m_from.m_friendlyName = ContentCoding::QB_DecodeToUtf8(m_from.m_friendlyName, log);
  m_from.m_nameIsText = true;
  rebuildFromHeader(log);
  return true;
}

void Email2::setFromName(std::string_view name, LogBase& log) {
  m_from.m_friendlyName.clear();
  if (name.empty()) return;
  m_from.m_friendlyName = withoutLineBreaks(name);
  m_from.m_nameIsText = true;
  rebuildFromHeader(log);
}

bool Email2::setBounceAddress(std::string_view address, LogBase& log) {
  if (breaksSmtpLine(address)) {
    forgetBrokenAddress("QVX-Bounce-Address");
    keepBrokenAddress("QVX-Bounce-Address", address);
    m_header.replaceMimeFieldUtf8("QVX-Bounce-Address", address, log);
    return true;
  }
  // Read as the field is read however it is set.
  return setHeaderField("QVX-Bounce-Address", address, log);
}

void Email2::readRecipientField(int kind, std::string_view value, LogBase& log) {
  std::vector<_qvEmailAddress>& list = kind == 2 ? m_cc : m_to;
  list = _qvEmailAddress::readFieldMailboxes(value, log);
  for (_qvEmailAddress& address : list) {
    if (hasEncodedWordMarker(address.m_friendlyName))
      address.m_friendlyName = ContentCoding::QB_DecodeToUtf8(address.m_friendlyName, log);
    address.m_nameIsText = true;
  }
  (kind == 2 ? m_ccFieldStale : m_toFieldStale) = false;
}

bool Email2::writeFromField(LogBase& log) {
  // A sender without an address gives no field: a name alone would be read as an address. A word without
  // '@' is such a name until a merge makes it an address.
  if (trimmed(m_from.m_address).empty() ||
      (!containsChar(m_from.m_address, '@') && !breaksSmtpLine(m_from.m_address))) {
    m_header.removeMimeField("From", true);
    return true;
  }
  const _qvEmailAddress::EmitOptions options{
      .encoding = WordEncoding::choose(m_from.m_friendlyName, messageCodePage())};
  std::optional<std::string> value = m_from.emitSingleAsMimeField(options, log);
  // An address kept as given is written as given: the field writer takes its line breaks out.
  if (!value && breaksSmtpLine(m_from.m_address)) value = m_from.m_address;
  if (!value) return false;
  m_header.replaceMimeFieldUtf8("From", *value, log);
  return true;
}

void Email2::rebuildFromHeader(LogBase& log) {
  // A bounce address that the From field gave follows the new one; one set on its own stays, and so does
  // the last one when the new address cannot go on the wire.
  if (const auto field = m_header.getMimeFieldUtf8("From"); field && !breaksSmtpLine(m_from.m_address)) {
    const auto bounce = m_header.getMimeFieldUtf8("QVX-Bounce-Address");
    LogNull quiet;
    const auto before = _qvEmailAddress::loadSingleEmailAddr(*field, quiet);
    if (bounce && before && before->m_address == *bounce)
      m_header.removeMimeField("QVX-Bounce-Address", true);
  }
  if (!writeFromField(log)) return;
  // A sender's name alone is no bounce address.
  if (!m_header.hasField("From")) return;
  if (!m_header.hasField("QVX-Bounce-Address") && !m_from.m_address.empty()) {
    m_header.appendMimeField("QVX-Bounce-Address", m_from.m_address, log);
  }
}

bool Email2::setReplyTo(std::string_view text, LogBase& log) {
  forgetBrokenAddress("Reply-To");
  if (breaksSmtpLine(text)) {
    keepBrokenAddress("Reply-To", text);
    m_header.replaceMimeFieldUtf8("Reply-To", text, log);
    return true;
  }
  if (trimmed(text).empty()) {
    m_header.removeMimeField("Reply-To", true);
    return true;
  }
  // A list of mailboxes, read as the recipient setters read one and written as read; a text that they
  // refuse leaves the field as it was.
  const std::optional<std::string> field = readAddressField("Reply-To", text, log);
  if (!field) return false;
  m_header.replaceMimeFieldUtf8("Reply-To", *field, log);
  return true;
}

// The list is the truth, and its field is written from it once, before anything reads or writes the header:
// rendering it at every addition would make a long list quadratic.
bool Email2::addRecipient(std::vector<_qvEmailAddress>& list, std::string_view field, std::string_view name,
                          std::string_view address, LogBase& log) {
  if (trimmed(address).empty()) return log.fail("The e-mail address is empty.");
  if (containsAnyOf(address, "\r\n,;\"") || containsAnyOf(name, "\r\n")) {
    return log.fail("An e-mail address must not hold a line break or list punctuation.", "address", address);
  }
  _qvEmailAddress entry{.m_friendlyName = std::string{trimmed(name)},
                        .m_address = std::string{trimmed(address)},
                        .m_nameIsText = true};
  // Without a name, a comment after the address is its name, as the list setters read it.
  if (entry.m_friendlyName.empty() && openingAngle(address) == std::string_view::npos)
    entry.m_friendlyName = commentName(address);
  // Blanks beside the '@' belong to the address, a comment is no part of it, and neither is a source route
  // in angle brackets (RFC 5321, section 4.1.4), as the From setter reads them; a text that this reading
  // takes for no single mailbox, such as two addresses or a name, is refused.
  std::optional<std::string> read = readAddressAlone(entry.m_address);
  if (!read) return log.fail("The text is no single e-mail address.", "address", address);
  entry.m_address = std::move(*read);
  entry.m_addressAlone = true;
  if (!entry.emitSingleAsMimeField(
          {.encoding = WordEncoding::choose(entry.m_friendlyName, messageCodePage())}, log)) {
    return log.fail("The address cannot be written.", "address", address);
  }
  list.push_back(std::move(entry));
  if (field == "To" || field == "Cc") recipientsAdded(field == "To" ? 1 : 2, {&list.back(), 1}, log);
  return true;
}

namespace {

// Drops the commas and blanks (folds among them) that end a list of addresses, where they stand outside
// every quoted string and comment; a text that ends inside one is left as it is.
void withoutTrailingSeparators(std::string& text) {
  bool quoted = false;
  int comments = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && (quoted || comments > 0)) {
      ++i;
    } else if (quoted) {
      quoted = c != '"';
    } else if (c == '(') {
      ++comments;
    } else if (c == ')' && comments > 0) {
      --comments;
    } else if (c == '"' && comments == 0) {
      quoted = true;
    }
  }
  if (quoted || comments > 0) return;
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == ',' || text[end - 1] == ' ' || text[end - 1] == '\t' ||
                     text[end - 1] == '\r' || text[end - 1] == '\n'))
    --end;
  text.resize(end);
}

}  // namespace

void Email2::recipientsAdded(int kind, std::span<const _qvEmailAddress> added, LogBase& log) {
  bool& stale = kind == 2 ? m_ccFieldStale : m_toFieldStale;
  const std::string_view name = kind == 2 ? "Cc" : "To";
  // A field that came with the message and that the setters' reading refuses stays as it came, so that
  // every send refuses it: the list holds none of its entries that are no mailbox, and the field written
  // from the list would name them otherwise (`N <=?utf-8?q?c?=@example.test>` as the name "Nc") or not at
  // all. The added mailboxes are written after its text.
  const std::optional<std::string_view> kept = stale ? std::nullopt : m_header.getMimeFieldUtf8(name);
  LogNull quiet;
  // A group keeps its name and its end (`G: c@example.org;`), which the list holds no trace of. A field
  // holding CR, LF or NUL is refused by every send and stays so: the list read from it loosely would name
  // its members (`G\0: evil@evil.test;` as evil@evil.test) in a field that every send takes.
  // So does one with another control byte, DEL among them, as the XML form keeps it (`"A\x01n" <a@...>`
  // keeps its quotes, `a\x01@example.test;` its ';'): written from the list it would lose them.
  const auto holdsControl = [](std::string_view text) {
    return std::ranges::any_of(
        text, [](char c) { return (static_cast<uint8_t>(c) < 0x20 && c != '\t') || c == '\x7f'; });
  };
  if (kept && !trimmed(*kept).empty() &&
      (breaksSmtpLine(*kept) || !readMailboxList(*kept, quiet, Unmailable::kept) ||
       _qvEmailAddress::holdsGroup(trimmed(*kept)) || holdsControl(*kept))) {
    // Its folds stay too: unfolded, a fold inside a quoted name or a comment is one that the writer cannot
    // make again, and the line could pass what a line may hold. Each added mailbox goes on a line of its own.
    std::optional<std::string> line = m_header.receivedFoldedLine(name);
    if (line) {
      if (std::optional<std::string> between = withFoldsBetweenWords(*line)) line = std::move(between);
    }
    std::string text{trimmed(*kept)};
    // A list that ends in its separator (`a@example.test,`) takes the new mailboxes after it, not after a
    // second one: an empty entry between them is read as an empty address by some readers.
    withoutTrailingSeparators(text);
    if (line) withoutTrailingSeparators(*line);
    for (const _qvEmailAddress& mailbox : added) {
      const std::string written =
          _qvEmailAddress::emitAsMimeField({&mailbox, 1}, recipientEmitOptions(), log);
      text += (text.empty() ? "" : ", ") + written;
      if (line) *line += (line->ends_with(':') ? "\r\n " : ",\r\n ") + written;
    }
    if (m_header.replaceMimeFieldUtf8(name, text, log)) {
      if (!line || !m_header.rereadFieldLine(name, *line, log)) m_header.markFieldReceived(name);
      return;
    }
  }
  stale = true;
}

std::optional<std::vector<_qvEmailAddress>> EmailAddresses::readRecipientList(std::string_view addresses,
                                                                              bool splitsAtBlanks,
                                                                              LogBase& log) {
  std::vector<_qvEmailAddress> read;
  // Commas and semicolons separate the entries. An entry that holds more than one mailbox, such as two
  // addresses with a blank between, is no list by them: the field written from the recipients would name
  // mailboxes that the text did not list, and none of the list is taken. A raw list of a send (QuickSend, a
  // line of a distribution list) takes each of them, as the raw sends read their recipients.
  // An entry that names no address (empty angle brackets, a name or encoded words alone) is no recipient:
  // none of the list is taken, rather than send to fewer than the caller named.
  for (const _qvEmailAddress::ListPiece& piece : _qvEmailAddress::splitAtGroups(addresses)) {
    for (const std::string_view listed : _qvEmailAddress::listEntries(piece.members, true)) {
      // A name that is the address in the brackets is that address alone, as the field setters read it.
      const std::string_view entry =
          piece.isGroup || splitsAtBlanks ? listed : withoutNameThatIsAngleAddress(listed);
      if (holdsEmptyAngles(entry)) {
        log.logData("entry", entry);
        return log.fail(
            "An entry of the list of addresses holds no address in its angle brackets: none of the "
            "list is taken.");
      }
      std::vector<_qvEmailAddress> mailboxes = _qvEmailAddress::parseEmailAddressList(entry, log);
      if (mailboxes.size() > 1 && !splitsAtBlanks) {
        log.logData("entry", entry);
        return log.fail("An entry of the list of addresses is no single mailbox: none of the list is taken.");
      }
      for (_qvEmailAddress& address : mailboxes) {
        // A name without an address, such as encoded words alone, is no recipient.
        if (trimmed(address.m_address).empty()) {
          log.logData("entry", entry);
          return log.fail("An entry of the list of addresses names no address: none of the list is taken.");
        }
        // The entry is read as every other setter of a list of mailboxes reads one: words before an address
        // without brackets (`N a@example.test`) are no mailbox.
        if (!splitsAtBlanks && !breaksSmtpLine(entry)) {
          LogNull quiet{log};
          const std::optional<std::vector<_qvEmailAddress>> alone =
              readMailboxList(entry, quiet, Unmailable::kept);
          if (!alone) {
            log.logData("entry", entry);
            return log.fail(
                "An entry of the list of addresses is no single mailbox: none of the list is taken.");
          }
          // A comment after an address without a name is its name, as the other address setters read it.
          if (address.m_friendlyName.empty() && alone->size() == 1)
            address.m_friendlyName = alone->front().m_friendlyName;
        }
        // An address that no envelope can carry, such as one holding a control byte, is refused as AddTo
        // refuses it; a raw list of a send takes it for the send to refuse, naming it.
        if (!splitsAtBlanks && !breaksSmtpLine(address.m_address) &&
            holdsUnmailableCharacter(address.m_address)) {
          log.logData("entry", entry);
          return log.fail(
              "An entry of the list of addresses is no single mailbox: none of the list is taken.");
        }
        // The name is text as the getter gives it, which the writer never decodes.
        address.m_nameIsText = true;
        read.push_back(std::move(address));
      }
    }
  }
  return read;
}

size_t Email2::addMultipleRecipients(int kind, std::string_view addresses, LogBase& log,
                                     bool splitsAtBlanks) {
  std::vector<_qvEmailAddress>& list = kind == 3 ? m_bcc : kind == 2 ? m_cc : m_to;
  std::optional<std::vector<_qvEmailAddress>> read = readRecipientList(addresses, splitsAtBlanks, log);
  if (!read) return 0;
  list.insert(list.end(), read->begin(), read->end());
  if (kind == 1 || kind == 2) recipientsAdded(kind, *read, log);
  return read->size();
}

void Email2::clearRecipients(int kind) {
  if (kind == 3) {
    m_bcc.clear();
    m_header.removeMimeField("bcc", true);
  } else if (kind == 2) {
    m_cc.clear();
    m_ccFieldStale = false;
    m_header.removeMimeField("Cc", true);
  } else {
    m_to.clear();
    m_toFieldStale = false;
    m_header.removeMimeField("To", true);
  }
}

_qvEmailAddress::EmitOptions Email2::recipientEmitOptions() const {
  return {.encoding = {
              .codePage = messageCodePage() == 0 ? codepage::kUtf8 : messageCodePage(),
              .form = prefersQEncoding(messageCodePage()) ? WordEncoding::Form::Q : WordEncoding::Form::B}};
}

std::string Email2::emitRecipientField(int kind, LogBase& log) const {
  const std::vector<_qvEmailAddress>* list = kind == 1   ? &m_to
                                             : kind == 2 ? &m_cc
                                             : kind == 3 ? &m_bcc
                                                         : nullptr;
  if (!list) return {};
  return _qvEmailAddress::emitAsMimeField(*list, recipientEmitOptions(), log);
}

bool Email2::getAllRecipientAddressesA(int kind, std::vector<std::string>& out, const ReplacePairs& pairs,
                                       LogBase& log) const {
  LogContextExitor context{log, "getAllRecipientAddressesA", log.isVerbose()};
  const std::vector<_qvEmailAddress>* list = kind == 2 ? &m_cc : kind == 3 ? &m_bcc : &m_to;
  for (const _qvEmailAddress& entry : *list) {
    std::string address{trimmed(entry.m_address)};
    if (address.empty()) continue;
    // One that the merge empties is left out, as an empty one is.
    if (!pairs.empty()) address = std::string{trimmed(mergedAddress(pairs, address))};
    if (address.empty()) continue;
    if (containsAnyOf(address, "\r\n")) {
      log.logError("A replacement would put a line break into a recipient address; it is left out.");
      continue;
    }
    const bool seen = std::ranges::any_of(
        out, [&](const std::string& r) { return _qvEmailAddress::sameEnvelopeAddress(r, address); });
    if (!seen) out.push_back(std::move(address));
  }
  return true;
}

void Email2::syncRecipientFields(LogBase& log) {
  const _qvEmailAddress::EmitOptions options = recipientEmitOptions();
  if (m_toFieldStale)
    m_header.replaceMimeFieldUtf8("To", _qvEmailAddress::emitAsMimeField(m_to, options, log), log);
  if (m_ccFieldStale)
    m_header.replaceMimeFieldUtf8("Cc", _qvEmailAddress::emitAsMimeField(m_cc, options, log), log);
  m_toFieldStale = false;
  m_ccFieldStale = false;
}

bool Email2::addTo(std::string_view name, std::string_view address, LogBase& log) {
  return addRecipient(m_to, "To", name, address, log);
}

bool Email2::addCc(std::string_view name, std::string_view address, LogBase& log) {
  return addRecipient(m_cc, "Cc", name, address, log);
}

bool Email2::addBcc(std::string_view name, std::string_view address, LogBase& log) {
  return addRecipient(m_bcc, "", name, address, log);
}

std::string EmailAddresses::readMergedAddress(std::string_view merged) {
  if (breaksSmtpLine(merged)) return std::string{merged};
  const std::string_view text = trimmed(merged);
  if (text.empty()) return {};
  LogNull quiet;
  const auto mailbox = _qvEmailAddress::loadSingleEmailAddr(text, quiet);
  return mailbox ? std::string{trimmed(mailbox->m_address)} : std::string{};
}

bool EmailAddresses::standsForMailbox(const ReplacePairs& pairs, const _qvEmailAddress& mailbox) {
  if (!trimmed(mailbox.m_friendlyName).empty()) return false;
  const std::string_view address = trimmed(mailbox.m_address);
  return std::ranges::any_of(pairs,
                             [&](const auto& pair) { return !pair.first.empty() && pair.first == address; });
}

bool EmailAddresses::holdsAtOutsideWords(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    if (text.substr(at, 2) == "=?") {
      const size_t charsetEnd = text.find('?', at + 2);
      const size_t codingEnd =
          charsetEnd == std::string_view::npos ? charsetEnd : text.find('?', charsetEnd + 1);
      const size_t end = codingEnd == std::string_view::npos ? codingEnd : text.find("?=", codingEnd + 1);
      if (end != std::string_view::npos) {
        at = end + 2;
        continue;
      }
    }
    if (text[at] == '@') return true;
    ++at;
  }
  return false;
}

bool EmailAddresses::refusesAddressText(std::string_view text, bool sender) {
  if (breaksSmtpLine(text)) return false;
  if (!containsChar(readMergedAddress(text), '@') && !holdsAtOutsideWords(text)) return false;
  if (sender && _qvEmailAddress::holdsGroup(trimmed(text))) return true;
  // Nor is a list that a ';' ends (`a@example.test;`): outside a group it ends none.
  if (sender && holdsListEnd(text)) return true;
  LogNull quiet;
  return !readMailboxList(text, quiet, Unmailable::kept).has_value();
}

bool EmailAddresses::leavesMarkOpen(std::string_view text) {
  bool quoted = false;
  bool angle = false;
  // A '>' that closes no '<' (`F <a@example.test>>`, `> a@example.test`) leaves the brackets as broken as
  // an open '<': a reader may take the text before it for the brackets' address, or none.
  bool stray = false;
  int comments = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((quoted || comments > 0) && c == '\\') {
      ++i;
    } else if (quoted) {
      quoted = c != '"';
    } else if (comments > 0) {
      comments += c == '(' ? 1 : c == ')' ? -1 : 0;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      comments = 1;
    } else if (c == '\\' || c == ')') {
      // A backslash quotes a character only inside a quoted string or a comment (RFC 5322, section 3.2.1),
      // and a ')' outside a comment closes none: either breaks the marks around it
      // (`Ann \<evil@evil.test>`, `Ann) <evil@evil.test>`), and one reader takes the address after it for
      // the mailbox where another takes the words before it for a malformed one.
      stray = true;
    } else if (c == '<') {
      angle = true;
    } else if (c == '>') {
      stray = stray || !angle;
      angle = false;
    }
  }
  return quoted || angle || stray || comments > 0;
}

bool EmailAddresses::isOneMailboxText(std::string_view text) {
  if (breaksSmtpLine(text) || _qvEmailAddress::holdsGroup(text)) return false;
  LogNull quiet;
  const std::vector<_qvEmailAddress> list = _qvEmailAddress::parseEmailAddressList(text, quiet);
  return list.size() == 1 && isOneAddress(list.front().m_address) &&
         readMergedAddress(text) == trimmed(list.front().m_address);
}

void EmailAddresses::readMergedMailbox(_qvEmailAddress& mailbox, bool whole) {
  const std::string merged = std::move(mailbox.m_address);
  mailbox.m_address = readMergedAddress(merged);
  if (!whole || mailbox.m_address.empty() || breaksSmtpLine(merged)) return;
  LogNull quiet;
  // The merged text is read as the setters read the same text given: the name's encoded words stand for
  // its text, and a comment after an address alone is its name.
  if (const auto list = readMailboxList(trimmed(merged), quiet, Unmailable::kept);
      list && list->size() == 1 && !_qvEmailAddress::holdsGroup(merged) &&
      equalsIgnoreCase(trimmed(list->front().m_address), mailbox.m_address)) {
    mailbox.m_friendlyName = list->front().m_friendlyName;
    mailbox.m_nameIsText = true;
    return;
  }
  if (const auto read = _qvEmailAddress::loadSingleEmailAddr(trimmed(merged), quiet))
    mailbox.m_friendlyName = read->m_friendlyName;
  // A comment after an address without a name is its name, as the setters read the same text.
  if (trimmed(mailbox.m_friendlyName).empty() && !containsChar(merged, '<')) {
    mailbox.m_friendlyName = commentName(merged);
    if (!mailbox.m_friendlyName.empty()) mailbox.m_nameIsText = true;
  }
}

std::string EmailAddresses::mergedAddress(const ReplacePairs& pairs, std::string_view address) {
  std::string merged{address};
  applyReplacePairs(pairs, merged);
  if (merged == address) return merged;
  return readMergedAddress(merged);
}

void EmailAddresses::applyReplacePairs(const ReplacePairs& pairs, std::string& text) {
  for (const auto& [find, replacement] : pairs) {
    if (!find.empty()) replaceAllOccurrences(text, find, replacement);
  }
}

void EmailAddresses::keepBrokenAddress(std::string_view name, std::string_view given) {
  forgetBrokenAddress(name);
  if (breaksSmtpLine(given))
    m_brokenAddressFields.emplace_back(std::string{trimmed(name)}, std::string{given});
}

void EmailAddresses::forgetBrokenAddress(std::string_view name) {
  name = trimmed(name);
  std::erase_if(m_brokenAddressFields, [&](const auto& kept) { return equalsIgnoreCase(kept.first, name); });
}

}  // namespace quorvan
