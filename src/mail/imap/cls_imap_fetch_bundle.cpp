// Fetching bundles and sequences of messages, whole or as their headers.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "basics/cls_string_array.h"
#include "core/log_base.h"
#include "mail/imap/cls_imap.h"
#include "mail/imap/cls_message_set.h"
#include "mail/imap/imap_internal.h"
#include "mail/imap/imap_pseudo_fields.h"
#include "mail/imap/imap_summary.h"
#include "mime/cls_email.h"
#include "mime/cls_email_bundle.h"
#include "runtime/method_frame.h"

namespace quorvan {

using imap_internal::appendFetchedMime;
using imap_internal::kHeaderItems;
using imap_internal::kInvalidSequence;
using imap_internal::messageNamed;

namespace {

// FetchHeaders asks for at most this many messages in one command.
constexpr size_t kHeaderPiece = 1000;
// The most numbers that FetchChunk lists as not fetched after the connection is lost.
constexpr uint64_t kMaxUnfetchedListed = 1'000'000;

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

}  // namespace quorvan
