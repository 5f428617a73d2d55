// Reading the answers of FETCH commands: responses named as the caller knew them, summaries and sizes.
#include <unordered_set>

#include "core/ascii.h"
#include "core/log_base.h"
#include "mail/imap/cls_imap.h"
#include "mail/imap/imap_internal.h"
#include "mail/imap/imap_summary.h"
#include "mime/mime_message.h"
#include "runtime/method_frame.h"

namespace quorvan {

using imap_internal::kInvalidSequence;
using imap_internal::matches;
using imap_internal::messageNamed;

namespace imap_internal {

std::string messageNamed(uint32_t id, bool bUid) {
  return std::string{bUid ? "Message UID " : "Message "} + std::to_string(id);
}

bool matches(const FetchItems& items, uint32_t id, bool bUid) {
  return bUid ? items.uid() == id : items.sequence == id;
}

}  // namespace imap_internal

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

}  // namespace quorvan
