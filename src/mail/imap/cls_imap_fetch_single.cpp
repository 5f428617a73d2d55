// Fetching one message whole: as an e-mail with the fields of what the server said, as MIME or as bytes.
#include "basics/cls_bin_data.h"
#include "core/ascii.h"
#include "core/log_base.h"
#include "mail/imap/cls_imap.h"
#include "mail/imap/imap_internal.h"
#include "mail/imap/imap_pseudo_fields.h"
#include "mail/imap/imap_summary.h"
#include "mime/cls_email.h"
#include "mime/email2.h"
#include "mime/mime_header.h"
#include "runtime/method_frame.h"

namespace quorvan {

using imap_internal::kInvalidSequence;
using imap_internal::logAskedFor;
using imap_internal::matches;

namespace imap_internal {

void logAskedFor(LogBase& log, uint32_t id, bool bUid) {
  log.logDataLong("msgId", id);
  log.logDataBool("bUid", bUid);
}

}  // namespace imap_internal

namespace {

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

}  // namespace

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

}  // namespace quorvan
