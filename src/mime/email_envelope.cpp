// What an e-mail gives the SMTP client and the filter expressions.
#include <algorithm>
#include <functional>

#include "core/log_base.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "mime/email2.h"
#include "mime/email_envelope.h"
#include "mime/field_syntax.h"
#include "mime/mime_message.h"
#include "mime/mime_sink.h"

namespace quorvan {
namespace {

// RFC 5321 and RFC 5322 leave no room for a control character in an address (a quoted local part holds
// none either, as its quoted pairs are refused): CR, LF and NUL, checked on their own, end a line; the
// others, which a server reads as a syntax error, make no mailbox. Nor do the C1 controls, U+0080 to U+009F,
// in the UTF-8 of an internationalised address (RFC 6531, section 3.3).
bool holdsControlByte(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80)
      return true;
  }
  return false;
}

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// The characters of the general categories Cc, Zs, Zl, Zp and Cf beyond ASCII, which IDNA 2008 disallows in
// a label (RFC 5892, section 2); the two joiners, which it takes in context between letters of some
// scripts, stay.
constexpr CodePointRange kDisallowedInLabel[] = {
    {0x80, 0xA0},       {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},
    {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},     {0x1680, 0x1680},   {0x180E, 0x180E},
    {0x2000, 0x200B},   {0x200E, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},
    {0x3000, 0x3000},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

// A domain beyond ASCII goes out as labels in Punycode, which may hold no blank, separator, format or
// control character: such a label would name another host than the one shown, or none.
bool holdsDisallowedDomainCharacter(std::string_view domain) {
  for (size_t at = 0; at < domain.size();) {
    if (static_cast<unsigned char>(domain[at]) < 0x80) {
      ++at;
      continue;
    }
    const std::optional<char32_t> c = decodeUtf8Char(domain, at);
    if (c && std::ranges::any_of(kDisallowedInLabel, [&](const CodePointRange& range) {
          return *c >= range.first && *c <= range.last;
        }))
      return true;
  }
  return false;
}

// One walk over a message carried as a part's body and the messages carried inside it, counted as the
// writers count them: a message deeper than the nesting limit is too deep whatever it holds, since no writer
// reads it.
void scanMessage(ByteView message, size_t depth, AttachedMessageScan& scan) {
  if (nestedTooDeep(depth)) {
    scan.tooDeep = true;
    return;
  }
  // What a writer reads, a part in the binary encoding, is read here too; so is a message whose own parts may
  // nest deeper than a load takes, which a writer reads to give its bare CRs and LFs their CR LF, its binary
  // parts base64 or its unlabelled 8-bit text a label, and cannot.
  const std::string_view text = asText(message);
  if (!containsChar(text, '\0') && !mayHoldMessageType(text) && !containsSubstringNoCase(text, "binary") &&
      !mayNestPastLimit(text))
    return;
  MimeMessage2 parsed;
  LogNull quiet;
  // The reader refuses parts nested deeper than the limit within one message, as every writer's does.
  if (!parsed.loadMimeDb(message, quiet)) {
    scan.tooDeep = true;
    return;
  }
  walkEntities(parsed, [&](MimeMessage2& part, size_t level, bool carries) {
    for (const MimeField& field : part.header().fields()) {
      if (scan.nulField) break;
      if (containsChar(field.name(), '\0') || containsChar(field.value(), '\0')) scan.nulField = field.name();
    }
    if (carries) scanMessage(part.getBodyDb().view(), carriedMessageDepth(depth, level), scan);
    return !scan.tooDeep;
  });
}

// The name of a field of addresses, as a member's name in a refusal.
const char* fieldMember(std::string_view name) {
  // Each name is a literal, whole: its data ends in a NUL.
  for (const std::string_view known : Email2::kMailboxFields) {
    if (equalsIgnoreCase(name, known)) return known.data();
  }
  return "header field";
}

// The member that sets a field of addresses, as the log names it.
const char* addressMember(std::string_view name) {
  if (equalsIgnoreCase(name, "QVX-Bounce-Address")) return "BounceAddress";
  if (equalsIgnoreCase(name, "Reply-To")) return "ReplyTo";
  for (const char* known : {"From", "Sender", "To", "Cc", "Bcc", "Return-Path"}) {
    if (equalsIgnoreCase(name, known)) return equalsIgnoreCase(name, "Cc") ? "CC" : known;
  }
  return fieldMember(name);
}

// A comma or semicolon outside quotes, comments and angle brackets, which parts or ends a list.
bool holdsListPunctuation(std::string_view text) {
  char closing = 0;
  int comments = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (closing == '"') {
      if (c == '\\')
        ++i;
      else if (c == '"')
        closing = 0;
    } else if (comments > 0) {
      if (c == '\\')
        ++i;
      else if (c == '(')
        ++comments;
      else if (c == ')')
        --comments;
    } else if (closing == '>') {
      if (c == '>') closing = 0;
    } else if (c == '"' || c == '<') {
      closing = c == '"' ? '"' : '>';
    } else if (c == '(') {
      comments = 1;
    } else if (c == ',' || c == ';') {
      return true;
    }
  }
  return false;
}

}  // namespace

AttachedMessageScan scanAttachedMessage(ByteView message) {
  AttachedMessageScan scan;
  scanMessage(message, 0, scan);
  return scan;
}

bool carriedHeadersFit(ByteView message, LogBase& log) {
  if (!containsChar(asText(message), '\0')) return true;
  const AttachedMessageScan scan = scanAttachedMessage(message);
  if (!scan.nulField) return true;
  std::string name = *scan.nulField;
  std::erase(name, '\0');
  log.logData("field", name);
  return log.fail(
      "A header field of the attached message holds a NUL, which no line of a message may carry; nothing was "
      "written.");
}

bool Email2::carriesMessage(bool inDigest) const {
  return m_parts.empty() && (isMessageMediaType(contentType()) || (inDigest && contentType().empty()));
}

bool Email2::isDigest() const {
  return equalsIgnoreCase(contentType(), "multipart/digest");
}

std::optional<std::string> Email2::attachedMessageTooDeep(bool inDigest) const {
  if (carriesMessage(inDigest) && scanAttachedMessage(m_body.view()).tooDeep)
    return std::string{kAttachedMessagesTooDeep};
  for (const auto& part : m_parts) {
    if (auto reason = part->attachedMessageTooDeep(isDigest())) return reason;
  }
  return std::nullopt;
}

std::string Email2::getTermValue(std::string_view term) const {
  if (equalsIgnoreCase(term, "body")) {
    auto& self = const_cast<Email2&>(*this);
    for (const std::string_view type : {"text/plain", "text/html"}) {
      if (const Email2* part = self.findBodyPart(type)) return std::string{part->m_body.text()};
    }
    return std::string{m_body.text()};
  }
  return getHeaderField(term).value_or("");
}

bool breaksSmtpLine(std::string_view text) {
  return text.find_first_of(std::string_view{"\r\n\0", 3}) != std::string_view::npos;
}

bool isOneAddress(std::string_view text) {
  return !trimmed(text).empty() && !containsAnyOf(text, "\r\n,;<>\"");
}

bool holdsUnmailableCharacter(std::string_view path) {
  if (holdsControlByte(path)) return true;
  const size_t at = path.rfind('@');
  if (at == std::string_view::npos) return false;
  const std::string_view domain = path.substr(at + 1);
  return !domain.starts_with('[') && holdsDisallowedDomainCharacter(domain);
}

bool isEnvelopeMailbox(std::string_view path) {
  return isReceivedMailbox(path) && !holdsUnmailableCharacter(trimmed(path));
}

bool isReceivedMailbox(std::string_view path) {
  path = trimmed(path);
  if (breaksSmtpLine(path) || !isOneAddress(path) || containsAnyOf(path, " \t")) return false;
  // An encoded word is a name's text (RFC 2047, section 5), never an address, though a reader decodes it;
  // nor is a text that begins as one and is none (`=?x?y@b.c`), which the reading of a list keeps whole.
  if (path.starts_with("=?")) return false;
  if (const size_t open = path.find("=?");
      open != std::string_view::npos && path.find("?=", open + 2) != std::string_view::npos)
    return false;
  // A group's colon and semicolon and a comment's parentheses belong to no mailbox; a domain literal
  // (`a@[IPv6:::1]`) holds colons of its own.
  const size_t at = path.rfind('@');
  // An address names a local part before its '@' (`=?a?@b.c` is read so as `@b.c`, which names none).
  if (at == 0) return false;
  const bool literal =
      at != std::string_view::npos && path.substr(at + 1).starts_with('[') && path.ends_with(']');
  const std::string_view checked = literal ? path.substr(0, at) : path;
  // Nor does a backslash: outside a quoted string it quotes nothing (RFC 5321, section 4.1.2), and a server
  // refuses the path that holds one, or reads it otherwise.
  return !containsAnyOf(checked, ":()") && !containsAnyOf(path, "()\\");
}

bool hasMailboxSyntax(std::string_view path) {
  path = trimmed(path);
  // One '@' outside the quotes of a local part.
  size_t at = std::string_view::npos;
  bool quoted = false;
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (quoted) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '@') {
      if (at != std::string_view::npos) return false;
      at = i;
    }
  }
  if (quoted || at == std::string_view::npos || at == 0) return false;
  const std::string_view domain = path.substr(at + 1);
  if (domain.starts_with('[')) return domain.size() > 2 && domain.ends_with(']');
  if (domain.empty()) return false;
  for (const std::string_view label : split(domain, '.')) {
    if (label.empty()) return false;
  }
  return true;
}

bool isDeliverableMailbox(std::string_view path) {
  path = trimmed(path);
  return isEnvelopeMailbox(path) && (hasMailboxSyntax(path) || equalsIgnoreCase(path, "postmaster"));
}

std::string firstUtf8HeaderMailbox(const MimeHeader& header) {
  LogNull quiet;
  for (const MimeField& field : header.fields()) {
    const std::string_view name = field.name();
    const bool addresses =
        Email2::holdsMailboxes(name) ||
        std::ranges::any_of(
            std::initializer_list<std::string_view>{"From", "Sender", "Reply-To", "To", "Cc", "Bcc"},
            [&](std::string_view known) { return equalsIgnoreCase(name, known); });
    if (!addresses || is7bit(field.value())) continue;
    for (const _qvEmailAddress& entry : _qvEmailAddress::parseEmailAddressList(field.value(), quiet)) {
      const std::string_view address = trimmed(entry.m_address);
      const size_t at = address.rfind('@');
      if (!is7bit(address.substr(0, at == std::string_view::npos ? address.size() : at)))
        return std::string{address};
    }
  }
  return {};
}

std::string firstUtf8HeaderMailbox(ByteView mime) {
  const std::string_view text = asText(mime);
  size_t end = text.find("\r\n\r\n");
  if (end == std::string_view::npos) end = text.find("\n\n");
  const std::string_view head = text.substr(0, end == std::string_view::npos ? text.size() : end + 2);
  if (is7bit(head)) return {};
  MimeHeader header;
  LogNull quiet;
  header.loadMimeHeaderText(head, {}, quiet);
  return firstUtf8HeaderMailbox(header);
}

bool isReversePathMailbox(std::string_view path) {
  path = trimmed(path);
  return isEnvelopeMailbox(path) && hasMailboxSyntax(path);
}

// The address of a bounce address that is one mailbox, with a display name or without, and no list
// (`a@example.test,` is none).
static std::optional<std::string> bounceMailbox(std::string_view value) {
  if (std::optional<std::string> alone = EmailAddresses::readAddressAlone(value)) return alone;
  if (holdsListPunctuation(value) || _qvEmailAddress::holdsGroup(trimmed(value))) return std::nullopt;
  LogNull quiet;
  const std::optional<std::vector<_qvEmailAddress>> list = EmailAddresses::readMailboxList(value, quiet);
  if (!list || list->size() != 1) return std::nullopt;
  return std::string{trimmed(list->front().m_address)};
}

// The reverse path, with the member that set it: the first of these candidates that gives an address, each
// read as its setter reads it. A text that this reading takes for no single mailbox is the path as it
// stands, which every send refuses before it connects. One that the merge empties is passed over, as an
// empty one is.
std::pair<std::string, const char*> Email2::reversePath(const ReplacePairs& pairs) const {
  // Blanks around a value are no part of it; a line break is kept, so that the send refuses it.
  const auto kept = [](std::string_view value) {
    return std::string{breaksSmtpLine(value) ? value : trimmed(value)};
  };
  const auto fromField = [&](std::string_view field) {
    return kept(m_header.getMimeFieldUtf8(field).value_or(""));
  };
  // Reply-To may hold several mailboxes; as the reverse path it must hold one.
  const auto replyTo = [](std::string_view value) -> std::optional<std::string> {
    LogNull quiet;
    std::optional<std::vector<_qvEmailAddress>> list = readMailboxList(value, quiet);
    if (!list || list->size() != 1 || _qvEmailAddress::holdsGroup(value)) return std::nullopt;
    return std::string{trimmed(list->front().m_address)};
  };
  const std::string returnPath = fromField("return-path");
  const std::pair<std::string, const char*> candidates[] = {
      {fromField("QVX-Bounce-Address"), "BounceAddress"},
      {returnPath == "<>" ? std::string{} : returnPath, "Return-Path"},
      {kept(m_from.m_address), "From"},
      {fromField("reply-to"), "ReplyTo"}};
  for (const auto& [value, member] : candidates) {
    if (value.empty()) continue;
    const bool isFrom = std::string_view{member} == "From";
    const bool isReplyTo = std::string_view{member} == "ReplyTo";
    std::optional<std::string> read = breaksSmtpLine(value) || isFrom ? std::optional{value}
                                      : isReplyTo                     ? replyTo(value)
                                                                      : readAddressAlone(value);
    // A bounce address is set as the BounceAddress and Sender setters take it, a display name and all
    // (`"Ann B" <a@example.test>`): the path is the address of that one mailbox.
    if (!read && std::string_view{member} == "BounceAddress") read = bounceMailbox(value);
    std::string path = read ? std::move(*read) : value;
    if (path.empty()) continue;
    const std::string merged = pairs.empty() ? path : std::string{trimmed(mergedAddress(pairs, path))};
    if (merged.empty()) continue;
    // The sender's word without '@' is a name, as the From field writer takes it.
    if (isFrom && !containsChar(merged, '@') && !breaksSmtpLine(merged)) continue;
    return {std::move(path), member};
  }
  return {};
}

std::optional<std::string> EmailAddresses::readSenderText(std::string_view text) {
  if (breaksSmtpLine(text)) return std::string{text};
  text = trimmed(text);
  // The null reverse path is given as such, empty or as empty brackets (RFC 5321, section 4.1.1.2).
  if (text.empty() || text == "<>") return std::string{};
  // A text that the From setter refuses, though a looser reading finds no address in it
  // (`N <=?utf-8?q?a?=@example.test>`), is no sender here either: never the null reverse path.
  if (refusesAddressText(text, true)) return std::nullopt;
  // Nor is a text that leaves a quote, a comment or angle brackets open, which the From setter refuses: a
  // looser reading finds an address in it (`"evil@evil.test`, `F <a@example.test>>`), or none, and the send
  // would go from the null reverse path (`"=?utf-8?q?evil=40evil.test?=`).
  if (leavesMarkOpen(text)) return std::nullopt;
  LogNull quiet;
  const std::vector<_qvEmailAddress> list = _qvEmailAddress::parseEmailAddressList(text, quiet);
  if (list.size() > 1 || _qvEmailAddress::holdsGroup(text) || holdsListPunctuation(text)) return std::nullopt;
  const auto address = _qvEmailAddress::loadSingleEmailAddr(text, quiet);
  if (!address) return std::nullopt;
  const std::string_view read = trimmed(address->m_address);
  if (holdsEmptyAngles(text)) return std::nullopt;
  // A quoted name, encoded words alone or empty brackets name no sender: the send fails rather than go from
  // the null reverse path, which the caller did not give. A word without '@' is read as a name, and gives it,
  // as `From` writes no field for it.
  if (read.empty()) return std::nullopt;
  // A word that begins as an encoded word and is none (`=?x?`) is no name: From refuses it.
  if (read.starts_with("=?")) return std::nullopt;
  if (!containsChar(read, '@')) return std::string{};
  if (!isOneMailboxText(text) || holdsUnmailableCharacter(read)) return std::nullopt;
  // The one reading of the address setters: words inside the brackets or text after them are no mailbox.
  const std::optional<std::vector<_qvEmailAddress>> mailboxes =
      readMailboxList(text, quiet, Unmailable::kept);
  if (!mailboxes || mailboxes->size() != 1 || !equalsIgnoreCase(trimmed(mailboxes->front().m_address), read))
    return std::nullopt;
  return std::string{read};
}

std::string Email2::getSmtpReversePath(const ReplacePairs& pairs) const {
  std::string path = reversePath(pairs).first;
  if (pairs.empty()) return path;
  return std::string{trimmed(mergedAddress(pairs, path))};
}

bool Email2::holdsSenderGroup() const {
  const auto field = m_header.getMimeFieldUtf8("From");
  return field && !breaksSmtpLine(*field) && _qvEmailAddress::holdsGroup(trimmed(*field));
}

const char* Email2::unsendableAddress(const ReplacePairs& pairs) const {
  const auto breaks = [&](std::string_view value) {
    if (pairs.empty()) return breaksSmtpLine(value);
    std::string merged{value};
    applyReplacePairs(pairs, merged);
    return breaksSmtpLine(merged);
  };
  if (const auto [path, member] = reversePath(pairs); breaks(path)) return member;
  // A field of addresses given with a line break, which the header stored trimmed, while it is still the one
  // held.
  for (const auto& [field, given] : m_brokenAddressFields) {
    if (brokenAddress(field)) return addressMember(field);
  }
  for (const auto& [list, member] : {std::pair{&m_to, "To"}, {&m_cc, "CC"}, {&m_bcc, "Bcc"}}) {
    if (std::ranges::any_of(*list, [&](const _qvEmailAddress& entry) { return breaks(entry.m_address); }))
      return member;
  }
  // The fields that the address members set, which keep their text whole; every other field of addresses
  // that holds a line break as it is held (a NUL that a loaded field holds, or a merge brings into one,
  // `whyUnsendable` names).
  if (breaks(m_from.m_address)) return "From";
  for (const auto& [field, member] :
       {std::pair{"From", "From"}, {"Sender", "Sender"}, {"Reply-To", "ReplyTo"}}) {
    if (breaks(m_header.getMimeFieldUtf8(field).value_or(""))) return member;
  }
  for (const MimeField& field : m_header.fields()) {
    if (holdsAddresses(field.name()) && containsAnyOf(field.value(), "\r\n"))
      return addressMember(field.name());
  }
  return nullptr;
}

const char* Email2::addressCutInXml() const {
  const auto cut = [](std::string_view kept) { return breaksSmtpLine(kept) && trimmed(kept) != kept; };
  for (const auto& [field, given] : m_brokenAddressFields) {
    if (cut(given) && brokenAddress(field)) return addressMember(field);
  }
  if (cut(m_from.m_address)) return "From";
  return nullptr;
}

const char* Email2::unmailableAddress(const ReplacePairs& pairs) const {
  if (const std::string path = getSmtpReversePath(pairs);
      !trimmed(path).empty() && !isReversePathMailbox(path))
    return reversePath(pairs).second;
  // The sender's address goes out in the From field even where another member gives the reverse path.
  std::string from{trimmed(m_from.m_address)};
  if (!from.empty()) {
    if (!pairs.empty()) from = std::string{trimmed(mergedAddress(pairs, from))};
    if (containsChar(from, '@') && !isReversePathMailbox(from)) return "From";
  }
  // A From field of a group without a mailbox (`undisclosed-recipients:;`) goes out as it came, but it
  // names no sender: the reverse path must come from another member, never be made the null one.
  if (!containsChar(from, '@') && holdsSenderGroup() && trimmed(getSmtpReversePath(pairs)).empty())
    return "From";
  for (const auto& [list, member] : {std::pair{&m_to, "To"}, {&m_cc, "CC"}, {&m_bcc, "Bcc"}}) {
    for (const _qvEmailAddress& entry : *list) {
      std::string address{trimmed(entry.m_address)};
      if (!pairs.empty()) address = std::string{trimmed(mergedAddress(pairs, address))};
      if (!address.empty() && !isDeliverableMailbox(address)) return member;
    }
  }
  // The other fields of addresses, which go out in the header: each mailbox, merged, is one that a reply or
  // a notice could reach, as the envelope's are.
  LogNull quiet;
  for (const MimeField& field : m_header.fields()) {
    const bool replyTo = equalsIgnoreCase(field.name(), "Reply-To");
    if ((!replyTo && !holdsMailboxes(field.name())) || breaksSmtpLine(field.value())) continue;
    for (const _qvEmailAddress& entry : _qvEmailAddress::parseEmailAddressList(field.value(), quiet)) {
      std::string address{trimmed(entry.m_address)};
      if (!pairs.empty()) address = std::string{trimmed(mergedAddress(pairs, address))};
      if (!address.empty() && !isDeliverableMailbox(address))
        return replyTo ? "ReplyTo" : fieldMember(field.name());
    }
  }
  return nullptr;
}

const char* Email2::mergedApart(const ReplacePairs& pairs) const {
  LogNull quiet;
  // The addresses of a list as a check reads them: each merged, trimmed, none empty, in any order.
  const auto expected = [&](const std::vector<_qvEmailAddress>& list) {
    std::vector<std::string> out;
    for (const _qvEmailAddress& entry : list) {
      std::string address{trimmed(mergedAddress(pairs, trimmed(entry.m_address)))};
      if (!address.empty()) out.push_back(toLowerAscii(address));
    }
    std::ranges::sort(out);
    return out;
  };
  const auto read = [&](std::string_view text) {
    std::vector<std::string> out;
    for (const _qvEmailAddress& entry : _qvEmailAddress::parseEmailAddressList(text, quiet)) {
      std::string address{trimmed(entry.m_address)};
      if (!address.empty()) out.push_back(toLowerAscii(address));
    }
    std::ranges::sort(out);
    return out;
  };
  // Only a field that holds a pattern can change.
  const auto holdsPattern = [&](std::string_view text) {
    return std::ranges::any_of(
        pairs, [&](const auto& pair) { return !pair.first.empty() && containsSubstring(text, pair.first); });
  };
  const auto entryHolds = [&](const _qvEmailAddress& entry) {
    return holdsPattern(entry.m_friendlyName) || holdsPattern(entry.m_address);
  };
  const bool fieldHolds = std::ranges::any_of(m_header.fields(), [&](const MimeField& field) {
    return (holdsAddresses(field.name()) || field.isNamed("QVX-Bcc")) && holdsPattern(field.value());
  });
  if (!fieldHolds && std::ranges::none_of(m_to, entryHolds) && std::ranges::none_of(m_cc, entryHolds))
    return nullptr;
  const std::unique_ptr<Email2> merged = cloneAndReplace(true, pairs, quiet);
  // A merge that fails is refused where it is made.
  if (!merged) return nullptr;
  merged->syncRecipientFields(quiet);
  const auto fieldsText = [](const MimeHeader& header, std::string_view name) {
    std::string text;
    for (const MimeField& field : header.fields()) {
      if (!field.isNamed(name)) continue;
      if (!text.empty()) text += ", ";
      text += field.value();
    }
    return text;
  };
  // To and Cc give the envelope: the header must list exactly its recipients.
  if (read(fieldsText(merged->m_header, "To")) != expected(m_to)) return "To";
  if (read(fieldsText(merged->m_header, "Cc")) != expected(m_cc)) return "CC";
  // Every other field of addresses that goes out gives the mailboxes that the checks above read in it.
  const std::span<const MimeField> fields = m_header.fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    const MimeField& field = fields[i];
    const bool replyTo = equalsIgnoreCase(field.name(), "Reply-To");
    // From, and a Bcc that goes out as a field, are read in the header as the others are.
    const bool from = equalsIgnoreCase(field.name(), "From");
    const bool bcc = equalsIgnoreCase(field.name(), "QVX-Bcc") || equalsIgnoreCase(field.name(), "Bcc");
    if (!replyTo && !from && !bcc && !holdsMailboxes(field.name())) continue;
    const auto sameName = [&](const MimeField& other) { return other.isNamed(field.name()); };
    const auto occurrence = static_cast<size_t>(std::count_if(fields.begin(), fields.begin() + i, sameName));
    const MimeField* written = merged->m_header.findMimeField(field.name(), occurrence);
    if (!written) continue;
    if (read(written->value()) != expected(_qvEmailAddress::parseEmailAddressList(field.value(), quiet)))
      return replyTo ? "ReplyTo" : from ? "From" : bcc ? "BCC" : fieldMember(field.name());
  }
  return nullptr;
}

std::optional<std::string> Email2::whyUnsendable(const ReplacePairs& pairs) const {
  // Every check below reads the header as the writers write it: the To and Cc fields that the recipient
  // setters leave to be made from their lists are made first, so that a fresh e-mail is read as one that
  // has been written before.
  (void)currentHeader();
  if (const char* member = unsendableAddress(pairs))
    return std::string{"The e-mail's "} + member + " address holds CR, LF or NUL; nothing was sent.";
  const auto refuse = [](std::string_view member) -> std::optional<std::string> {
    return "The e-mail's " + std::string{member} +
           " address is no single address once merged; nothing was sent.";
  };
  // An address that the merge changes must be what its setter would take. One merged into nothing is
  // passed over, as an empty recipient always was.
  // A pattern that stands for a whole mailbox without a name may bring the name with it.
  // A group (`bob:evil@evil.test`) is no single mailbox, and a sender (From, the reverse path) is no list of
  // one either (`a@example.test;`): their setters refuse both. Two addresses with a blank between are read
  // as the setters read them, as no single mailbox, never as the first alone.
  // The merged text is read as the member's setter reads its text: one that takes an address alone (AddTo,
  // AddCC, AddBcc, FromAddress, BounceAddress) takes no name with it, nor list punctuation; one that takes a
  // mailbox (From, Reply-To, a field of addresses) takes one mailbox as `readMailboxList` reads it.
  const auto notOne = [&](std::string_view value, bool whole = false, bool sender = false,
                          bool alone = false) {
    std::string merged{value};
    applyReplacePairs(pairs, merged);
    if (merged == value || trimmed(merged).empty()) return false;
    if (_qvEmailAddress::holdsGroup(trimmed(merged))) return true;
    if (sender && holdsListPunctuation(merged)) return true;
    // A text that gives no address at all is a name, which the checks below refuse for a recipient.
    if (isOneAddress(merged) && (readAddressAlone(merged) || readMergedAddress(merged).empty())) return false;
    if (alone) return containsAnyOf(merged, ",;\"") || !readAddressAlone(merged);
    if (!whole || !isOneMailboxText(merged)) return true;
    // A sender without '@' (`N <>`) is a name, as the From setter reads it.
    if (sender && !containsChar(merged, '@')) return false;
    LogNull quiet;
    const std::optional<std::vector<_qvEmailAddress>> read = readMailboxList(merged, quiet, Unmailable::kept);
    return !read || read->size() != 1;
  };
  const auto notOneMailbox = [&](const _qvEmailAddress& mailbox) {
    return notOne(mailbox.m_address, standsForMailbox(pairs, mailbox), false, mailbox.m_addressAlone);
  };
  // A recipient that the merge makes a name without an address, such as encoded words alone, is no address,
  // as AddTo refuses such a text; a sender so merged is a name, as From reads one.
  const auto mergedIntoName = [&](const _qvEmailAddress& mailbox) {
    std::string merged{mailbox.m_address};
    applyReplacePairs(pairs, merged);
    return merged != mailbox.m_address && !trimmed(merged).empty() && !breaksSmtpLine(merged) &&
           readMergedAddress(merged).empty();
  };
  if (!pairs.empty()) {
    // The bounce address that From gave is read as From's; one set by BounceAddress or Sender, and a
    // loaded Return-Path, as an address alone.
    // A bounce address merged is read as the same text set, by the setter's own reading (which refuses what
    // no mailbox holds, a TAB beside the '@' among it): one mailbox, a display name and all.
    if (const auto [path, member] = reversePath(pairs);
        member != nullptr && std::string_view{member} == "BounceAddress") {
      std::string merged{path};
      applyReplacePairs(pairs, merged);
      LogNull quiet;
      if (merged != path && !trimmed(merged).empty() && !breaksSmtpLine(merged) &&
          (!readBounceAddress(merged, quiet) || !bounceMailbox(merged)))
        return refuse(member);
    } else if (notOne(path, standsForMailbox(pairs, {.m_address = path}),
                      member != nullptr && std::string_view{member} != "ReplyTo",
                      member != nullptr &&
                          (path == m_from.m_address ? m_from.m_addressAlone
                                                    : std::string_view{member} == "BounceAddress" ||
                                                          std::string_view{member} == "Return-Path")))
      return refuse(member);
    // A bounce address (BounceAddress, Sender) that the merge makes a name, or a mailbox that the setters
    // refuse (`N <=?utf-8?q?a?=@example.test>`), is no reverse path: it is refused where the reverse path
    // would pass over it for From's.
    if (const std::optional<std::string_view> bounce = m_header.getMimeFieldUtf8("QVX-Bounce-Address")) {
      std::string merged{*bounce};
      applyReplacePairs(pairs, merged);
      if (merged != *bounce && !trimmed(merged).empty() && !breaksSmtpLine(merged) &&
          (readMergedAddress(merged).empty() || refusesAddressText(merged, true)))
        return refuse("BounceAddress");
    }
    for (const auto& [list, member] : {std::pair{&m_to, "To"}, {&m_cc, "CC"}, {&m_bcc, "Bcc"}}) {
      if (std::ranges::any_of(*list, notOneMailbox) || std::ranges::any_of(*list, mergedIntoName))
        return refuse(member);
    }
    if (notOne(m_from.m_address, standsForMailbox(pairs, m_from), true, m_from.m_addressAlone))
      return refuse("From");
    // Reply-To and the other fields of addresses, each mailbox as its setter reads one; a field of one
    // mailbox that the merge makes two is refused.
    LogNull quiet;
    for (const MimeField& field : m_header.fields()) {
      const bool replyTo = equalsIgnoreCase(field.name(), "Reply-To");
      if (!replyTo && !holdsMailboxes(field.name())) continue;
      const std::string member = replyTo ? "ReplyTo" : std::string{field.name()};
      const std::vector<_qvEmailAddress> list = _qvEmailAddress::parseEmailAddressList(field.value(), quiet);
      if (std::ranges::any_of(list, notOneMailbox)) return refuse(member);
      // A mailbox that the merge makes a name alone is left out of the field it is merged into, and one that
      // a pattern stands for whole is read as the setters read the same text in the field: the field as
      // loaded is refused so, and so is the merge (`=?utf-8?q?evil=40evil.test?=`,
      // `N <=?utf-8?q?a?=@example.test>`).
      const bool sender = equalsIgnoreCase(field.name(), "Sender");
      if (std::ranges::any_of(list, [&](const _qvEmailAddress& mailbox) {
            if (mergedIntoName(mailbox)) return true;
            if (!standsForMailbox(pairs, mailbox)) return false;
            std::string merged{mailbox.m_address};
            applyReplacePairs(pairs, merged);
            return merged != mailbox.m_address &&
                   (refusesAddressText(merged, sender) ||
                    (namesSenderOrReply(field.name()) && holdsStrayListEnd(merged)));
          }))
        return refuse(member);
      if (holdsOneMailbox(field.name()) && list.size() > 1) return refuse(member);
    }
    if (const char* apart = mergedApart(pairs)) return refuse(apart);
  }
  // What MAIL FROM and RCPT TO would carry, checked here as the SMTP client checks it, so that a path that
  // keeps the message as MIME, and reads its fields back otherwise, refuses it too.
  // A loaded Bcc that the setters' reading refused stays refused with its list, where the field no longer
  // is too (a copy, the field removed).
  if (std::ranges::any_of(m_bcc, &_qvEmailAddress::m_fromUnreadBcc))
    return "The e-mail's Bcc field is no list of mailboxes as the recipient setters read one; nothing was "
           "sent.";
  if (const char* member = unmailableAddress(pairs))
    return std::string{"The e-mail's "} + member + " address is no single mailbox; nothing was sent.";
  // A NUL would go out as it is, whether the field holds it or a replacement would put it there; a CR or LF
  // that a replacement would put into a field would start a field of its own.
  constexpr std::string_view kBreaks{"\r\n\0", 3};
  const bool replacesWithBreak =
      std::ranges::any_of(pairs, [&](const auto& pair) { return containsAnyOf(pair.second, kBreaks); });
  bool replaced = false;
  bool replacedWithNul = false;
  bool tooDeep = false;
  const auto holdsNul = [&](std::string_view text) {
    if (containsChar(text, '\0')) return true;
    if (!replacesWithBreak) return false;
    std::string merged{text};
    applyReplacePairs(pairs, merged);
    if (merged == text || !containsAnyOf(merged, kBreaks)) return false;
    replacedWithNul = containsChar(merged, '\0');
    return replaced = true;
  };
  // A field is read as it will be written: a NUL that an encoded word gave its text goes out encoded, so
  // that its line holds none, unless a replacement makes the field again.
  std::string line;
  const auto writtenText = [&](const MimeField& field, MimeControl control) -> std::string_view {
    if (!containsChar(field.value(), '\0')) return field.value();
    std::string merged{field.value()};
    applyReplacePairs(pairs, merged);
    if (merged != field.value()) return field.value();
    LogNull quiet;
    std::optional<std::string> written = field.emitMfEncoded(codepage::kUtf8, control, quiet);
    if (!written) return field.value();
    line = std::move(*written);
    return line;
  };
  const std::function<std::optional<std::string>(const Email2&, bool)> fieldWithNul =
      [&](const Email2& part, bool inDigest) -> std::optional<std::string> {
    if (LogNull quiet; auto signedField = part.signedNulField(quiet)) return signedField;
    for (const MimeField& field : part.m_header.fields()) {
      if (holdsNul(field.name()) || holdsNul(writtenText(field, part.m_header.control())))
        return std::string{field.name()};
    }
    // The sender's and the recipients' fields go out as the header holds them, read above, where a name that
    // an encoded word gave a NUL keeps its word. A merge that changes a mailbox of one writes the field again
    // from the mailboxes, whose names hold the text that the words gave: those names are read then.
    const auto rewrites = [&](const _qvEmailAddress& entry) {
      std::string name{entry.m_friendlyName};
      std::string address{entry.m_address};
      applyReplacePairs(pairs, name);
      applyReplacePairs(pairs, address);
      return name != entry.m_friendlyName || address != entry.m_address;
    };
    const auto nameHoldsNul = [&](std::span<const _qvEmailAddress> list) {
      return !pairs.empty() && std::ranges::any_of(list, rewrites) &&
             std::ranges::any_of(list, [&](const auto& entry) { return holdsNul(entry.m_friendlyName); });
    };
    if (nameHoldsNul({&part.m_from, 1})) return "From";
    for (const auto& [list, name] : {std::pair{&part.m_to, "To"}, {&part.m_cc, "Cc"}, {&part.m_bcc, "Bcc"}}) {
      if (nameHoldsNul(*list)) return name;
    }
    // An attached message is written as it came, its header and those of its parts with it.
    if (part.carriesMessage(inDigest)) {
      AttachedMessageScan scan = scanAttachedMessage(part.m_body.view());
      if (scan.tooDeep) {
        tooDeep = true;
        return "";
      }
      if (scan.nulField) return scan.nulField;
    }
    for (const auto& child : part.m_parts) {
      if (auto found = fieldWithNul(*child, part.isDigest())) return found;
    }
    return std::nullopt;
  };
  if (const auto field = fieldWithNul(*this, false)) {
    if (tooDeep) return std::string{kAttachedMessagesTooDeep} + " Nothing was sent.";
    std::string name = *field;
    std::erase(name, '\0');
    if (replaced)
      return "The replacement of a pattern in the header field " + name + " holds " +
             (replacedWithNul ? "a NUL" : "a CR or LF") + "; nothing was sent.";
    return "The header field " + name + " holds a NUL; nothing was sent.";
  }
  // A To or Cc that goes out as it came is sent to the addresses that the setters read in it, merged: one
  // that their reading cannot read whole would show its readers other recipients than the envelope takes.
  // A loaded Bcc is never written, but its reading decides the envelope the same way.
  for (const auto& [list, name] : {std::pair{&m_to, "To"}, {&m_cc, "Cc"}, {&m_bcc, "Bcc"}}) {
    const std::optional<std::string_view> field = m_header.getMimeFieldUtf8(name);
    if (!field || trimmed(*field).empty()) continue;
    LogNull quiet;
    if (*field == _qvEmailAddress::emitAsMimeField(*list, recipientEmitOptions(), quiet)) continue;
    std::string merged{*field};
    applyReplacePairs(pairs, merged);
    if (!readMailboxList(merged, quiet, Unmailable::kept))
      return "The e-mail's " + std::string{name} +
             " field is no list of mailboxes as the recipient setters read one; nothing was sent.";
  }
  // So are the sender's fields, from which the reverse path or a reply's address is taken, and the other
  // fields of addresses, each by the one rule: a loaded From that the From setter refuses
  // (`N <N a@example.test>`) would go to the envelope as one mailbox and to its readers as another. Every
  // instance of a field is read, as every one is written: a second From is no less sent than the first. A
  // group is no sender, as the From setter refuses one. The fields are read as they go out: where a merge
  // changes one, in the message as merged, the field written again from its mailboxes or merged in its text.
  if (!pairs.empty() && std::ranges::any_of(m_header.fields(), [&](const MimeField& field) {
        std::string merged{field.value()};
        applyReplacePairs(pairs, merged);
        return merged != field.value() && (field.isNamed("From") || field.isNamed("Sender") ||
                                           field.isNamed("Reply-To") || holdsMailboxes(field.name()));
      })) {
    LogNull quiet;
    // A merge that fails is refused where it is made.
    if (const std::unique_ptr<Email2> merged = cloneAndReplace(true, pairs, quiet))
      return merged->unreadableAddressField();
  }
  return unreadableAddressField();
}

std::optional<std::string> Email2::unreadableAddressField() const {
  // The field is named as the members name it, whatever case it came in.
  const auto shownName = [](std::string_view name) {
    for (const std::string_view known : {"From", "Sender", "Reply-To"})
      if (equalsIgnoreCase(name, known)) return std::string{known};
    return std::string{name};
  };
  // From, Sender and Reply-To stand once in a message (RFC 5322, section 3.6): of two, a reader shows one and
  // the envelope takes another, or the first.
  for (const std::string_view once : {"From", "Sender", "Reply-To"}) {
    if (std::ranges::count_if(m_header.fields(),
                              [&](const MimeField& field) { return field.isNamed(once); }) > 1)
      return "The e-mail holds more than one " + std::string{once} +
             " field, which is no mailbox as its setter reads one; nothing was sent.";
  }
  LogNull quiet;
  // A Sender names one mailbox: an empty, blank or group Sender names nobody.
  const auto namesOneSender = [&]() {
    const std::optional<std::string_view> sender = m_header.getMimeFieldUtf8("Sender");
    if (!sender || trimmed(*sender).empty() || _qvEmailAddress::holdsGroup(trimmed(*sender))) return false;
    const auto read = readMailboxList(*sender, quiet, Unmailable::kept);
    return read && read->size() == 1 && containsChar(read->front().m_address, '@');
  };
  for (const MimeField& field : m_header.fields()) {
    const std::string_view name = field.name();
    const bool sender = equalsIgnoreCase(name, "From") || equalsIgnoreCase(name, "Sender");
    if (!sender && !equalsIgnoreCase(name, "Reply-To") && !holdsMailboxes(name)) continue;
    if (trimmed(field.value()).empty() || breaksSmtpLine(field.value())) continue;
    const std::string_view value = field.value();
    const auto mailboxes = readMailboxList(value, quiet, Unmailable::kept);
    // A name is no mailbox: a field other than From that holds one alone
    // (`=?utf-8?q?evil=40evil.test?=`) is read by a server as a local address, and its setter refuses it.
    // From's name alone is the sender's name, as the From setter reads one.
    if (!equalsIgnoreCase(name, "From") && !mailboxes && !containsChar(readMergedAddress(value), '@') &&
        !holdsAtOutsideWords(value))
      return "The e-mail's " + shownName(name) +
             " field is no mailbox as its setter reads one, only a name; "
             "nothing was sent.";
    // A group is no Sender, an empty one (`G:;`) no more than another, as the Sender setters refuse one.
    if (equalsIgnoreCase(name, "Sender") && _qvEmailAddress::holdsGroup(trimmed(value)))
      return "The e-mail's Sender field is a group, no mailbox as its setter reads one; nothing was sent.";
    // A From of several mailboxes names the one that sent it in Sender (RFC 5322, section 3.6.2).
    if (equalsIgnoreCase(name, "From") && mailboxes && mailboxes->size() > 1 &&
        !_qvEmailAddress::holdsGroup(trimmed(value)) && !namesOneSender())
      return "The e-mail's From field names several mailboxes, and no Sender field the one that sent it: "
             "it is no mailbox as its setter reads one; nothing was sent.";
    bool refused = refusesAddressText(value, sender);
    // A sender's text that leaves a quote, a comment or angle brackets open (`"evil@evil.test`,
    // `F <b@example.test`, `> b@example.test`) names no mailbox, whatever address a looser reading finds in
    // it, nor a name alone (`"=?utf-8?q?evil=40evil.test?=`), as the From setter refuses it.
    if (!refused && sender) refused = leavesMarkOpen(value);
    if (!refused && holdsOneMailbox(name)) refused = mailboxes && mailboxes->size() > 1;
    // Nor does a sender's or a reply's field hold a ';' that ends no group, as their setters refuse it.
    if (!refused && namesSenderOrReply(name)) refused = holdsStrayListEnd(value);
    if (refused)
      return "The e-mail's " + shownName(name) +
             " field is no mailbox as its setter reads one; nothing was sent.";
  }
  return std::nullopt;
}

std::vector<std::string> Email2::getAllRecipientAddresses(const ReplacePairs& pairs, LogBase& log) const {
  LogContextExitor context{log, "getAllRecipientAddressesA", log.isVerbose()};
  std::vector<std::string> recipients;
  for (const int kind : {1, 2, 3}) (void)getAllRecipientAddressesA(kind, recipients, pairs, log);
  return recipients;
}

std::vector<std::string> Email2::getSmtpRecipients() const {
  LogNull quiet;
  return getAllRecipientAddresses({}, quiet);
}

// Every line that starts with a dot gets one more, the header's too, so that no line of the message can end
// the DATA command early.
std::optional<std::string> Email2::getSmtpData(LogBase& log) {
  std::string data;
  if (!refuseBrokenAddress({}, log)) return data;
  MimeSink sink{data, true};
  if (!emitPart(sink, {.excludedFieldPrefix = "QVX-"}, log) || !sink.endData(log)) return std::nullopt;
  return data;
}

bool Email2::writeSmtpData(_qvOutput& output, _qvIoParams& io, LogBase& log) {
  if (!refuseBrokenAddress({}, log)) return false;
  MimeSink sink{output, true, io};
  return emitPart(sink, {.excludedFieldPrefix = "QVX-"}, log) && sink.endData(log);
}

}  // namespace quorvan
