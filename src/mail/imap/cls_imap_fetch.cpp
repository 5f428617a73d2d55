// Fetching messages as e-mail objects, bundles and headers, with the fields that record what the server said.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "basics/cls_bin_data.h"
#include "basics/cls_string_array.h"
#include "basics/cls_string_builder.h"
#include "core/ascii.h"
#include "core/log_base.h"
#include "core/utf8.h"
#include "mail/imap/cls_imap.h"
#include "mail/imap/cls_message_set.h"
#include "mail/imap/imap_pseudo_fields.h"
#include "mail/imap/imap_summary.h"
#include "mime/cls_email.h"
#include "mime/cls_email_bundle.h"
#include "mime/email2.h"
#include "mime/mime_header.h"
#include "mime/mime_message.h"
#include "mime/mime_parser.h"
#include "mime/mime_text.h"
#include "runtime/method_frame.h"
#include "text/convert/charset.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {

namespace {

// A message as the caller named it, by its UID or its sequence number, for the log lines that speak of it.
std::string messageNamed(uint32_t id, bool bUid) {
  return std::string{bUid ? "Message UID " : "Message "} + std::to_string(id);
}

// The message that a member fetching one message was asked for, first in its log.
void logAskedFor(LogBase& log, uint32_t id, bool bUid) {
  log.logDataLong("msgId", id);
  log.logDataBool("bUid", bUid);
}

// FetchHeaders asks for at most this many messages in one command.
constexpr size_t kHeaderPiece = 1000;
// The most numbers that FetchChunk lists as not fetched after the connection is lost.
constexpr uint64_t kMaxUnfetchedListed = 1'000'000;
constexpr std::string_view kHeaderItems = "(UID FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])";
constexpr std::string_view kInvalidSequence =
    "Invalid sequence number. IMAP sequence numbers begin at 1 (not 0).";

bool matches(const FetchItems& items, uint32_t id, bool bUid) {
  return bUid ? items.uid() == id : items.sequence == id;
}

// The item's bytes; NIL and a missing item read as empty.
std::string bodyItem(const FetchItems& items, std::string_view name) {
  std::optional<ImapValue> v = items.find(name);
  return v && !v->isList() ? std::move(v->text) : std::string{};
}

// A message whose only part is the one fetched: the top header as received, then that part between the
// boundaries that the header names. The other parts stay on the server.
bool assembleMimeFromParts(std::string_view topHeader, std::string_view partHeader, std::string_view partBody,
                           std::string& out, LogBase& log) {
  MimeHeader header;
  header.loadMimeHeaderText(topHeader, {}, log);
  if (!header.hasField("Content-Type")) {
    log.logData("topLevelHeader", topHeader.substr(0, 2000));
    return log.fail("Failed to get content-type header.");
  }
  const std::optional<std::string> boundary = header.getSubFieldUtf8("Content-Type", "boundary");
  if (!boundary || trimmed(*boundary).empty()) return log.fail("Failed to get boundary subfield.");
  const std::string_view b = trimmed(*boundary);
  while (partHeader.starts_with("\r\n")) partHeader.remove_prefix(2);
  out.assign(topHeader);
  out += "--";
  out += b;
  out += "\r\n";
  out += partHeader;
  out += partBody;
  if (!out.ends_with("\r\n")) out += "\r\n";
  out += "--";
  out += b;
  out += "--\r\n";
  return true;
}

// What an entity's own fields say of its text: the charset that its label names, whether its body says it is
// 8-bit or comes in a transfer encoding of ASCII, where in the text read that body stands, and, for a
// multipart whose parts the bytes do not hold (a header alone), the code page in which the MIME loader reads
// its header's raw bytes.
struct TextLabel {
  std::string charset;
  std::string encoding;
  bool eightBit = false;
  bool encoded = false;
  size_t bodyAt = 0;
  size_t bodySize = 0;
  int headerCodePage = 0;
  // A multipart header whose bytes hold none of its parts.
  bool partsMissing = false;
};

// A multipart's parts in order, each from the line after its delimiter to the line end before the next one,
// which belongs to that delimiter. A delimiter line is "--" and the boundary, "--" after it on the last one,
// then only blanks before its line end (RFC 2046, section 5.1.1): a body line that only begins so is text.
std::vector<std::string_view> partsOf(std::string_view body, std::string_view boundary) {
  std::vector<std::string_view> parts;
  const std::string delimiter = "--" + std::string{boundary};
  size_t start = body.npos;
  for (size_t at = 0; at < body.size();) {
    const size_t lf = body.find('\n', at);
    const size_t next = lf == body.npos ? body.size() : lf + 1;
    std::string_view after = body.substr(at, next - at);
    if (after.starts_with(delimiter)) {
      after.remove_prefix(delimiter.size());
      const bool closes = after.starts_with("--");
      if (closes) after.remove_prefix(2);
      if (trimmed(after, " \t\r\n").empty()) {
        if (start != body.npos) {
          size_t end = at;
          if (end > start && body[end - 1] == '\n') --end;
          if (end > start && body[end - 1] == '\r') --end;
          parts.push_back(body.substr(start, end - start));
        }
        if (closes || lf == body.npos) return parts;
        start = next;
      }
    }
    at = next;
  }
  if (start != body.npos) parts.push_back(body.substr(start));
  return parts;
}

// The label of an entity, read by the MIME header parser as the loaders read it: names and parameters in
// either case, folded or not, wherever they stand in the header. A multipart takes the label of its first
// part that names a charset, where the bytes hold its parts: a charset parameter on the multipart itself
// labels none of its parts, which carry their own (RFC 2046, section 5.1). It stands only for parts that
// name none, as the loader reads them in the message's charset, and never where it names UTF-16 or UTF-32,
// in which no delimiter line can be read. A header alone leaves its parts' labels to the structure.
TextLabel textLabel(std::string_view mime, int depth = 0) {
  constexpr int kMaxDepth = 8;
  const std::string_view headerText = MimeParser::headerOf(mime);
  MimeHeader header;
  LogNull quiet;
  header.loadMimeHeaderText(headerText, {}, quiet);
  TextLabel label;
  label.charset = trimmed(header.getSubFieldUtf8("Content-Type", "charset").value_or(""));
  label.encoding = transferEncodingWord(header.getMimeFieldUtf8("Content-Transfer-Encoding").value_or(""));
  label.eightBit = equalsIgnoreCase(label.encoding, "8bit");
  label.encoded =
      equalsIgnoreCase(label.encoding, "base64") || equalsIgnoreCase(label.encoding, "quoted-printable");
  // The body starts after the empty line that ends the header.
  const std::string_view rest = mime.substr(headerText.size());
  label.bodyAt =
      headerText.size() + (rest.starts_with("\r\n") ? 2 : rest.starts_with('\n') || rest.starts_with('\r'));
  label.bodySize = mime.size() - label.bodyAt;
  const std::string_view type = trimmed(header.getMimeFieldUtf8("Content-Type").value_or(""));
  if (depth >= kMaxDepth || !beginsWithIgnoreCase(type, "multipart/")) return label;
  const std::optional<std::string> boundary = header.getSubFieldUtf8("Content-Type", "boundary");
  if (!boundary || trimmed(*boundary).empty()) return label;
  const std::vector<std::string_view> parts = partsOf(mime.substr(headerText.size()), trimmed(*boundary));
  // A multipart that its boundary does not divide is read as text, under its own label.
  if (parts.empty() && !trimmed(rest, "\r\n").empty()) return label;
  std::string own = std::move(label.charset);
  label.charset.clear();
  if (parts.empty()) {
    label.headerCodePage = header.getHeaderCodePage();
    label.partsMissing = true;
  }
  for (const std::string_view part : parts) {
    TextLabel inner = textLabel(part, depth + 1);
    if (inner.charset.empty()) continue;
    inner.bodyAt += static_cast<size_t>(part.data() - mime.data());
    return inner;
  }
  if (!parts.empty() && !own.empty() && !codepage::isWide(_qvCharset{own}.getCodePage()))
    label.charset = std::move(own);
  return label;
}

// Keeps the first summary of each message that was asked for: a server's unsolicited, forged or repeated
// answers are dropped.
template <class Asked>
void keepAsked(std::vector<ImapMsgSummary>& summaries, bool uids, const Asked& asked) {
  std::unordered_set<uint32_t> seen;
  std::erase_if(summaries, [&](const ImapMsgSummary& summary) {
    const uint32_t id = uids ? summary.uid : summary.sequence;
    return !asked(id) || !seen.insert(id).second;
  });
}

// The ids of the set that no summary answers for, in the set's order: a server may leave out the structure
// of a message, which is then fetched whole.
std::vector<uint32_t> unsummarized(const std::vector<uint32_t>& ids, bool uids,
                                   const std::vector<ImapMsgSummary>& summaries) {
  if (summaries.empty()) return ids;
  std::unordered_set<uint32_t> answered;
  for (const ImapMsgSummary& summary : summaries) answered.insert(uids ? summary.uid : summary.sequence);
  std::vector<uint32_t> left;
  for (const uint32_t id : ids) {
    if (!answered.contains(id)) left.push_back(id);
  }
  return left;
}

// Where the summary of each sequence number stands, whatever order the server answered in.
std::unordered_map<uint32_t, size_t> sequenceIndex(const std::vector<ImapMsgSummary>& summaries) {
  std::unordered_map<uint32_t, size_t> out;
  for (size_t i = 0; i < summaries.size(); ++i) out.emplace(summaries[i].sequence, i);
  return out;
}

}  // namespace

namespace {

constexpr std::string_view kVanished =
    "A VANISHED response came during a fetch by sequence numbers: it names the messages removed by UID, so "
    "the sequence numbers after it cannot be read as the caller's.";

}  // namespace

bool ClsImap::fetchResponses(std::string_view ids, bool bUid, std::string_view items,
                             const std::function<bool(const FetchItems&, size_t)>& each, SocketParams& sp,
                             LogBase& log, bool* statusOk) {
  // A message is named by the number the caller knew it by, whatever EXPUNGE responses came before its own,
  // in this answer or in those of the call's earlier commands.
  AnswerNumbering own;
  AnswerNumbering& numbering = m_callNumbering ? *m_callNumbering : own;
  std::string sent{ids};
  if (!bUid && numbering.lost) {
    if (statusOk) *statusOk = false;
    return log.fail(std::string{kVanished});
  }
  if (!bUid && !numbering.empty()) {
    std::optional<std::string> now = numbering.currentSet(ids);
    if (!now) {
      // Every message asked for was expunged since the call began: none is asked for again, and none came.
      log.logError("The messages " + sent + " were expunged during this call; they are not fetched.");
      if (statusOk) *statusOk = true;
      return true;
    }
    if (*now != sent) {
      log.logData("askedAs", sent);
      log.logData("numberedNow", *now);
    }
    sent = std::move(*now);
  }
  ImapResponse response;
  if (!m_engine.command(bUid ? "UID FETCH" : "FETCH", {{sent}, {std::string{items}}}, response, sp, log)) {
    return false;
  }
  record(response);
  if (statusOk) *statusOk = response.isOk();
  for (size_t i = 0; i < response.untaggedCount(); ++i) {
    const std::string_view line = response.untagged(i);
    if (!bUid && vanishesNow(line)) {
      numbering.lost = true;
      if (statusOk) *statusOk = false;
      return log.fail(std::string{kVanished});
    }
    numbering.take(line);
    std::optional<FetchItems> parsed = parseFetch(line);
    if (parsed) parsed->sequence = numbering.named(parsed->sequence);
    // A FETCH response that cannot be read is never passed over as a response of another kind.
    if (!parsed && numberedKind(line) == "FETCH") {
      if (statusOk) *statusOk = false;
      return m_engine.refuseAnswer(line, log, "A FETCH response cannot be read.");
    }
    if (parsed && !each(*parsed, i)) {
      if (statusOk) *statusOk = false;
      return m_engine.refuseAnswer(line, log, "A FETCH response holds values that its reader cannot read.");
    }
  }
  if (!response.isOk() && !statusOk) return log.fail("The IMAP server answered: " + response.tagged);
  return true;
}

namespace {

// Whether a FETCH response carries the header that a fetch of summaries asked for, if it asked for one. A
// response of the message without it is an unsolicited update, or an answer that describes nothing of what
// was asked. A header without its structure is still the message (RFC 3501 7.4.2 lets a server leave items
// out), and so is a message whose structure alone was asked for and did not come: its whole is fetched.
bool carriesAsked(const SummaryItems& found, std::string_view items) {
  if (!found.uid) return false;
  return items.find("HEADER") == std::string_view::npos || found.header.has_value();
}

std::string tooDeepLine(uint32_t id, bool bUid) {
  return messageNamed(id, bUid) + " has a structure nested deeper than " +
         std::to_string(MimeMessage2::kMaxNesting) +
         " levels of parts or of attached messages, which no e-mail that loads holds; it is not read.";
}

}  // namespace

bool ClsImap::fetchSummaries(std::string_view ids, bool bUid, std::string_view items,
                             std::vector<ImapMsgSummary>& out, SocketParams& sp, LogBase& log,
                             bool* statusOk) {
  bool ok = false;
  const bool wantsHeader = items.find("HEADER") != std::string_view::npos;
  const bool wantsStructure = items.find("BODYSTRUCTURE") != std::string_view::npos;
  // The messages asked for whose responses came without what was asked for, until one with it comes, by
  // what names them in the command: the UID of a fetch by UID, else the sequence number. A server may update
  // any message at any time (RFC 3501 7.4.2): a response of one outside the set fails nothing.
  _qvImap::AskedMessages asked;
  const bool setRead = asked.assign(ids, bUid);
  std::unordered_set<uint32_t> undescribed;
  std::unordered_set<uint32_t> described;
  bool unread = false;
  const auto each = [&](const FetchItems& fetched, size_t) {
    // Only responses that carry what was asked for become summaries; unsolicited FLAGS updates do not.
    SummaryItems found = summaryItems(fetched);
    const uint32_t number = bUid ? fetched.uid().value_or(0) : fetched.sequence;
    if (!carriesAsked(found, items)) {
      const bool wasAsked = !setRead || asked.holds(number);
      if (found.uid && wasAsked && !described.contains(number)) undescribed.insert(number);
      return true;
    }
    if (!wantsHeader && wantsStructure && !found.structure) return true;
    described.insert(number);
    undescribed.erase(number);
    ImapMsgSummary summary;
    bool tooDeep = false;
    if (!summaryFromItems(found, summary, log, &tooDeep)) {
      // A structure that holds to the grammar but goes deeper than an e-mail may is not read, and the
      // session goes on; any other is out of step.
      if (!tooDeep) return false;
      log.logError(tooDeepLine(bUid ? summary.uid : summary.sequence, bUid));
      unread = true;
      return true;
    }
    // A header of NIL, while the server says OK, is what it sends of a message that another session expunged:
    // the message is gone, as one passed over.
    if (wantsHeader && found.header->isNil()) {
      log.logError(messageNamed(bUid ? summary.uid : summary.sequence, bUid) +
                   " came without its header (NIL).");
      return true;
    }
    out.push_back(std::move(summary));
    return true;
  };
  if (!fetchResponses(ids, bUid, items, each, sp, log, &ok)) return false;
  if (!undescribed.empty()) {
    log.logError("The server answered for " + std::to_string(undescribed.size()) +
                 " message(s) without the items that were asked for, such as message " +
                 std::to_string(*undescribed.begin()) + ".");
  }
  // A message that came without what was asked for was not fetched, which its caller is told as of a refusal.
  if (!undescribed.empty() || unread) ok = false;
  if (statusOk) *statusOk = ok;
  if (!ok && out.empty() && !statusOk) return log.fail("The IMAP server answered: " + m_lastResponse);
  return true;
}

// A server that refuses the set (Dovecot answers BAD to a sequence number past the last message) leaves the
// messages without a structure, and each is then asked for alone, as the bundle does with automatic
// attachments: the bundle holds those that came, and is short of the others.
bool ClsImap::fetchSetStructures(const std::vector<std::string>& pieces, bool uids,
                                 std::vector<ImapMsgSummary>& out, SocketParams& sp, LogBase& log) {
  for (const std::string& piece : pieces) {
    bool ok = false;
    if (!fetchSummaries(piece, uids, "(UID BODYSTRUCTURE)", out, sp, log, &ok)) return false;
    if (!ok) {
      log.logError("The server refused the structures of the set: " + m_lastResponse);
      log.logInfo("Each message without its structure is fetched alone.");
    }
  }
  return true;
}

bool ClsImap::fetchSummary(uint32_t id, bool bUid, std::string_view itemNames, ImapMsgSummary& summary,
                           SocketParams& sp, LogBase& log, bool* absent) {
  if (!bUid && id == 0) return log.fail(kInvalidSequence);
  bool found = false;
  bool read = true;
  bool undescribed = false;
  summary = {};
  const auto each = [&](const FetchItems& fetched, size_t) {
    if (found || !matches(fetched, id, bUid) || !fetched.uid()) return true;
    SummaryItems items = summaryItems(fetched);
    // A response of the message without what was asked for is an update, or an answer that describes
    // nothing: the message is taken only from one that carries it.
    if (!carriesAsked(items, itemNames)) {
      undescribed = true;
      return true;
    }
    found = true;
    if (items.header && items.header->isNil()) {
      read = false;
      log.logError("The server sent the message without its header (NIL).");
      return true;
    }
    bool tooDeep = false;
    read = summaryFromItems(items, summary, log, &tooDeep);
    // A structure that holds to the grammar but goes deeper than an e-mail may fails the fetch, and the
    // session goes on.
    if (!read && tooDeep) {
      log.logError(tooDeepLine(id, bUid));
      return true;
    }
    return read;
  };
  if (!fetchResponses(std::to_string(id), bUid, itemNames, each, sp, log)) return false;
  if (!found) {
    if (undescribed)
      return log.fail("The server answered for the message without the items that were asked for: " +
                      std::string{itemNames});
    // The server said OK and sent nothing of the message: one that is gone.
    if (absent) *absent = true;
    return log.fail("Failed to fetch email summary");
  }
  return read;
}

bool ClsImap::fetchComplete(uint32_t id, bool bUid, ImapMsgSummary* given, Fetched& out, SocketParams& sp,
                            LogBase& log) {
  LogContextExitor context{log, "fetchComplete"};
  out = {.bytes = out.bytes};
  if (!bUid && id == 0) return log.fail(kInvalidSequence);
  const bool peek = m_peekMode || m_selectedReadOnly;
  const std::string_view body = peek ? "BODY.PEEK[" : "BODY[";

  // Without automatic attachments, the structure decides whether the attachments can stay on the server.
  std::string part;
  ImapMsgSummary own;
  ImapMsgSummary* summary = given ? given : &own;
  if (!m_autoDownloadAttachments) {
    if (summary->uid == 0 && !fetchSummary(id, bUid, "(UID BODYSTRUCTURE)", *summary, sp, log, &out.absent))
      return log.fail("Failed to fetch message summary (UID BODYSTRUCTURE)");
    const std::vector<ImapMsgPart>& parts = summary->parts;
    log.logDataLong("numAttachmentsFromMsgSummary", static_cast<int64_t>(summary->attachments.size()));
    if (!summary->attachments.empty() && !parts.empty()) {
      const ImapMsgPart& first = parts.front();
      const bool mixed =
          equalsIgnoreCase(first.type, "multipart") && equalsIgnoreCase(first.subtype, "mixed");
      const bool alternative = equalsIgnoreCase(first.type, "multipart") &&
                               equalsIgnoreCase(first.subtype, "alternative") && parts.size() > 1 &&
                               equalsIgnoreCase(parts[1].type, "text");
      if (mixed || alternative) {
        part = "1";
        if (const ImapMsgPart* one = summary->findPartByNumber("1");
            one && equalsIgnoreCase(one->type, "message") && equalsIgnoreCase(one->subtype, "rfc822")) {
          const ImapMsgPart* text = summary->findBodyTextPart();
          part = text ? text->partNumber : std::string{};
        }
      } else {
        log.logError(
            "This message contains attachments but is structured in an unusual way.  The full email will be "
            "downloaded...");
      }
    }
  }

  std::string items = "(UID FLAGS INTERNALDATE ";
  if (part.empty()) {
    items += std::string{body} + "])";
  } else {
    items += std::string{body} + "HEADER] " + std::string{body} + part + ".MIME] " + std::string{body} +
             part + "])";
  }
  // A whole message is read straight into where it stays: the caller's bytes, or those of the text.
  DataBuffer text;
  DataBuffer& whole = out.bytes ? *out.bytes : text;
  const size_t start = whole.size();
  LiteralSink sink{&whole};
  // The message's own response, and the flags wherever they came: some servers send them in a second one.
  // The message's own response, and the flags wherever they came: some servers send them in a second one.
  // What is kept of it is copied, unless the bytes of BODY[] went to the buffer already.
  bool found = false;
  bool withoutContent = false;
  std::optional<size_t> foundLine;
  std::string header;
  std::string partHeader;
  std::string partBody;
  const auto each = [&](const FetchItems& fetchedItems, size_t line) {
    if (!matches(fetchedItems, id, bUid)) return true;
    if (const std::optional<ImapValue> flags = fetchedItems.find("FLAGS")) {
      std::optional<std::string> words = flagWords(*flags);
      if (!words) return false;
      out.flags = std::move(*words);
    }
    if (std::optional<ImapValue> date = fetchedItems.find("INTERNALDATE"); date && !date->isList())
      out.internalDate = std::move(date->text);
    if (found || !fetchedItems.find(part.empty() ? "BODY[]" : "BODY[HEADER]")) return true;
    found = true;
    out.uid = fetchedItems.uid().value_or(0);
    foundLine = line;
    // NIL in place of the content, while the server says OK, is what it sends of a message that another
    // session expunged: the message is gone, as one passed over.
    const auto nil = [&](const std::string& name) {
      const std::optional<ImapValue> v = fetchedItems.find(name);
      return v && v->isNil();
    };
    withoutContent = part.empty()
                         ? nil("BODY[]")
                         : nil("BODY[HEADER]") || nil("BODY[" + part + ".MIME]") || nil("BODY[" + part + "]");
    if (part.empty()) {
      if (sink.line != line) header = bodyItem(fetchedItems, "BODY[]");
    } else {
      header = bodyItem(fetchedItems, "BODY[HEADER]");
      partHeader = bodyItem(fetchedItems, "BODY[" + part + ".MIME]");
      partBody = bodyItem(fetchedItems, "BODY[" + part + "]");
    }
    return true;
  };
  bool fetched = false;
  if (part.empty()) {
    const LiteralSinkScope scope{m_engine, sink};
    fetched = fetchResponses(std::to_string(id), bUid, items, each, sp, log);
  } else {
    fetched = fetchResponses(std::to_string(id), bUid, items, each, sp, log);
  }
  if (!fetched) found = false;
  if (!found || withoutContent) {
    whole.resize(start);
    if (!fetched) return false;
    out.absent = true;
    if (withoutContent) return log.fail("The server sent the message without its content (NIL): it is gone.");
    return log.fail("No email received.  No email exists with the given UID or sequence number.");
  }
  if (part.empty()) {
    // The bytes that went to the buffer belong to another message's response when the server sent one
    // first: the message's own then stand in its line.
    if (sink.line != foundLine) {
      whole.resize(start);
      whole.append(asBytes(header));
    }
    if (!out.bytes) out.mime.assign(whole.text());
    return true;
  }
  if (!assembleMimeFromParts(header, partHeader, partBody, out.mime, log)) return false;
  if (out.bytes) {
    out.bytes->append(asBytes(out.mime));
    out.mime.clear();
  }
  return true;
}

namespace {

// Whether a message of a bundle that did not come is only left out: a UID that the caller asked for and that
// the server passes over though it says OK names a message that is gone. What the caller asked for decides,
// not how the message was fetched: a sequence number names a message that exists, also when its body is then
// fetched by the UID of its summary. A message that the server refused, or sent without its content, and
// one asked for by its sequence number leave the bundle short, and the log names it as the caller did
// (`asked`).
bool leftOut(bool bUid, uint32_t asked, bool askedByUid, bool absent, LogBase& log) {
  if (askedByUid && bUid && absent) return true;
  log.logError(messageNamed(asked, askedByUid) + " was not fetched.");
  return false;
}

// The log line of a message that came but could not be made into an e-mail.
std::string notLoaded(uint32_t asked, bool askedByUid) {
  return messageNamed(asked, askedByUid) + " came but could not be made into an e-mail; it is left out.";
}

// The number by which the caller of a bundle named a message: its UID or its sequence number, which its
// summary holds where the message is fetched by the summary's UID.
uint32_t askedAs(uint32_t id, const ImapMsgSummary* summary, bool uids) {
  return !uids && summary && summary->uid ? summary->sequence : id;
}

}  // namespace

Ref<ClsEmail> ClsImap::emailFromFetched(Fetched& fetched, uint32_t id, bool bUid,
                                        const ImapMsgSummary* summary, LogBase& log) {
  LogContextExitor context{log, "fetchSingleEmailObject"};
  std::optional<std::string> signedDropped = removePseudoFields(fetched.mime);
  Ref<ClsEmail> email = ClsEmail::createFromMime(fetched.mime, Ref<SystemCerts>{&getSystemCerts()}, log);
  if (!email || !email->model()) return log.fail("Failed to load MIME");
  Email2& model = *email->model();
  if (signedDropped) {
    log.logInfo("A signature in the header covers a control field of the server's text, which was dropped.");
    log.logData("fieldName", *signedDropped);
    model.setSignedFieldDropped(*signedDropped, log);
  }
  if (!fetched.internalDate.empty())
    setPseudoField(model, "qvx-imap-internaldate", fetched.internalDate, log);
  // A message fetched by sequence number is recorded by the number that the server gives it now, which
  // EXPUNGE responses of the call may have lowered, with the count of renumberings at which that number holds
  // (0 for one expunged since its response, which no later count matches), and by its UID where its response
  // gave one, which names it whatever is expunged later.
  uint32_t recorded = id;
  uint64_t renumbering = m_engine.renumberings;
  if (!bUid && m_callNumbering) {
    const std::optional<uint32_t> now = m_callNumbering->current(id);
    recorded = now.value_or(id);
    if (!now) renumbering = 0;
  }
  setPseudoField(model, "qvx-imap-uid", std::to_string(recorded), log);
  setPseudoField(model, "qvx-imap-isUid", bUid ? "YES" : "NO", log);
  if (!bUid) {
    if (fetched.uid != 0) setPseudoField(model, "qvx-imap-msgUid", std::to_string(fetched.uid), log);
    setPseudoField(model, "qvx-imap-renumbering", std::to_string(renumbering), log);
  }
  ImapFlags flags;
  flags.setFromText(fetched.flags);
  setFlagFields(model, flags, log);
  if (summary && !m_autoDownloadAttachments) setAttachmentFields(model, summary->attachments, log);
  return email;
}

bool ClsImap::sizeForProgress(MethodFrame& call, std::string_view ids, bool bUid, SocketParams& sp) {
  // Only a listener to PercentDone needs the total, which costs a round trip.
  ProgressMonitor& monitor = *call.monitor();
  if (!monitor.listensToPercentDone()) return true;
  bool ok = false;
  int64_t total = 0;
  const auto each = [&](const FetchItems& fetched, size_t) {
    total += fetched.number("RFC822.SIZE").value_or(0);
    return true;
  };
  if (!fetchResponses(ids, bUid, "(RFC822.SIZE)", each, sp, call.log(), &ok)) return false;
  // Without a total the fetch still goes on; only the percentages are missing.
  if (!ok) call.log().logInfo("Failed to get size for progress monitoring");
  monitor.progressReset(total);
  return true;
}

Ref<ClsEmail> ClsImap::FetchSingle(uint32_t id, bool bUid, ProgressEvent* events) {
  MethodFrame call{*this, "FetchSingle", events};
  const CallNumbering numbering{*this};
  LogBase& log = call.log();
  logAskedFor(log, id, bUid);
  if (!checkSelected(log)) return call.fail();
  if (!bUid && id == 0) return call.fail(kInvalidSequence);
  SocketParams sp{call.monitor()};
  if (!sizeForProgress(call, std::to_string(id), bUid, sp)) return call.fail();
  ImapMsgSummary summary;
  Fetched fetched;
  if (!fetchComplete(id, bUid, &summary, fetched, sp, log)) return call.fail();
  return call.finish(emailFromFetched(fetched, id, bUid, &summary, log));
}

bool ClsImap::fetchMime(MethodFrame& call, uint32_t id, bool bUid, std::string& out) {
  // An EXPUNGE in the answer that sizes the message moves the message the caller named, as in FetchSingle.
  const CallNumbering numbering{*this};
  logAskedFor(call.log(), id, bUid);
  if (!checkSelected(call.log())) return false;
  SocketParams sp{call.monitor()};
  if (!bUid && id == 0) return call.log().fail(kInvalidSequence);
  if (!sizeForProgress(call, std::to_string(id), bUid, sp)) return false;
  Fetched fetched;
  if (!fetchComplete(id, bUid, nullptr, fetched, sp, call.log())) return false;
  out = std::move(fetched.mime);
  return true;
}

// The header block of fetched MIME, read by the label that the message takes (`textLabel`): in the charset of
// a body that the label says is 8-bit; otherwise as it is where it is UTF-8, else in the label's charset. A
// multipart's header without a label of its own reads as the MIME loader reads it, and an unlabelled one as
// UTF-8. Under a UTF-16 or UTF-32 label, whose bytes are no superset of ASCII, it is 8-bit text: UTF-8 where
// it is, else windows-1252.
static std::optional<std::string> fetchedHeaderText(std::string_view header, const TextLabel& label,
                                                    int labelled, LogBase& log) {
  if (codepage::isWide(labelled)) {
    if (isUtf8Text(header)) return std::string{header};
    return wholeBytesToText(asBytes(header), codepage::kAnsi, log);
  }
  if ((label.charset.empty() || !label.eightBit) && isUtf8Text(header)) return std::string{header};
  int codePage = codepage::kUtf8;
  if (!label.charset.empty()) {
    codePage = labelled;
  } else if (label.headerCodePage != codepage::kNone) {
    // As the loader reads a header line that is not UTF-8: in the code page it found, or in windows-1252.
    const int found = label.headerCodePage;
    const bool usable = found != codepage::kUtf8 && !codepage::isWide(found) && isConvertible(found);
    codePage = usable ? found : codepage::kAnsi;
  }
  return wholeBytesToText(asBytes(header), codePage, log);
}

// Fetched MIME, a message or a header, as text whole or nothing. The header reads by the message's label
// (`fetchedHeaderText`); the body as the MIME text results read it, each part in the charset that its own
// label names, an attached message's parts in theirs, and what names none (delimiter lines, the text between
// parts, a part without a label) in the charset of the message's label, or as UTF-8 where there is none.
static std::optional<std::string> fetchedMimeText(std::string mime, const TextLabel& label, LogBase& log) {
  if (!label.charset.empty()) log.logData("sbCharset", label.charset);
  const int labelled = label.charset.empty() ? codepage::kNone : _qvCharset{label.charset}.getCodePage();
  const size_t bodyAt = mimeBodyStart(mime);
  const std::string_view whole = mime;
  std::optional<std::string> text = fetchedHeaderText(whole.substr(0, bodyAt), label, labelled, log);
  if (!text) return std::nullopt;
  const int fallback = labelled == codepage::kNone ? codepage::kUtf8 : labelled;
  std::optional<std::string> body = mimeBodyAsText(whole, whole.substr(bodyAt), fallback, log);
  if (!body) return std::nullopt;
  *text += *body;
  return text;
}

static std::optional<std::string> fetchedMimeText(std::string mime, LogBase& log) {
  const TextLabel label = textLabel(mime);
  return fetchedMimeText(std::move(mime), label, log);
}

// The log line of a fetched message, or its header, that is not all text in the charset that it is read in.
static std::string notText(uint32_t id, bool bUid, std::string_view what = "") {
  return messageNamed(id, bUid) + std::string{what} + " is not all text in the charset that it is read in.";
}

// A fetched message added to strings, read as FetchSingleAsMime reads it. One that is not all text in the
// charset that it is read in has no string, as FetchSingleAsMime has none: it is logged by the number that
// the caller named it by and not added, and the caller counts it among the messages that it did not fetch.
static bool appendFetchedMime(ClsStringArray& strings, std::string mime, uint32_t id, bool bUid,
                              LogBase& log) {
  std::optional<std::string> text = fetchedMimeText(std::move(mime), log);
  if (!text) {
    log.logError(notText(id, bUid) + " It has no string.");
    return false;
  }
  strings.appendRaw(std::move(*text));
  return true;
}

std::optional<XString> ClsImap::FetchSingleAsMime(uint32_t id, bool bUid, ProgressEvent* events) {
  MethodFrame call{*this, "FetchSingleAsMime", events};
  std::string mime;
  if (!fetchMime(call, id, bUid, mime)) return call.fail();
  std::optional<std::string> text = fetchedMimeText(std::move(mime), call.log());
  if (!text) return call.fail(notText(id, bUid));
  return call.finish(std::optional<XString>{XString{std::move(*text)}});
}

bool ClsImap::FetchSingleAsMimeSb(uint32_t id, bool bUid, ClsStringBuilder& sb, ProgressEvent* events) {
  std::optional<XString> mime = FetchSingleAsMime(id, bUid, events);
  if (!mime) return false;
  sb.text() = std::move(*mime);
  return true;
}

bool ClsImap::FetchSingleBd(uint32_t id, bool bUid, ClsBinData& bd, ProgressEvent* events) {
  MethodFrame call{*this, "FetchSingleBd", events};
  const CallNumbering numbering{*this};
  LogBase& log = call.log();
  logAskedFor(log, id, bUid);
  if (!checkSelected(log)) return call.fail();
  if (!bUid && id == 0) return call.fail(kInvalidSequence);
  SocketParams sp{call.monitor()};
  if (!sizeForProgress(call, std::to_string(id), bUid, sp)) return call.fail();
  // The message is added to the object's bytes as it arrives.
  Fetched fetched;
  fetched.bytes = &bd.data();
  if (!fetchComplete(id, bUid, nullptr, fetched, sp, log)) return call.fail();
  return call.finish(true);
}

bool ClsImap::partLabel(uint32_t id, bool bUid, std::optional<StructureLabel>& out, SocketParams& sp,
                        LogBase& log) {
  constexpr uint32_t kMaxLabelDepth = 8;
  constexpr size_t kHeadersAtOnce = 32;
  out.reset();
  std::vector<StructureLabel> labels;
  bool found = false;
  const auto each = [&](const FetchItems& fetched, size_t) {
    if (found || !matches(fetched, id, bUid)) return true;
    SummaryItems items = summaryItems(fetched);
    if (!items.structure) return true;
    found = true;
    // The structure is read as every summary reads it, so that one of the wrong shape closes the connection.
    ImapMsgSummary summary;
    bool tooDeep = false;
    if (!parseBodyStructure(*items.structure, summary, log, &tooDeep) && !tooDeep) return false;
    labels = charsetLabels(*items.structure, log, kMaxLabelDepth);
    return true;
  };
  if (!fetchResponses(std::to_string(id), bUid, "(UID BODYSTRUCTURE)", each, sp, log)) return false;
  // A us-ascii label counts where the part's own header names it, as the bytes of the whole message are
  // read: its MIME header tells, which comes for a few parts at a time.
  for (size_t from = 0; from < labels.size();) {
    if (!equalsIgnoreCase(labels[from].charset, "us-ascii")) {
      out = std::move(labels[from]);
      return true;
    }
    size_t to = from;
    std::string items = "(UID";
    for (;
         to < labels.size() && to - from < kHeadersAtOnce && equalsIgnoreCase(labels[to].charset, "us-ascii");
         ++to) {
      items += " BODY.PEEK[" + labels[to].section + ".MIME]";
    }
    items += ")";
    std::vector<std::optional<std::string>> headers(to - from);
    const auto header = [&](const FetchItems& fetched, size_t) {
      if (!matches(fetched, id, bUid)) return true;
      for (size_t i = from; i < to; ++i) {
        std::optional<ImapValue> value = fetched.find("BODY[" + labels[i].section + ".MIME]");
        if (!value) continue;
        if (value->isList() || value->kind == ImapValue::Kind::Atom) return false;
        if (!headers[i - from] && !value->isNil()) headers[i - from] = std::move(value->text);
      }
      return true;
    };
    if (!fetchResponses(std::to_string(id), bUid, items, header, sp, log)) return false;
    for (size_t i = from; i < to; ++i) {
      if (!headers[i - from])
        return log.fail("The server sent no MIME header of part " + labels[i].section + ".");
      const TextLabel named = textLabel(*headers[i - from]);
      if (named.charset.empty()) continue;
      out = StructureLabel{named.charset, named.encoding, labels[i].section};
      return true;
    }
    from = to;
  }
  return true;
}

std::optional<XString> ClsImap::FetchSingleHeaderAsMime(uint32_t id, bool bUid, ProgressEvent* events) {
  MethodFrame call{*this, "FetchSingleHeaderAsMime", events};
  logAskedFor(call.log(), id, bUid);
  if (!checkSelected(call.log())) return call.fail();
  if (!bUid && id == 0) return call.fail(kInvalidSequence);
  SocketParams sp{call.monitor()};
  std::string header;
  if (!fetchBody(id, bUid, "HEADER", header, sp, call.log())) return call.fail();
  // The header is read as FetchSingleAsMime reads the whole message. A multipart's label stands on a part,
  // which the header does not hold: the structure and the parts' own headers name it, where the header's
  // bytes are not all ASCII (which reads the same under every label that the header can be read in).
  TextLabel label = textLabel(header);
  if (label.charset.empty() && label.partsMissing && !is7bit(header)) {
    std::optional<StructureLabel> onPart;
    if (!partLabel(id, bUid, onPart, sp, call.log())) return call.fail();
    if (onPart) {
      label.charset = std::move(onPart->charset);
      label.eightBit = equalsIgnoreCase(onPart->encoding, "8bit");
      label.encoded = equalsIgnoreCase(onPart->encoding, "base64") ||
                      equalsIgnoreCase(onPart->encoding, "quoted-printable");
      label.headerCodePage = codepage::kNone;
      label.partsMissing = false;
    }
  }
  std::optional<std::string> text = fetchedMimeText(std::move(header), label, call.log());
  if (!text) return call.fail(notText(id, bUid, "'s header"));
  return call.finish(std::optional<XString>{XString{std::move(*text)}});
}

Ref<ClsEmail> ClsImap::FetchSingleHeader(uint32_t id, bool bUid, ProgressEvent* events) {
  MethodFrame call{*this, "FetchSingleHeader", events};
  LogBase& log = call.log();
  logAskedFor(log, id, bUid);
  if (!checkSelected(log)) return call.fail();
  if (!bUid && id == 0) return call.fail(kInvalidSequence);
  SocketParams sp{call.monitor()};
  ImapMsgSummary summary;
  if (!fetchSummary(id, bUid, kHeaderItems, summary, sp, log)) return call.fail("fetchSummary failed.");
  // The parts are not needed past here, and go before the e-mail's fields are made.
  std::vector<ImapMsgPart>{}.swap(summary.parts);
  std::optional<std::string> signedDropped = removePseudoFields(summary.header);
  Ref<ClsEmail> email = ClsEmail::createFromMime(summary.header, Ref<SystemCerts>{&getSystemCerts()}, log);
  if (!email || !email->model()) return call.fail("Failed to load MIME");
  Email2& model = *email->model();
  if (signedDropped) model.setSignedFieldDropped(*signedDropped, log);
  setPseudoField(model, "qvx-imap-uid", std::to_string(summary.uid), log);
  setPseudoField(model, "qvx-imap-isUid", "YES", log);
  setFlagFields(model, summary.flags, log);
  setPseudoField(model, "qvx-imap-totalSize", std::to_string(summary.size), log);
  // A signature is no attachment to the reader.
  std::erase_if(summary.attachments, [](const ImapAttachment& a) { return a.filename.ends_with(".p7s"); });
  setAttachmentFields(model, summary.attachments, log);
  return call.finish(email);
}

Partial<Ref<ClsEmailBundle>> ClsImap::FetchBundle(ClsMessageSet& set, ProgressEvent* events) {
  MethodFrame call{*this, "FetchBundle", events};
  const CallNumbering numbering{*this};
  LogBase& log = call.log();
  if (!checkSelected(log)) return {nullptr, call.fail()};
  const std::vector<uint32_t> ids = set.ids();
  const bool uids = set.get_HasUids();
  SocketParams sp{call.monitor()};
  const std::vector<std::string> pieces = set.toCompactStrings(kMaxSetText);
  for (const std::string& piece : pieces) {
    if (!sizeForProgress(call, piece, uids, sp)) return {nullptr, call.fail()};
  }
  log.logDataBool("AutoDownloadAttachments", m_autoDownloadAttachments);
  std::vector<ImapMsgSummary> summaries;
  if (!m_autoDownloadAttachments) {
    if (!fetchSetStructures(pieces, uids, summaries, sp, log))
      return {nullptr, call.fail("Failed to fetch message summary info (FetchBundle)")};
    keepAsked(summaries, uids, [&](uint32_t id) { return set.ContainsId(id); });
  }
  auto bundle = makeRef<ClsEmailBundle>();
  const std::vector<uint32_t> others = unsummarized(ids, uids, summaries);
  const size_t count = summaries.size() + others.size();
  bool complete = true;
  for (size_t i = 0; i < count; ++i) {
    ImapMsgSummary none;
    ImapMsgSummary* summary = i < summaries.size() ? &summaries[i] : &none;
    const uint32_t id = summary->uid ? summary->uid : others[i - summaries.size()];
    const bool bUid = summary->uid ? summary->isUid : uids;
    Fetched fetched;
    if (fetchComplete(id, bUid, summary, fetched, sp, log)) {
      // One that came but cannot be made into an e-mail is left out, and the bundle is short of it.
      if (Ref<ClsEmail> email = emailFromFetched(fetched, id, bUid, summary, log)) {
        bundle->injectEmail(std::move(email));
      } else {
        log.logError(notLoaded(askedAs(id, summary, uids), uids));
        complete = false;
      }
      continue;
    }
    // A lost connection or an abort ends the bundle with what it holds.
    if (!m_engine.isConnected(log) || sp.isAborted(log)) {
      complete = false;
      break;
    }
    if (!leftOut(bUid, askedAs(id, summary, uids), uids, fetched.absent, log)) complete = false;
  }
  log.logDataLong("BundleCount", bundle->get_MessageCount());
  return {bundle, call.finish(complete)};
}

Partial<Ref<ClsStringArray>> ClsImap::FetchBundleAsMime(ClsMessageSet& set, ProgressEvent* events) {
  MethodFrame call{*this, "FetchBundleAsMime", events};
  const CallNumbering numbering{*this};
  LogBase& log = call.log();
  if (!checkSelected(log)) return {nullptr, call.fail()};
  const std::vector<uint32_t> ids = set.ids();
  const bool uids = set.get_HasUids();
  SocketParams sp{call.monitor()};
  const std::vector<std::string> pieces = set.toCompactStrings(kMaxSetText);
  for (const std::string& piece : pieces) {
    if (!sizeForProgress(call, piece, uids, sp)) return {nullptr, call.fail()};
  }
  std::vector<ImapMsgSummary> summaries;
  if (!m_autoDownloadAttachments) {
    if (!fetchSetStructures(pieces, uids, summaries, sp, log))
      return {nullptr, call.fail("Failed to fetch message summary info (FetchBundleAsMime)")};
    keepAsked(summaries, uids, [&](uint32_t id) { return set.ContainsId(id); });
  }
  auto result = makeRef<ClsStringArray>();
  const std::vector<uint32_t> others = unsummarized(ids, uids, summaries);
  const size_t count = summaries.size() + others.size();
  bool complete = true;
  for (size_t i = 0; i < count; ++i) {
    ImapMsgSummary* summary = i < summaries.size() ? &summaries[i] : nullptr;
    const uint32_t id = summary ? summary->uid : others[i - summaries.size()];
    const bool bUid = summary ? summary->isUid : uids;
    Fetched fetched;
    if (fetchComplete(id, bUid, summary, fetched, sp, log)) {
      // One that came but is no text is left out, and the strings are short of it.
      if (!appendFetchedMime(*result, std::move(fetched.mime), askedAs(id, summary, uids), uids, log))
        complete = false;
      continue;
    }
    if (!m_engine.isConnected(log) || sp.isAborted(log)) {
      complete = false;
      break;
    }
    if (!leftOut(bUid, askedAs(id, summary, uids), uids, fetched.absent, log)) complete = false;
  }
  return {result, call.finish(complete)};
}

uint32_t ClsImap::sequenceLimit(uint32_t start, int count) const {
  // No sequence number lies beyond the messages of the mailbox, however large the count.
  const uint64_t last = static_cast<uint64_t>(start) + static_cast<uint64_t>(std::max(count, 0)) - 1;
  return static_cast<uint32_t>(std::min<uint64_t>(last, std::max<uint32_t>(m_engine.numMessages, start)));
}

Ref<ClsEmailBundle> ClsImap::fetchSequenceToBundle(MethodFrame& call, uint32_t start, int count,
                                                   bool& complete, ClsMessageSet* failedSet,
                                                   ClsMessageSet* fetchedSet) {
  LogBase& log = call.log();
  const CallNumbering numbering{*this};
  complete = false;
  if (!checkSelected(log)) return nullptr;
  if (start == 0)
    return log.fail("Invalid starting sequence number.  IMAP sequence numbers begin at 1 (not 0).");
  if (count < 1) {
    log.logDataLong("fetchCount", count);
    return log.fail("Invalid fetchCount.");
  }
  const uint32_t last = sequenceLimit(start, count);
  // The numbers past the last message are asked for too, and are not fetched.
  const uint64_t end = std::min<uint64_t>(uint64_t{start} + static_cast<uint64_t>(count) - 1, UINT32_MAX);
  const std::string range =
      last == start ? std::to_string(start) : std::to_string(start) + ":" + std::to_string(last);
  SocketParams sp{call.monitor()};
  if (!sizeForProgress(call, range, false, sp)) return nullptr;
  std::vector<ImapMsgSummary> summaries;
  if (!m_autoDownloadAttachments && !fetchSummaries(range, false, "(UID BODYSTRUCTURE)", summaries, sp, log))
    return log.fail("Failed to fetch message summary info (FetchSequence)");
  const std::unordered_map<uint32_t, size_t> bySequence = sequenceIndex(summaries);
  auto bundle = makeRef<ClsEmailBundle>();
  std::vector<uint32_t> failed;
  std::vector<uint32_t> fetched;
  complete = true;
  for (uint64_t n = start; n <= end; ++n) {
    const uint32_t id = static_cast<uint32_t>(n);
    if (n > last || !m_engine.isConnected(log) || sp.isAborted(log)) {
      // Every number that was not fetched is reported, also those after a lost connection or past the last
      // message, up to a bound.
      if (n <= last) complete = false;
      if (end - n >= kMaxUnfetchedListed) {
        log.logError("The fetch ended early; the numbers from " + std::to_string(id) + " on are not listed.");
        break;
      }
      failed.push_back(id);
      continue;
    }
    ImapMsgSummary none;
    const auto at = bySequence.find(id);
    ImapMsgSummary* summary = at != bySequence.end() ? &summaries[at->second] : &none;
    Fetched message;
    // A message that came but cannot be made into an e-mail was not fetched either.
    Ref<ClsEmail> email;
    if (fetchComplete(id, false, summary, message, sp, log)) {
      email = emailFromFetched(message, id, false, summary, log);
      if (!email) {
        log.logError(notLoaded(id, false));
        complete = false;
      }
    } else {
      // A message of the mailbox that was not read: the bundle is short of it.
      complete = false;
    }
    if (email) {
      bundle->injectEmail(std::move(email));
      fetched.push_back(id);
    } else {
      failed.push_back(id);
    }
  }
  if (failedSet) failedSet->setIds(std::move(failed), false);
  if (fetchedSet) fetchedSet->setIds(fetched, false);
  if (fetched.empty()) return log.fail("No message of the range was fetched.");
  log.logDataLong("SuccessCount", static_cast<int64_t>(fetched.size()));
  return bundle;
}

Partial<Ref<ClsEmailBundle>> ClsImap::FetchSequence(uint32_t start, int count, ProgressEvent* events) {
  MethodFrame call{*this, "FetchSequence", events};
  bool complete = false;
  Ref<ClsEmailBundle> bundle = fetchSequenceToBundle(call, start, count, complete, nullptr, nullptr);
  if (bundle && !complete) call.log().logError("Not every message of the range was fetched.");
  const bool ok = bundle && complete;
  return {std::move(bundle), call.finish(ok)};
}

Partial<Ref<ClsEmailBundle>> ClsImap::FetchChunk(uint32_t start, int count, ClsMessageSet& failed,
                                                 ClsMessageSet& fetched, ProgressEvent* events) {
  MethodFrame call{*this, "FetchChunk", events};
  bool complete = false;
  Ref<ClsEmailBundle> bundle = fetchSequenceToBundle(call, start, count, complete, &failed, &fetched);
  if (bundle && !complete) call.log().logError("Not every message of the range was fetched.");
  const bool ok = bundle && complete;
  return {std::move(bundle), call.finish(ok)};
}

Partial<Ref<ClsStringArray>> ClsImap::FetchSequenceAsMime(uint32_t start, uint32_t count,
                                                          ProgressEvent* events) {
  MethodFrame call{*this, "FetchSequenceAsMime", events};
  const CallNumbering numbering{*this};
  LogBase& log = call.log();
  if (!checkSelected(log)) return {nullptr, call.fail()};
  if (start == 0) return {nullptr, call.fail(kInvalidSequence)};
  if (count == 0) return {nullptr, call.fail("Invalid count")};
  const uint32_t last = sequenceLimit(start, static_cast<int>(std::min<uint32_t>(count, INT32_MAX)));
  SocketParams sp{call.monitor()};
  const std::string range = std::to_string(start) + ":" + std::to_string(last);
  if (!sizeForProgress(call, range, false, sp)) return {nullptr, call.fail()};
  std::vector<ImapMsgSummary> summaries;
  if (!m_autoDownloadAttachments && !fetchSummaries(range, false, "(UID BODYSTRUCTURE)", summaries, sp, log))
    return {nullptr, call.fail("Failed to fetch message summary info (FetchSequenceAsMime)")};
  const std::unordered_map<uint32_t, size_t> bySequence = sequenceIndex(summaries);
  auto result = makeRef<ClsStringArray>();
  for (uint64_t n = start; n <= last; ++n) {
    ImapMsgSummary none;
    const auto at = bySequence.find(static_cast<uint32_t>(n));
    ImapMsgSummary* summary = at != bySequence.end() ? &summaries[at->second] : &none;
    Fetched fetched;
    // The strings stop at the first message that fails, comes back empty or is no text, so that the string
    // at each index is the message at that distance from the start.
    if (!fetchComplete(static_cast<uint32_t>(n), false, summary, fetched, sp, log) || fetched.mime.empty())
      break;
    if (!appendFetchedMime(*result, std::move(fetched.mime), static_cast<uint32_t>(n), false, log)) break;
  }
  if (result->strings().size() == 0) return {nullptr, call.fail()};
  log.logDataLong("SuccessCount", static_cast<int64_t>(result->strings().size()));
  // Strings that stop before the last message are handed back, but the call did not do all it was asked.
  const bool complete = result->strings().size() == static_cast<size_t>(last - start) + 1;
  if (!complete) log.logError("Not every message of the range was fetched.");
  return {result, call.finish(complete)};
}

void ClsImap::processHeaders(ClsEmailBundle& bundle, std::vector<ImapMsgSummary>& summaries, LogBase& log) {
  LogContextExitor context{log, "processHeaders"};
  log.logDataLong("numHeadersFetched", static_cast<int64_t>(summaries.size()));
  for (ImapMsgSummary& summary : summaries) {
    if (log.isVerbose()) summary.logParts(log);
    // The parts are not needed past here, and go before the message's text is made.
    std::vector<ImapMsgPart>{}.swap(summary.parts);
    bundle.addMime(headerWithPseudoFields(summary));
    // Each summary goes once its message is made, so that the summaries and the messages are not all held
    // at once.
    summary = {};
  }
}

Partial<Ref<ClsEmailBundle>> ClsImap::FetchHeaders(ClsMessageSet& set, ProgressEvent* events) {
  MethodFrame call{*this, "FetchHeaders", events};
  const CallNumbering numbering{*this};
  LogBase& log = call.log();
  if (!checkSelected(log)) return {nullptr, call.fail()};
  auto bundle = makeRef<ClsEmailBundle>();
  const std::vector<uint32_t> ids = set.ids();
  const bool uids = set.get_HasUids();
  log.logDataLong("messageCount", static_cast<int64_t>(ids.size()));
  log.logData("fetchMethod", uids ? "Fetching headers by UID" : "Fetching headers by sequence numbers");
  call.monitor()->progressReset(static_cast<int64_t>(ids.size()) * 2830 + 2000);
  SocketParams sp{call.monitor()};
  std::vector<ImapMsgSummary> summaries;
  bool complete = true;
  for (size_t i = 0; i < ids.size(); i += kHeaderPiece) {
    const std::span<const uint32_t> piece{ids.data() + i, std::min(kHeaderPiece, ids.size() - i)};
    bool ok = false;
    const bool fetched = fetchSummaries(compactIdText(piece), uids, kHeaderItems, summaries, sp, log, &ok);
    if (!fetched || !ok) {
      // What was fetched is still handed back, but the method did not do all that it was asked.
      log.logError("Failed to fetch multiple summaries");
      complete = false;
      break;
    }
  }
  keepAsked(summaries, uids, [&](uint32_t id) { return set.ContainsId(id); });
  // Every sequence number of the set names a message of the mailbox, which the server must describe; a UID
  // that is gone (passed over, or sent without its header) is only left out.
  if (complete && !uids && summaries.size() < std::unordered_set<uint32_t>(ids.begin(), ids.end()).size()) {
    log.logError("The server sent the headers of fewer messages than the set holds.");
    complete = false;
  }
  processHeaders(*bundle, summaries, log);
  return {bundle, call.finish(complete)};
}

Partial<Ref<ClsEmailBundle>> ClsImap::FetchSequenceHeaders(uint32_t start, int count, ProgressEvent* events) {
  MethodFrame call{*this, "FetchSequenceHeaders", events};
  const CallNumbering numbering{*this};
  LogBase& log = call.log();
  if (!checkSelected(log)) return {nullptr, call.fail()};
  if (start == 0) return {nullptr, call.fail(kInvalidSequence)};
  if (count < 1) {
    log.logDataLong("fetchCount", count);
    return {nullptr, call.fail("Invalid fetchCount")};
  }
  // A range past the last message is cut there: servers refuse numbers that do not exist.
  const uint32_t last = sequenceLimit(start, count);
  call.monitor()->progressReset(static_cast<int64_t>(last - start + 1) * 2830 + 2000);
  SocketParams sp{call.monitor()};
  std::vector<ImapMsgSummary> summaries;
  // The range is asked for in pieces of as many messages as FetchHeaders asks for, so that the answer to each
  // stays well within what one answer may hold, however long the range; a piece refused ends it.
  bool ok = true;
  bool fetched = true;
  for (uint64_t from = start; fetched && ok && from <= last; from += kHeaderPiece) {
    const uint64_t to = std::min<uint64_t>(last, from + kHeaderPiece - 1);
    fetched = fetchSummaries(std::to_string(from) + ":" + std::to_string(to), false, kHeaderItems, summaries,
                             sp, log, &ok);
  }
  keepAsked(summaries, false, [&](uint32_t id) { return id >= start && id <= last; });
  if (!fetched || (summaries.empty() && !ok)) {
    return {nullptr, call.fail("Failed to fetch sequence range of summaries")};
  }
  auto bundle = makeRef<ClsEmailBundle>();
  const size_t asked = static_cast<size_t>(last - start) + 1;
  const size_t came = summaries.size();
  processHeaders(*bundle, summaries, log);
  // Headers that came with a refusal, or without every message of the range, are handed back, but the
  // method did not do all it was asked.
  if (!ok) log.logError("The server refused part of the range: " + m_lastResponse);
  if (ok && came < asked) log.logError("The server sent the headers of fewer messages than the range holds.");
  return {bundle, call.finish(ok && came == asked)};
}

std::optional<XString> ClsImap::FetchFlags(uint32_t id, bool bUid, ProgressEvent* events) {
  MethodFrame call{*this, "FetchFlags", events};
  logAskedFor(call.log(), id, bUid);
  if (!checkSelected(call.log())) return call.fail();
  if (!bUid && id == 0) return call.fail(kInvalidSequence);
  SocketParams sp{call.monitor()};
  std::optional<std::string> words;
  const auto each = [&](const FetchItems& fetched, size_t) {
    if (words || !matches(fetched, id, bUid)) return true;
    const std::optional<ImapValue> flags = fetched.find("FLAGS");
    if (!flags) return true;
    words = flagWords(*flags);
    return words.has_value();
  };
  if (!fetchResponses(std::to_string(id), bUid, "(UID FLAGS)", each, sp, call.log())) return call.fail();
  if (words) {
    ImapFlags joined;
    joined.setFromText(*words);
    return call.finish(std::optional<XString>{XString{joined.joined()}});
  }
  return call.fail("The server sent no flags for that message.");
}

bool ClsImap::RefetchMailFlags(ClsEmail& email, ProgressEvent* events) {
  MethodFrame call{*this, "RefetchMailFlags", events};
  LogBase& log = call.log();
  Email2* model = email.model();
  if (!model) return call.fail("The email object is empty.");
  const std::optional<MailIdentity> identity = addressOf(*model, log);
  if (!identity) return call.fail();
  if (!checkSelected(log)) return call.fail();
  SocketParams sp{call.monitor()};
  std::optional<std::string> words;
  const auto each = [&](const FetchItems& fetched, size_t) {
    if (words || !matches(fetched, identity->id, identity->isUid)) return true;
    const std::optional<ImapValue> flags = fetched.find("FLAGS");
    if (!flags) return true;
    words = flagWords(*flags);
    return words.has_value();
  };
  if (!fetchResponses(std::to_string(identity->id), identity->isUid, "(UID FLAGS)", each, sp, log))
    return call.fail();
  if (words) {
    ImapFlags joined;
    joined.setFromText(*words);
    setFlagFields(*model, joined, log);
    return call.finish(true);
  }
  return call.fail("The server sent no flags for that message.");
}

}  // namespace quorvan
