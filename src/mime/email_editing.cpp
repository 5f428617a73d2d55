// Changing what an e-mail carries, keeping the shapes that the readers recognise.
#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <unordered_set>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "mime/email2.h"
#include "mime/field_syntax.h"
#include "mime/html_relink.h"
#include "mime/mime_message.h"
#include "mime/word_encoding.h"
#include "text/codecs/url_encode.h"

namespace quorvan {
namespace {

bool isRelatedOrMixed(const Email2& part) {
  return part.isEnclosureOf(Email2::Enclosure::Related) ||
         equalsIgnoreCase(part.contentType(), "multipart/mixed");
}

// Whether the field holds mailboxes that no member keeps: To, Cc and From are written from their members,
// and the bounce address and the return path are no part of the message.
bool holdsMailboxesAsText(const MimeField& field) {
  constexpr std::string_view kMemberFields[] = {"To", "Cc", "From", "Return-Path", "QVX-Bounce-Address"};
  return (field.kind() == MimeField::Kind::AddressList || isMailboxTextField(field.name())) &&
         !isAmongNames(field.name(), kMemberFields);
}

// One mailbox with every pair applied to its name and address, the address then read as its setter reads
// one. True when the merge changed it.
bool mergeMailbox(_qvEmailAddress& mailbox, const Email2::ReplacePairs& pairs) {
  const std::string before = mailbox.m_address;
  const bool whole = Email2::standsForMailbox(pairs, mailbox);
  bool changed = false;
  for (const auto& [find, replacement] : pairs) {
    if (!find.empty() && mailbox.replaceInAddress(find, replacement)) changed = true;
  }
  if (mailbox.m_address != before) Email2::readMergedMailbox(mailbox, whole);
  return changed;
}

// A mailbox that the merge leaves without an address is no mailbox of the field.
void dropEmptied(std::vector<_qvEmailAddress>& list) {
  std::erase_if(list, [](const _qvEmailAddress& mailbox) { return trimmed(mailbox.m_address).empty(); });
}

// The mailboxes of such a field merged, none of them left without an address (so possibly none at all); or
// nothing when the merge does not change them or the parser would not give the text back (a group, or an
// address it joins to its name): that text is merged as it stands.
std::optional<std::vector<_qvEmailAddress>> mergedMailboxes(std::string_view value,
                                                            const Email2::ReplacePairs& pairs, LogBase& log) {
  const bool holdsPattern = std::ranges::any_of(
      pairs, [&](const auto& pair) { return !pair.first.empty() && containsSubstring(value, pair.first); });
  if (!holdsPattern || _qvEmailAddress::holdsGroup(value)) return std::nullopt;
  LogNull quiet{log};
  std::vector<_qvEmailAddress> list = _qvEmailAddress::parseEmailAddressList(value, quiet);
  bool changed = false;
  for (_qvEmailAddress& mailbox : list) {
    if (!containsSubstring(value, mailbox.m_address)) return std::nullopt;
    if (mergeMailbox(mailbox, pairs)) changed = true;
  }
  if (!changed) return std::nullopt;
  dropEmptied(list);
  return list;
}

// A field that holds groups, merged piece by piece: a group's name as a phrase and each member's name and
// address apart, so that no replacement adds a member or ends the group. None when the merge does not change
// it or the parser would not give a member back: that text is merged as it stands.
std::optional<std::string> mergedGroups(std::string_view value, const Email2::ReplacePairs& pairs,
                                        LogBase& log) {
  const bool holdsPattern = std::ranges::any_of(
      pairs, [&](const auto& pair) { return !pair.first.empty() && containsSubstring(value, pair.first); });
  if (!holdsPattern || !_qvEmailAddress::holdsGroup(value)) return std::nullopt;
  LogNull quiet{log};
  std::string out;
  for (const _qvEmailAddress::ListPiece& piece : _qvEmailAddress::splitAtGroups(value)) {
    if (!out.empty()) out += ", ";
    if (piece.isGroup) {
      _qvEmailAddress name{.m_friendlyName = fromQuotedString(piece.groupName)};
      for (const auto& [find, replacement] : pairs) {
        if (!find.empty()) (void)name.replaceInAddress(find, replacement);
      }
      const bool needsQuotes = containsAnyOf(name.m_friendlyName, " ()<>@,;:\\\".[]");
      out += needsQuotes ? toQuotedString(name.m_friendlyName) : name.m_friendlyName;
      out += ':';
    }
    std::vector<_qvEmailAddress> list = _qvEmailAddress::parseEmailAddressList(piece.members, quiet);
    for (_qvEmailAddress& mailbox : list) {
      if (!containsSubstring(piece.members, mailbox.m_address)) return std::nullopt;
      (void)mergeMailbox(mailbox, pairs);
    }
    dropEmptied(list);
    const std::string members = _qvEmailAddress::emitAsMimeField(list, {.encode8bitNames = false}, quiet);
    if (piece.isGroup && !members.empty()) out += ' ';
    out += members;
    if (piece.isGroup) out += ';';
  }
  return out;
}

// The pieces of a field of addresses that a replacement may stand in: its quoted strings, comments and
// addresses in angle brackets, and the text between them. The span is a piece's text without its marks.
struct FieldPiece {
  enum class Kind : uint8_t { Plain, Quoted, Comment, Angle } kind;
  size_t begin;
  size_t end;
};

// None where a quoted string, a comment or angle brackets are left open.
std::optional<std::vector<FieldPiece>> fieldPieces(std::string_view value) {
  std::vector<FieldPiece> pieces;
  size_t plain = 0;
  const auto flush = [&](size_t end) {
    if (end > plain) pieces.push_back({FieldPiece::Kind::Plain, plain, end});
  };
  for (size_t i = 0; i < value.size();) {
    const char c = value[i];
    if (c != '"' && c != '(' && c != '<') {
      ++i;
      continue;
    }
    flush(i);
    size_t j = i + 1;
    if (c == '"') {
      for (; j < value.size() && value[j] != '"'; ++j) {
        if (value[j] == '\\') ++j;
      }
      if (j >= value.size()) return std::nullopt;
      pieces.push_back({FieldPiece::Kind::Quoted, i + 1, j});
    } else if (c == '(') {
      for (int depth = 1; j < value.size(); ++j) {
        if (value[j] == '\\') {
          ++j;
        } else if (value[j] == '(') {
          ++depth;
        } else if (value[j] == ')' && --depth == 0) {
          break;
        }
      }
      if (j >= value.size()) return std::nullopt;
      pieces.push_back({FieldPiece::Kind::Comment, i + 1, j});
    } else {
      for (bool inQuotes = false; j < value.size() && (inQuotes || value[j] != '>'); ++j) {
        if (value[j] == '\\' && inQuotes) {
          ++j;
        } else if (value[j] == '"') {
          inQuotes = !inQuotes;
        }
      }
      if (j >= value.size()) return std::nullopt;
      pieces.push_back({FieldPiece::Kind::Angle, i + 1, j});
    }
    i = j + 1;
    plain = i;
  }
  flush(value.size());
  return pieces;
}

std::string withEscapes(std::string_view text, std::string_view escaped) {
  std::string out;
  for (const char c : text) {
    if (containsChar(escaped, c)) out += '\\';
    out += c;
  }
  return out;
}

std::string withoutEscapes(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

// Every pair applied in turn, each replacement as `escape` gives it.
std::string replacedIn(std::string_view text, const Email2::ReplacePairs& pairs,
                       const std::function<std::string(std::string_view)>& escape) {
  std::string out{text};
  for (const auto& [find, replacement] : pairs) {
    if (!find.empty()) replaceAllOccurrences(out, find, escape ? escape(replacement) : replacement);
  }
  return out;
}

// A phrase's text beyond ASCII as encoded words, each apart.
std::string encodedPhrase(std::string_view utf8, int codePage) {
  std::string words = encodeFoldedWords(utf8, 75, WordEncoding::choose(utf8, codePage).form, true);
  replaceAllOccurrences(words, "\r\n", "");
  return words;
}

// A comment's text, its replacements escaped, with each run beyond ASCII between its own (unescaped)
// parentheses as encoded words, the blanks around a run kept outside them.
std::string encodedCommentRuns(std::string_view comment, int codePage) {
  std::string out;
  size_t from = 0;
  const auto flush = [&](size_t end) {
    const std::string_view run = comment.substr(from, end - from);
    if (is7bit(run)) {
      out += run;
      return;
    }
    const std::string_view words = trimmed(run);
    const size_t lead = static_cast<size_t>(words.data() - run.data());
    out += run.substr(0, lead);
    out += encodedPhrase(withoutEscapes(words), codePage);
    out += run.substr(lead + words.size());
  };
  for (size_t k = 0; k < comment.size(); ++k) {
    if (comment[k] == '\\') {
      ++k;
    } else if (comment[k] == '(' || comment[k] == ')') {
      flush(k);
      out += comment[k];
      from = k + 1;
    }
  }
  flush(comment.size());
  return out;
}

// A phrase (a display name, or a group's name) as the merge leaves it: as it stands where its words need
// nothing, in quotes where they hold a special, and as encoded words where they go beyond ASCII.
std::string mergedPhrase(std::string_view text, int codePage) {
  const std::string_view words = trimmed(text);
  const size_t lead = static_cast<size_t>(words.data() - text.data());
  std::string out{text.substr(0, lead)};
  if (!is7bit(words)) {
    out += encodedPhrase(words, codePage);
  } else if (containsAnyOf(words, "()<>@,;:\\\".[]")) {
    out += toQuotedString(words);
  } else {
    out += words;
  }
  out += text.substr(lead + words.size());
  return out;
}

// Where a run of a field's plain text ends: at the next ',', ';' or ':' outside a domain literal
// (`[IPv6:::1]`), whose colons are its own; the text's size where none follows.
size_t listStop(std::string_view text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == '[') {
      if (const size_t close = text.find(']', i); close != std::string_view::npos) i = close;
    } else if (containsChar(",;:", text[i])) {
      return i;
    }
  }
  return text.size();
}

// A field of addresses with every pair applied inside the piece that holds its pattern, so that the field
// keeps its groups, comments and quoting and no replacement ends a piece, adds a mailbox or a group: a name
// stays a name, a comment a comment, and what stands for an address is taken as it is, which the send then
// reads as its setter reads one. None where the field holds no pattern, where one stands across pieces, or
// where the merge leaves a mailbox without its address: that field is merged as its mailboxes are.
std::optional<std::string> mergedFieldText(std::string_view value, const Email2::ReplacePairs& pairs,
                                           int codePage) {
  const auto pieces = fieldPieces(value);
  if (!pieces) return std::nullopt;
  bool holdsPattern = false;
  for (const auto& pair : pairs) {
    const std::string_view find = pair.first;
    if (find.empty()) continue;
    for (size_t at = value.find(find); at != std::string_view::npos; at = value.find(find, at + 1)) {
      holdsPattern = true;
      if (std::ranges::none_of(*pieces, [&](const FieldPiece& piece) {
            return piece.begin <= at && at + find.size() <= piece.end;
          }))
        return std::nullopt;
    }
  }
  if (!holdsPattern) return std::nullopt;
  using Kind = FieldPiece::Kind;
  // Whether a piece is followed, past blanks and comments, by angle brackets or a quoted name: the words
  // before them are a display name.
  const auto namesNext = [&](size_t index) {
    for (size_t k = index + 1; k < pieces->size(); ++k) {
      const FieldPiece& next = (*pieces)[k];
      if (next.kind == Kind::Comment) continue;
      if (next.kind == Kind::Plain && trimmed(value.substr(next.begin, next.end - next.begin)).empty())
        continue;
      return next.kind == Kind::Angle || next.kind == Kind::Quoted;
    }
    return false;
  };
  const auto emptied = [](std::string_view before, std::string_view after) {
    return !trimmed(before).empty() && trimmed(after).empty();
  };
  std::string out;
  for (size_t index = 0; index < pieces->size(); ++index) {
    const FieldPiece& piece = (*pieces)[index];
    const std::string_view text = value.substr(piece.begin, piece.end - piece.begin);
    switch (piece.kind) {
      case Kind::Quoted: {
        // A quoted local part (`"j d"@example.test`) is an address's; any other quoted string a name's.
        const std::string_view after = trimmed(value.substr(std::min(piece.end + 1, value.size())));
        if (after.starts_with('@')) {
          out +=
              '"' + replacedIn(text, pairs, [](std::string_view r) { return withEscapes(r, "\"\\"); }) + '"';
          break;
        }
        const std::string name = replacedIn(withoutEscapes(text), pairs, nullptr);
        out += is7bit(name) ? toQuotedString(name) : encodedPhrase(name, codePage);
        break;
      }
      case Kind::Comment: {
        const auto escape = [](std::string_view r) { return withEscapes(r, "()\\"); };
        std::string comment = replacedIn(text, pairs, escape);
        // A comment beyond ASCII is written as encoded words (RFC 2047, section 5 (2)), which hold the
        // replacement's parentheses encoded; each run between the comment's own parentheses apart, so that
        // a comment inside it stays one.
        if (!is7bit(comment)) comment = encodedCommentRuns(comment, codePage);
        out += '(' + comment + ')';
        break;
      }
      case Kind::Angle: {
        const std::string address = replacedIn(text, pairs, nullptr);
        if (emptied(text, address)) return std::nullopt;
        out += '<' + address + '>';
        break;
      }
      case Kind::Plain: {
        // Cut at the list's punctuation outside a domain literal: a run before a ':' is a group's name, one
        // before angle brackets a display name, and any other stands for an address.
        size_t from = 0;
        while (from <= text.size()) {
          const size_t stop = listStop(text, from);
          const std::string_view run = text.substr(from, stop - from);
          const bool phrase = (stop < text.size() && text[stop] == ':') ||
                              (stop == text.size() && !containsChar(run, '@') && namesNext(index));
          const std::string merged = replacedIn(run, pairs, nullptr);
          if (merged == run) {
            out += run;
          } else if (phrase) {
            out += mergedPhrase(merged, codePage);
          } else {
            if (emptied(run, merged)) return std::nullopt;
            out += merged;
          }
          if (stop < text.size()) out += text[stop];
          from = stop + 1;
        }
        break;
      }
    }
  }
  return out;
}

}  // namespace

void Email2::replaceBody(DataBuffer body, bool isText, int codePage, std::string_view type, LogBase& log) {
  LogContextExitor context{log, "replaceBody", log.isVerbose()};
  const std::string typeBefore = m_contentType.m_mediaType;
  if (!trimmed(type).empty()) {
    _qvContentType given;
    _qvCharset unused;
    given.parse(type, unused, log);
    // A field kept as it came, whose type could not be read, labels text/plain: a body of another type is
    // written under its own field, as over the typed twin.
    if (m_typeAsReceived && !equalsIgnoreCase(given.m_mediaType, "text/plain")) m_typeAsReceived = false;
    m_contentType.m_mediaType = std::move(given.m_mediaType);
    if (!given.m_name.empty()) m_contentType.m_name = heldName(given.m_name, log);
  }
  if (!isText && isMessageMediaType(contentType())) {
    // An attached message goes as lines: no other encoding may carry one (RFC 2046, section 5.2.1).
    removeHeaderField("Content-Transfer-Encoding", log);
  } else if (!isText) {
    setTransferEncoding("base64", log);
  } else if (codePage != 0) {
    setEncodingForCodePage(codePage, log);
  } else if (!is7bit(body.text())) {
    setTransferEncoding("quoted-printable", log);
  }
  // A received part whose text alone changes keeps the format it came with: the text is not written flowed,
  // and a flowed reader would join a line that ends in a blank with the next.
  if (!m_contentType.m_formatAsReceived || contentType() != typeBefore) {
    m_contentType.m_formatFlowed =
        equalsIgnoreCase(contentType(), "text/plain") && !_qvContentType::noFormatFlowed;
    m_contentType.m_formatAsReceived = false;
  }
  m_keepsOwnCharset = false;
  refreshContentTypeHeader(log);
  setBodyText(std::move(body));
}

Email2* Email2::setBody(DataBuffer body, bool isText, std::string& type, LogBase& log) {
  LogContextExitor context{log, "setBody", log.isVerbose()};
  if (isText) chooseCharsetIfNecessary(body.text(), log);
  const int codePage = messageCodePage();
  const std::string media = lowercaseMediaType(type);
  const bool isHtml = isText && media == "text/html";

  if (isHtml) {
    if (auto* html = const_cast<Email2*>(findTypedBodyPart("text/html"))) {
      if (log.isVerbose()) log.logInfo("Found existing HTML body.");
      html->replaceBody(std::move(body), isText, codePage, type, log);
      return html;
    }
  }
  if (isMultipartMediaType(lowercaseMediaType(type))) {
    log.logError("Invalid body content type.");
    type = isText ? "text/plain" : "application/octet-stream";
  }
  const auto viaAlternatives = [&] { return addAlternativeBody(std::move(body), isText, type, log); };
  if (findEnclosure(Enclosure::Alternative)) {
    if (log.isVerbose()) log.logInfo("Found multipart/alternative enclosure.");
    return viaAlternatives();
  }
  if (isHtml) {
    if (findEnclosure(Enclosure::Related)) {
      if (log.isVerbose()) log.logInfo("Found multipart/related enclosure.");
      return viaAlternatives();
    }
    prepHtmlBody(body, log);
  } else if (isText && media == "text/plain" && isMultipart() && findTypedBodyPart("text/html")) {
    // Where a reader takes the body from an HTML page (a related enclosure's root too), the text is its
    // alternative: put first in the enclosure it would become the root, or a second body beside the page.
    if (log.isVerbose()) log.logInfo("The body is HTML: the text becomes its alternative.");
    return viaAlternatives();
  }
  if (!isMultipart()) {
    replaceBody(std::move(body), isText, codePage, type, log);
    return this;
  }
  if (isHtml && contentType() == "multipart/mixed" && !m_parts.empty() &&
      isBodyOfType(*m_parts[0], "text/plain")) {
    if (!m_parts[0]->m_body.empty()) return viaAlternatives();
    m_parts[0]->replaceBody(std::move(body), isText, codePage, type, log);
    return m_parts[0].get();
  }
  if (log.isVerbose()) log.logInfo("Inserting new MIME part...");
  return replaceOrInsertBodyPart(std::move(body), type, false, log);
}

bool Email2::removeAlternative(std::string_view type, LogBase& log) {
  LogContextExitor context{log, "removeAlternative", log.isVerbose()};
  Email2* alternative = findEnclosure(Enclosure::Alternative);
  if (!alternative) {
    if (log.isVerbose()) log.logInfo("No alternative enclosure found.");
    return false;
  }
  for (auto it = alternative->m_parts.begin(); it != alternative->m_parts.end(); ++it) {
    const Email2& part = **it;
    if (isBodyOfType(part, type) || (part.isEnclosureOf(Enclosure::Related) &&
                                     equalsIgnoreCase(part.m_contentType.m_relatedType, type))) {
      alternative->m_parts.erase(it);
      return true;
    }
  }
  return false;
}

void Email2::dropAttachments(LogBase& log) {
  const bool mixed = isMixedEnclosure();
  const bool related = isEnclosureOf(Enclosure::Related);
  std::erase_if(m_parts, [&](const auto& part) {
    return (mixed && part->isEmailAttachment(true, log)) || (related && part->isStrictAttachment(log));
  });
  for (const auto& part : m_parts) {
    if (isRelatedOrMixed(*part)) part->dropAttachments(log);
  }
}

std::unordered_set<std::string> Email2::namedContentIds(std::string_view html) {
  std::unordered_set<std::string> ids;
  const auto note = [&](std::string_view url) -> std::optional<std::string> {
    if (beginsWithIgnoreCase(url, "cid:")) {
      ids.emplace(url.substr(4));
      ids.emplace(_qvUrlEncode::percentDecode(url.substr(4)));
    }
    return std::nullopt;
  };
  std::string page{html};
  static_cast<void>(relinkAttributes(
      page, [&](const HtmlLink& link) { return note(htmlAttributeUrl(link.value)); }, note));
  return ids;
}

void Email2::dropUnreferencedAttachments(std::string_view html, LogBase& log) {
  dropUnreferencedAttachments(html, namedContentIds(html), log);
}

// A part stays where the page names its Content-ID, or where the ID appears anywhere in its text.
void Email2::dropUnreferencedAttachments(std::string_view html, const std::unordered_set<std::string>& named,
                                         LogBase& log) {
  std::erase_if(m_parts, [&](const auto& part) {
    if (!part->isStrictAttachment(log)) return false;
    const std::string id{
        contentIdWithoutBrackets(part->m_header.getMimeFieldUtf8("Content-ID").value_or(""))};
    if (!id.empty() && (named.contains(id) || containsSubstring(html, id))) {
      log.logInfo("Not removing attachment because Content-ID is found in HTML body.");
      log.logData("contentId", id);
      return false;
    }
    LogContextExitor context{log, "removingStrictAttachment"};
    for (const std::string_view field :
         {"Content-Type", "Content-Disposition", "Content-ID", "Content-Location"}) {
      log.logData(toLowerAscii(field), part->m_header.getMimeFieldUtf8(field).value_or(""));
    }
    return true;
  });
  for (const auto& part : m_parts) {
    if (isRelatedOrMixed(*part)) part->dropUnreferencedAttachments(html, named, log);
  }
}

std::unique_ptr<Email2> Email2::extractAttachment(size_t index, LogBase& log) {
  const std::vector<Email2*> attachments = getAttachments(log);
  if (index >= attachments.size() || attachments[index] == this) {
    return log.fail("Internal error in iterating attachments.");
  }
  const Email2* target = attachments[index];
  const std::function<std::unique_ptr<Email2>(Email2&)> detach =
      [&](Email2& parent) -> std::unique_ptr<Email2> {
    for (size_t i = 0; i < parent.m_parts.size(); ++i) {
      if (parent.m_parts[i].get() == target) return parent.detachPart(i);
      if (auto found = detach(*parent.m_parts[i])) return found;
    }
    return nullptr;
  };
  return detach(*this);
}

bool Email2::replaceStrings(const std::vector<std::pair<std::string, std::string>>& pairs, LogBase& log) {
  if (pairs.empty()) return true;
  LogContextExitor context{log, "replaceStrings", log.isVerbose()};
  std::vector<Email2*> changed;
  std::vector<MergedAddresses> addressed;
  if (!replaceInPart(pairs, changed, addressed, log)) return false;
  // A merged name is written as one set directly: quoted, encoded and folded, in the charset chosen below.
  const auto writeAddresses = [&] {
    for (const MergedAddresses& merged : addressed) merged.part->writeMergedAddresses(merged, log);
  };
  if (changed.empty()) {
    writeAddresses();
    return true;
  }

  // The merged text is labelled as it would be had it been set so: the message's charset first, chosen
  // from every merged body, and then each part's transfer encoding and the META of its HTML.
  const auto isOwnText = [&](const Email2* part) {
    return !part->m_keepsOwnCharset && !part->isEmailAttachment(false, log);
  };
  const int before = messageCodePage();
  for (const Email2* part : changed) {
    if (isOwnText(part)) chooseCharsetIfNecessary(part->m_body.text(), log);
  }
  const int codePage = messageCodePage();
  for (Email2* part : changed) {
    if (equalsIgnoreCase(part->m_transferEncoding, "quoted-printable") ||
        equalsIgnoreCase(part->m_transferEncoding, "base64"))
      continue;
    const std::string_view text = part->m_body.text();
    if (is7bit(text) && !containsChar(text, '\0')) continue;
    if (isOwnText(part) && codePage != codepage::kNone) {
      part->setEncodingForCodePage(codePage, log);
    } else {
      part->setTransferEncoding("quoted-printable", log);
    }
  }
  // An HTML body that the merge left alone names the old charset when the merge changed it.
  const auto relabel = [&](Email2& part) {
    if (equalsIgnoreCase(part.contentType(), "text/html") && isOwnText(&part))
      part.prepHtmlBody(part.m_body, log);
  };
  writeAddresses();
  if (codePage == before) {
    for (Email2* part : changed) relabel(*part);
    return true;
  }
  const std::function<void(Email2&)> walk = [&](Email2& part) {
    relabel(part);
    for (const auto& child : part.m_parts) walk(*child);
  };
  walk(*this);
  return true;
}

void Email2::writeMergedAddresses(const MergedAddresses& merged, LogBase& log) {
  if (merged.from) {
    if (merged.fromEmptied) {
      // A sender merged into nothing leaves no From field with a name and no address.
      m_from = {};
      m_header.removeMimeField("From", true);
    } else {
      (void)writeFromField(log);
    }
  }
  // From the last, so that taking a field out leaves the places of those before it.
  for (auto it = merged.fields.rbegin(); it != merged.fields.rend(); ++it) {
    const MergedField& field = *it;
    const MimeField* written = m_header.findMimeField(field.name, field.occurrence);
    if (!written) continue;
    if (!field.text && field.mailboxes.empty()) {
      m_header.removeFieldAt(static_cast<size_t>(written - m_header.fields().data()));
      continue;
    }
    if (field.text) {
      // The field writer encodes the names of the groups' text.
      m_header.replaceMimeFieldAt(field.name, field.occurrence, *field.text, log);
      continue;
    }
    _qvEmailAddress::EmitOptions options;
    if (written->kind() != MimeField::Kind::AddressList) {
      // A field kept as text holds its names decoded, quoted where they need it; the field writer encodes
      // them name by name.
      options.encode8bitNames = false;
    } else if (!written->isNamed("Reply-To")) {
      // As the setter writes a Reply-To, and the field writer a name in another field.
      std::string names;
      for (const _qvEmailAddress& mailbox : field.mailboxes) names += mailbox.m_friendlyName;
      options.encoding = WordEncoding::choose(names, messageCodePage());
    }
    m_header.replaceMimeFieldAt(field.name, field.occurrence,
                                _qvEmailAddress::emitAsMimeField(field.mailboxes, options, log), log);
  }
}

bool Email2::replaceInPart(const ReplacePairs& pairs, std::vector<Email2*>& changed,
                           std::vector<MergedAddresses>& addressed, LogBase& log) {
  // Each header text as the merge leaves it, every pair applied in turn, is taken whole or the merge fails: a
  // CR or LF would start a field of its own, a NUL would cut the line, and taken out they would leave another
  // text than the caller's. A text that holds one already is refused where it would be sent.
  constexpr std::string_view kBreaks{"\r\n\0", 3};
  const auto breaksOnceMerged = [&](std::string_view text) {
    if (containsAnyOf(text, kBreaks)) return false;
    std::string merged{text};
    applyReplacePairs(pairs, merged);
    return containsAnyOf(merged, kBreaks);
  };
  const auto fieldBroken = [&]() -> std::optional<std::string> {
    for (const MimeField& field : m_header.fields()) {
      if (breaksOnceMerged(field.value())) return std::string{field.name()};
    }
    if (breaksOnceMerged(m_from.m_friendlyName) || breaksOnceMerged(m_from.m_address)) return "From";
    for (const auto& [name, list] :
         {std::pair{"To", &m_to}, std::pair{"Cc", &m_cc}, std::pair{"Bcc", &m_bcc}}) {
      if (std::ranges::any_of(*list, [&](const _qvEmailAddress& entry) {
            return breaksOnceMerged(entry.m_friendlyName) || breaksOnceMerged(entry.m_address);
          }))
        return name;
    }
    return std::nullopt;
  };
  const bool bringsBreak =
      std::ranges::any_of(pairs, [&](const auto& pair) { return containsAnyOf(pair.second, kBreaks); });
  if (const auto field = bringsBreak ? fieldBroken() : std::nullopt) {
    log.logData("field", *field);
    return log.fail("The replacement of a pattern in a header field holds a CR, LF or NUL.");
  }
  // A leaf without a Content-Type, or with one that names no type that can be read (a bare `image`), is
  // text/plain (RFC 2045, section 5.2).
  const bool isText =
      beginsWithIgnoreCase(contentType(), "text") || (m_parts.empty() && isPlainTextByDefault(contentType()));
  MergedAddresses merged{.part = this};
  const std::span<const MimeField> fields = m_header.fields();
  bool toAsText = false;
  bool ccAsText = false;
  for (size_t i = 0; i < fields.size(); ++i) {
    // A field with groups or comments, which its mailboxes would lose, is merged piece by piece in its text;
    // To and Cc are otherwise written from their merged lists.
    const bool recipients = fields[i].isNamed("To") || fields[i].isNamed("Cc");
    if (!recipients && !holdsMailboxesAsText(fields[i])) continue;
    const std::string_view value = fields[i].value();
    std::optional<std::string> text;
    // A field that the merge makes a group (`{{g}} c@example.org;` with `G:`) is the group it becomes, as the
    // same text loaded is: written from its mailboxes, the group's name would be a display name.
    if (_qvEmailAddress::holdsGroup(value) || opensComment(value) ||
        _qvEmailAddress::holdsGroup(replacedIn(value, pairs, nullptr)))
      text = mergedFieldText(value, pairs, messageCodePage());
    if (recipients && !text) continue;
    if (recipients) (fields[i].isNamed("To") ? toAsText : ccAsText) = true;
    auto list = text ? std::nullopt : mergedMailboxes(value, pairs, log);
    auto groups = text ? std::move(text) : mergedGroups(value, pairs, log);
    if (!list && !groups) continue;
    // Fields of one name, such as those of each resending, are told apart by their order.
    const auto sameName = [&](const MimeField& other) { return other.isNamed(fields[i].name()); };
    const auto occurrence = static_cast<size_t>(std::count_if(fields.begin(), fields.begin() + i, sameName));
    merged.fields.push_back({std::string{fields[i].name()}, occurrence,
                             list ? std::move(*list) : std::vector<_qvEmailAddress>{}, std::move(groups)});
  }
  const std::string fromBefore = m_from.m_address;
  const bool fromWhole = standsForMailbox(pairs, m_from);
  std::array<std::vector<std::string>, 3> listsBefore;
  std::array<std::vector<bool>, 3> wholeBefore;
  for (size_t k = 0; const auto* list : {&m_to, &m_cc, &m_bcc}) {
    for (const _qvEmailAddress& entry : *list) {
      listsBefore[k].push_back(entry.m_address);
      wholeBefore[k].push_back(standsForMailbox(pairs, entry));
    }
    ++k;
  }
  for (const auto& [find, replacement] : pairs) {
    if (find.empty()) continue;
    if (isText) {
      std::string text = bodyText();
      // A body kept in bytes that are not all text in its charset cannot be edited as text without losing
      // them.
      WholeText whole{log};
      if (m_keepsOwnCharset && containsSubstring(text, find) && (bodyText(&whole), !whole.isWhole)) {
        log.logData("pattern", find);
        return log.fail("A body that holds the pattern is not all text in its charset.");
      }
      if (replaceAllOccurrences(text, find, replacement) > 0) {
        if (!holdBodyAsUtf8(log)) return false;
        m_body = DataBuffer{asBytes(text)};
        if (changed.empty() || changed.back() != this) changed.push_back(this);
      }
    }
    const std::string& inHeader = replacement;
    m_header.replaceInFieldValues(find, inHeader, log);
    if (m_from.replaceInAddress(find, inHeader)) merged.from = true;
    for (auto* list : {&m_to, &m_cc, &m_bcc}) {
      for (_qvEmailAddress& address : *list) {
        if (!address.replaceInAddress(find, inHeader)) continue;
        if (list == &m_to) m_toFieldStale = true;
        if (list == &m_cc) m_ccFieldStale = true;
      }
    }
  }
  // Each address that the merge changed is what its setter would read of it, and a recipient that it leaves
  // without one is none, in the header as in the envelope.
  if (m_from.m_address != fromBefore) {
    const bool named = !trimmed(m_from.m_friendlyName).empty();
    readMergedMailbox(m_from, fromWhole);
    // FromAddress takes an address alone: a comment merged beside it names nobody, as that setter reads it.
    if (m_from.m_addressAlone && !named) m_from.m_friendlyName.clear();
    merged.fromEmptied = trimmed(m_from.m_address).empty();
  }
  for (size_t k = 0; auto* list : {&m_to, &m_cc, &m_bcc}) {
    bool emptied = false;
    for (size_t i = 0; i < list->size(); ++i) {
      _qvEmailAddress& entry = (*list)[i];
      if (entry.m_address == listsBefore[k][i]) continue;
      readMergedMailbox(entry, wholeBefore[k][i]);
      if (trimmed(entry.m_address).empty()) emptied = true;
    }
    if (emptied) {
      dropEmptied(*list);
      if (list == &m_to) m_toFieldStale = true;
      if (list == &m_cc) m_ccFieldStale = true;
    }
    ++k;
  }
  // A list whose field the merge wrote in its text gives the envelope only.
  if (toAsText) m_toFieldStale = false;
  if (ccAsText) m_ccFieldStale = false;
  if (merged.from || !merged.fields.empty()) addressed.push_back(std::move(merged));
  return std::ranges::all_of(
      m_parts, [&](const auto& part) { return part->replaceInPart(pairs, changed, addressed, log); });
}

}  // namespace quorvan
