#include "basics/cls_bin_data.h"
#include "basics/cls_string_array.h"
#include "core/ascii.h"
#include "core/log_base.h"
#include "mail/smtppop/cls_mailman.h"
#include "mail/smtppop/pop3_reply.h"
#include "mime/cls_email.h"
#include "mime/cls_email_bundle.h"
#include "mime/email2.h"
#include "mime/expression.h"
#include "platform/clock.h"
#include "runtime/method_frame.h"

namespace quorvan {

namespace {

constexpr std::string_view kNoSession = "Must have a POP3 session already established.";
constexpr std::string_view kNoTransaction = "Failed to ensure transaction state.";
constexpr std::string_view kMarksLost =
    "The connection was lost while deletions were marked in the session; the server did not commit them.";

std::vector<std::string> listOf(const ClsStringArray& array) {
  return {array.strings().begin(), array.strings().end()};
}

// The newest `maxCount` messages, or all.
std::vector<int> newest(std::vector<int> msgnums, int maxCount, LogBase& log) {
  if (maxCount > 0 && static_cast<size_t>(maxCount) < msgnums.size()) {
    log.logInfo("Downloading last N messages according to MaxCount");
    log.logDataLong("maxCount", maxCount);
    msgnums.erase(msgnums.begin(), msgnums.end() - maxCount);
  }
  return msgnums;
}

// Whatever way a loop ends, no pipelined answer is left for the next command to take.
struct RetrievalPlan {
  RetrievalPlan(Pop3& pop3, std::vector<int> msgnums, SocketParams& sp, LogBase& log)
      : pop3{pop3}, sp{sp}, log{log} {
    pop3.planRetrieval(std::move(msgnums), sp, log);
  }
  ~RetrievalPlan() { pop3.endPlan(sp, log); }
  Pop3& pop3;
  SocketParams& sp;
  LogBase& log;
};

}  // namespace

std::vector<int> ClsMailMan::msgnumsOf(const std::vector<std::string>& uidls) const {
  std::vector<int> msgnums;
  for (const std::string& uidl : uidls) {
    if (const int msgnum = m_pop3.lookupMsgnumByUidl(uidl); msgnum > 0) msgnums.push_back(msgnum);
  }
  return msgnums;
}

bool ClsMailMan::passesFilter(ClsEmail& email, LogBase& log) {
  if (m_filter.empty() || !email.model()) return true;
  _qvExpression expression{m_filter};
  return expression.evaluate(*email.model(), log);
}

std::optional<std::vector<int>> ClsMailMan::messagesToWalk(SocketParams& sp, LogBase& log) {
  if (m_pop3.needListSizes() && !m_pop3.listAll(sp, log)) return std::nullopt;
  return m_pop3.listedMessages();
}

// The messages into a bundle, in their order. A message that the server did not send is fetched once more on
// a new connection; when that fails too, or the message came and does not load, the loop ends and the bundle
// holds what came before it. A new connection drops the deletions that the session has marked, so while any
// are pending the loop ends there instead, and keeps the session.
ClsMailMan::RangeResult ClsMailMan::fetchFullEmails(const std::vector<int>& msgnums, bool withDelete,
                                                    SocketParams& sp, LogBase& log) {
  LogContextExitor context{log, "fetchFullEmails"};
  RangeResult result;
  ProgressMonitor* monitor = sp.progressMonitor;
  int64_t total = m_pop3.sumMessageSizes(msgnums, m_sizeLimit);
  if (withDelete) total += 20 * static_cast<int64_t>(msgnums.size()) + (m_immediateDelete ? 20 : 0);
  if (m_pop3.needUidls()) total += 20;
  if (monitor) {
    monitor->progressReset(total);
    monitor->setHoldBackFinal(true);
  }
  if (m_pop3.needUidls()) {
    bool refused = false;
    if (!m_pop3.pop3_getAllUidls(refused, sp, log)) {
      if (!refused) return result;
      log.logInfo("UIDL is not supported, continuing onward...");
    }
  }
  result.bundle = makeRef<ClsEmailBundle>();
  const auto skipped = [&](int msgnum) {
    return m_sizeLimit != 0 && m_pop3.getMsgSize(msgnum) > m_sizeLimit;
  };
  std::vector<int> planned;
  for (const int msgnum : msgnums) {
    if (!withDelete && !skipped(msgnum)) planned.push_back(msgnum);
  }
  const uint32_t dropsBefore = m_pop3.marksDropped();
  const RetrievalPlan plan{m_pop3, std::move(planned), sp, log};
  for (const int msgnum : msgnums) {
    if (skipped(msgnum)) {
      log.logDataLong("aboveSizeLimit", msgnum);
      continue;
    }
    Ref<ClsEmail> email = m_pop3.fetchSingleFull(msgnum, m_autoUnwrapSecurity, certs(), sp, log);
    // A message that came whole and does not load is not fetched again: a new connection would give the
    // same message, and would drop the deletions marked on this one.
    if (!email && !m_pop3.lastMessageRefused() && !sp.aborted && !(monitor && monitor->isAborted(log))) {
      if (m_pop3.isConnected(log) && !reconnectKeepsMarks(log)) {
        log.logDataLong("msgNum", msgnum);
        result.stoppedEarly = true;
        return result;
      }
      if (m_pop3.marksDropped() != dropsBefore) {
        log.logError(kMarksLost);
        result.stoppedEarly = true;
        return result;
      }
      log.logInfo("Reconnecting to fetch the message once more...");
      m_pop3.closePopConnection(log);
      autoFixPop3Settings(log);
      const bool again = m_pop3.ensureTransactionState(*this, sp, log);
      setConnectFailReason(sp.connectFailReason);
      if (again && m_pop3.needListSizes()) (void)m_pop3.listAll(sp, log);
      if (again) email = m_pop3.fetchSingleFull(msgnum, m_autoUnwrapSecurity, certs(), sp, log);
    }
    if (!email) {
      result.stoppedEarly = true;
      return result;
    }
    // Only a message that the caller receives is deleted.
    if (!passesFilter(*email, log)) continue;
    result.bundle->injectEmail(email);
    if (withDelete && !m_pop3.markForDelete(msgnum, sp, log)) {
      result.stoppedEarly = true;
      return result;
    }
  }
  if (withDelete && !commitIfImmediate(sp, log)) result.stoppedEarly = true;
  if (monitor) monitor->consumeRemaining();
  return result;
}

ClsMailMan::RangeResult ClsMailMan::fetchHeaders(int numBodyLines, const std::vector<int>& msgnums,
                                                 SocketParams& sp, LogBase& log) {
  LogContextExitor context{log, "fetchHeaders"};
  RangeResult result;
  if (ProgressMonitor* monitor = sp.progressMonitor)
    monitor->progressReset(20 * static_cast<int64_t>(msgnums.size()) + 40);
  bool refused = false;
  if (m_pop3.needUidls() && !m_pop3.pop3_getAllUidls(refused, sp, log) && !refused) return result;
  if (m_filter.empty()) {
    log.logInfo("No filter applied.");
  } else {
    log.logData("filter", m_filter);
  }
  result.bundle = makeRef<ClsEmailBundle>();
  for (const int msgnum : msgnums) {
    Ref<ClsEmail> email = m_pop3.fetchSingleHeader(numBodyLines, msgnum, sp, log);
    if (!email) {
      result.stoppedEarly = true;
      return result;
    }
    if (passesFilter(*email, log)) result.bundle->injectEmail(email);
    if (sp.progressMonitor && sp.progressMonitor->consumeProgress(20, log)) {
      result.stoppedEarly = true;
      return result;
    }
  }
  if (sp.progressMonitor) sp.progressMonitor->consumeRemaining();
  return result;
}

// ---- full e-mails

Ref<ClsEmail> ClsMailMan::FetchByMsgnum(int msgnum, ProgressEvent* events) {
  MethodFrame call{*this, "FetchByMsgnum", events};
  LogBase& log = call.log();
  log.clearLastJsonData();
  if (!m_pop3.isAuthenticated()) return call.fail(kNoSession);
  log.logDataLong("msgnum", msgnum);
  SocketParams sp{call.monitor()};
  const int64_t size = m_pop3.getMsgSizeFetch(msgnum, sp, log);
  if (size < 0) return call.fail("Failed to get message size..");
  call.monitor()->progressReset(size == 0 ? 200 : size);
  return call.finish(m_pop3.fetchSingleFull(msgnum, m_autoUnwrapSecurity, certs(), sp, log));
}

bool ClsMailMan::reconnectKeepsMarks(LogBase& log) {
  if (!m_pop3.hasMarkedForDelete()) return true;
  log.logError(
      "A new connection would drop the deletions marked in this session; the session is kept as it is.");
  return false;
}

// A lost connection drops the deletions marked in the session, and a new one would not know of them: the call
// that meets the loss fails, whatever it fetches after.
Ref<ClsEmail> ClsMailMan::fetchEmailByUidl(std::string_view uidl, SocketParams& sp, LogBase& log) {
  log.logData("uidl", uidl);
  const uint32_t dropsBefore = m_pop3.marksDropped();
  for (int pass = 1; pass <= 2; ++pass) {
    if (m_pop3.marksDropped() != dropsBefore) return log.fail(kMarksLost);
    autoFixPop3Settings(log);
    const bool ready = m_pop3.ensureTransactionState(*this, sp, log);
    setConnectFailReason(sp.connectFailReason);
    if (!ready) return log.fail(kNoTransaction);
    if (m_pop3.marksDropped() != dropsBefore) return log.fail(kMarksLost);
    bool fetched = false;
    int msgnum = m_pop3.lookupMsgnumByUidl(uidl);
    if (msgnum < 1) msgnum = m_pop3.msgnumByUidl(uidl, fetched, sp, log);
    if (msgnum < 1) {
      if (pass == 2 || m_pop3.uidlRefused()) return log.fail("Failed to get message number by UIDL");
      if (!reconnectKeepsMarks(log)) return log.fail("Failed to get message number by UIDL");
      m_pop3.closePopConnection(log);
      continue;
    }
    const int64_t size = m_pop3.getMsgSizeFetch(msgnum, sp, log);
    if (size < 0) {
      log.logDataLong("msgNum", msgnum);
      if (pass == 2 || !reconnectKeepsMarks(log)) return log.fail("Failed to get message size.");
      m_pop3.closePopConnection(log);
      continue;
    }
    if (sp.progressMonitor) sp.progressMonitor->progressReset(size == 0 ? 200 : size);
    Ref<ClsEmail> email = m_pop3.fetchSingleFull(msgnum, m_autoUnwrapSecurity, certs(), sp, log);
    if (m_pop3.marksDropped() != dropsBefore) return log.fail(kMarksLost);
    return email;
  }
  return nullptr;
}

Ref<ClsEmail> ClsMailMan::FetchEmail(const XString& uidl, ProgressEvent* events) {
  MethodFrame call{*this, "FetchEmail", events};
  call.log().clearLastJsonData();
  SocketParams sp{call.monitor()};
  return call.finish(fetchEmailByUidl(trimmed(uidl.getUtf8()), sp, call.log()));
}

Ref<ClsEmail> ClsMailMan::GetFullEmail(ClsEmail& email, ProgressEvent* events) {
  MethodFrame call{*this, "GetFullEmail", events};
  call.log().clearLastJsonData();
  call.log().logData("popHostname", m_pop3.getHostname());
  const std::string uidl{trimmed(email.get_Uidl().getUtf8())};
  if (uidl.empty()) return call.fail("No X-UIDL header found");
  SocketParams sp{call.monitor()};
  return call.finish(fetchEmailByUidl(uidl, sp, call.log()));
}

Partial<Ref<ClsEmailBundle>> ClsMailMan::FetchMultiple(ClsStringArray& uidls, ProgressEvent* events) {
  MethodFrame call{*this, "FetchMultiple", events};
  LogBase& log = call.log();
  log.clearLastJsonData();
  SocketParams sp{call.monitor()};
  if (!popPrologue(sp, log, kNoTransaction) || m_pop3.getMailboxCount(sp, log) < 0)
    return call.finish(Partial<Ref<ClsEmailBundle>>{});
  LogContextExitor context{log, "fetchFullEmailsByUidl"};
  const std::vector<std::string> list = listOf(uidls);
  log.logDataLong("NumEmailsToFetch", static_cast<int64_t>(list.size()));
  if (m_pop3.needListSizes()) {
    log.logInfo("Downloading message numbers and sizes...");
    if (!m_pop3.listAll(sp, log)) return call.finish(Partial<Ref<ClsEmailBundle>>{});
  }
  bool refused = false;
  if (m_pop3.needUidls()) {
    log.logInfo("Checking UIDLs...");
    if (!m_pop3.pop3_getAllUidls(refused, sp, log)) return call.finish(Partial<Ref<ClsEmailBundle>>{});
  }
  if (m_pop3.uidlRefused()) return call.finish(Partial<Ref<ClsEmailBundle>>{});
  int64_t total = 0;
  for (const std::string& uidl : list) {
    const int msgnum = m_pop3.lookupMsgnumByUidl(uidl);
    if (msgnum < 1) {
      log.logData("MissingUidl", uidl);
      continue;
    }
    total += 300 + std::max<int64_t>(m_pop3.getMsgSize(msgnum), 0);
  }
  log.logDataLong("SumOfMessageSizes", total);
  call.monitor()->progressReset(total);
  call.monitor()->setHoldBackFinal(true);
  Partial<Ref<ClsEmailBundle>> result{makeRef<ClsEmailBundle>(), true};
  const RetrievalPlan plan{m_pop3, msgnumsOf(list), sp, log};
  for (const std::string& uidl : list) {
    const int msgnum = m_pop3.lookupMsgnumByUidl(uidl);
    if (msgnum < 1) {
      log.logData("UidlNotFound", uidl);
      result.succeeded = false;
      continue;
    }
    Ref<ClsEmail> email = m_pop3.fetchSingleFull(msgnum, m_autoUnwrapSecurity, certs(), sp, log);
    if (!email) {
      result.succeeded = false;
      return call.finish(std::move(result));
    }
    result.value->injectEmail(email);
  }
  call.monitor()->consumeRemaining();
  return call.finish(std::move(result));
}

Partial<Ref<ClsEmailBundle>> ClsMailMan::CopyMail(ProgressEvent* events) {
  MethodFrame call{*this, "CopyMail", events};
  LogBase& log = call.log();
  log.clearLastJsonData();
  log.logData("popHostname", m_pop3.getHostname());
  SocketParams sp{call.monitor()};
  if (!popPrologue(sp, log, kNoTransaction)) return call.finish(Partial<Ref<ClsEmailBundle>>{});
  const int64_t count = m_pop3.getMailboxCount(sp, log);
  if (count < 0) return call.finish(Partial<Ref<ClsEmailBundle>>{});
  if (count == 0) return call.finish(Partial<Ref<ClsEmailBundle>>{makeRef<ClsEmailBundle>(), true});
  const std::optional<std::vector<int>> listed = messagesToWalk(sp, log);
  if (!listed) return call.finish(Partial<Ref<ClsEmailBundle>>{});
  RangeResult range = fetchFullEmails(newest(*listed, m_maxCount, log), false, sp, log);
  const bool ok = range.bundle && !range.stoppedEarly;
  return call.finish(Partial<Ref<ClsEmailBundle>>{std::move(range.bundle), ok});
}

// What was fetched is returned even when a later message stopped the loop, as CopyMail returns it: the
// bundle is cut short, so the call has failed. Only what it returns was marked for deletion.
Partial<Ref<ClsEmailBundle>> ClsMailMan::TransferMail(ProgressEvent* events) {
  MethodFrame call{*this, "TransferMail", events};
  LogBase& log = call.log();
  log.clearLastJsonData();
  SocketParams sp{call.monitor()};
  if (!popPrologue(sp, log, kNoTransaction)) return call.finish(Partial<Ref<ClsEmailBundle>>{});
  const int64_t count = m_pop3.getMailboxCount(sp, log);
  if (count < 0) return call.finish(Partial<Ref<ClsEmailBundle>>{});
  if (count == 0) return call.finish(Partial<Ref<ClsEmailBundle>>{makeRef<ClsEmailBundle>(), true});
  const std::optional<std::vector<int>> listed = messagesToWalk(sp, log);
  if (!listed) return call.finish(Partial<Ref<ClsEmailBundle>>{});
  RangeResult range = fetchFullEmails(newest(*listed, m_maxCount, log), true, sp, log);
  const bool ok = range.bundle && !range.stoppedEarly;
  return call.finish(Partial<Ref<ClsEmailBundle>>{std::move(range.bundle), ok});
}

// ---- headers

Partial<Ref<ClsEmailBundle>> ClsMailMan::GetAllHeaders(int numBodyLines, ProgressEvent* events) {
  MethodFrame call{*this, "GetAllHeaders", events};
  LogBase& log = call.log();
  log.clearLastJsonData();
  log.logDataLong("numBodyLines", numBodyLines);
  SocketParams sp{call.monitor()};
  uint64_t start = platform::monotonicMs();
  if (!popPrologue(sp, log, kNoTransaction)) return call.finish(Partial<Ref<ClsEmailBundle>>{});
  log.logDataLong("ensureTransactionState", static_cast<int64_t>(platform::monotonicMs() - start));
  start = platform::monotonicMs();
  int64_t count = m_pop3.getMailboxCount(sp, log);
  if (count < 0) return call.finish(Partial<Ref<ClsEmailBundle>>{});
  log.logDataLong("getNumMessages", static_cast<int64_t>(platform::monotonicMs() - start));
  log.logDataLong("numMessagesOnPopServer", count);
  log.logDataLong("maxCountProperty", m_maxCount);
  if (count == 0) return call.finish(Partial<Ref<ClsEmailBundle>>{makeRef<ClsEmailBundle>(), true});
  std::optional<std::vector<int>> listed = messagesToWalk(sp, log);
  if (!listed) return call.finish(Partial<Ref<ClsEmailBundle>>{});
  if (m_maxCount > 0 && listed->size() > static_cast<size_t>(m_maxCount)) listed->resize(m_maxCount);
  start = platform::monotonicMs();
  RangeResult range = fetchHeaders(numBodyLines, *listed, sp, log);
  log.logDataLong("fetchHeaders", static_cast<int64_t>(platform::monotonicMs() - start));
  const bool ok = range.bundle && !range.stoppedEarly;
  return call.finish(Partial<Ref<ClsEmailBundle>>{std::move(range.bundle), ok});
}

Partial<Ref<ClsEmailBundle>> ClsMailMan::GetHeaders(int numBodyLines, int fromIndex, int toIndex,
                                                    ProgressEvent* events) {
  MethodFrame call{*this, "GetHeaders", events};
  LogBase& log = call.log();
  log.clearLastJsonData();
  log.logData("popHostname", m_pop3.getHostname());
  SocketParams sp{call.monitor()};
  if (!popPrologue(sp, log, kNoTransaction)) return call.finish(Partial<Ref<ClsEmailBundle>>{});
  const int64_t count = m_pop3.getMailboxCount(sp, log);
  if (count < 0) return call.finish(Partial<Ref<ClsEmailBundle>>{});
  if (count < 1) return call.finish(Partial<Ref<ClsEmailBundle>>{makeRef<ClsEmailBundle>(), true});
  const std::optional<std::vector<int>> listed = messagesToWalk(sp, log);
  if (!listed) return call.finish(Partial<Ref<ClsEmailBundle>>{});
  if (listed->empty()) return call.finish(Partial<Ref<ClsEmailBundle>>{makeRef<ClsEmailBundle>(), true});
  // The indexes count the session's messages, as the listing gives them.
  const int highest = static_cast<int>(listed->size()) - 1;
  const int first = std::clamp(fromIndex, 0, highest);
  const int last = std::max(std::clamp(toIndex, 0, highest), first);
  RangeResult range =
      fetchHeaders(numBodyLines, {listed->begin() + first, listed->begin() + last + 1}, sp, log);
  const bool ok = range.bundle && !range.stoppedEarly;
  return call.finish(Partial<Ref<ClsEmailBundle>>{std::move(range.bundle), ok});
}

Ref<ClsEmail> ClsMailMan::FetchSingleHeader(int numBodyLines, int msgnum, ProgressEvent* events) {
  MethodFrame call{*this, "FetchSingleHeader", events};
  LogBase& log = call.log();
  log.clearLastJsonData();
  log.logDataLong("msgNum", msgnum);
  SocketParams sp{call.monitor()};
  if (!popPrologue(sp, log, {})) return call.fail();
  if (m_pop3.getMsgSize(msgnum) < 0 && !m_pop3.listOne(msgnum, sp, log)) return call.fail();
  if (!m_pop3.getUidlByMsgnum(msgnum) && !m_pop3.uidlOne(msgnum, sp, log)) return call.fail();
  return call.finish(m_pop3.fetchSingleHeader(numBodyLines, msgnum, sp, log));
}

Ref<ClsEmail> ClsMailMan::FetchSingleHeaderByUidl(int numBodyLines, const XString& uidl,
                                                  ProgressEvent* events) {
  MethodFrame call{*this, "FetchSingleHeaderByUidl", events};
  LogBase& log = call.log();
  log.clearLastJsonData();
  log.logData("uidl", uidl.getUtf8());
  SocketParams sp{call.monitor()};
  if (!popPrologue(sp, log, kNoTransaction)) return call.fail();
  bool fetched = false;
  int msgnum = m_pop3.lookupMsgnumByUidl(uidl.getUtf8());
  if (msgnum < 1) msgnum = m_pop3.msgnumByUidl(uidl.getUtf8(), fetched, sp, log);
  if (msgnum < 1) return call.fail("Failed to get message number by UIDL");
  if (m_pop3.getMsgSize(msgnum) < 0 && !m_pop3.listOne(msgnum, sp, log)) return call.fail();
  return call.finish(m_pop3.fetchSingleHeader(numBodyLines, msgnum, sp, log));
}

Partial<Ref<ClsEmailBundle>> ClsMailMan::FetchMultipleHeaders(ClsStringArray& uidls, int numBodyLines,
                                                              ProgressEvent* events) {
  MethodFrame call{*this, "FetchMultipleHeaders", events};
  LogBase& log = call.log();
  log.clearLastJsonData();
  SocketParams sp{call.monitor()};
  if (!popPrologue(sp, log, kNoTransaction) || m_pop3.getMailboxCount(sp, log) < 0)
    return call.finish(Partial<Ref<ClsEmailBundle>>{});
  LogContextExitor context{log, "fetchHeadersByUidl"};
  const std::vector<std::string> list = listOf(uidls);
  call.monitor()->progressReset(20 * static_cast<int64_t>(list.size()) + 40);
  if (m_pop3.needListSizes() && !m_pop3.listAll(sp, log)) return call.finish(Partial<Ref<ClsEmailBundle>>{});
  bool refused = false;
  if (m_pop3.needUidls() && !m_pop3.pop3_getAllUidls(refused, sp, log))
    return call.finish(Partial<Ref<ClsEmailBundle>>{});
  if (m_pop3.uidlRefused()) return call.finish(Partial<Ref<ClsEmailBundle>>{});
  Partial<Ref<ClsEmailBundle>> result{makeRef<ClsEmailBundle>(), true};
  for (const std::string& uidl : list) {
    const int msgnum = m_pop3.lookupMsgnumByUidl(uidl);
    if (msgnum < 1) {
      log.logData("UidlNotFound", uidl);
      result.succeeded = false;
      if (call.monitor()->consumeProgress(20, log)) break;
      continue;
    }
    Ref<ClsEmail> email = m_pop3.fetchSingleHeader(numBodyLines, msgnum, sp, log);
    if (!email) {
      result.succeeded = false;
      break;
    }
    result.value->injectEmail(email);
    if (call.monitor()->consumeProgress(20, log)) {
      result.succeeded = false;
      break;
    }
  }
  return call.finish(std::move(result));
}

// ---- raw MIME

bool ClsMailMan::fetchMimeByUidl(std::string_view uidl, std::string& mime, SocketParams& sp, LogBase& log) {
  mime.clear();
  log.logData("uidl", uidl);
  if (!popPrologue(sp, log, kNoTransaction)) return false;
  bool fetched = false;
  int msgnum = m_pop3.lookupMsgnumByUidl(uidl);
  if (msgnum < 1) msgnum = m_pop3.msgnumByUidl(uidl, fetched, sp, log);
  if (msgnum < 1) return log.fail("Failed to get message number by UIDL");
  const int64_t size = m_pop3.getMsgSizeFetch(msgnum, sp, log);
  if (size < 0) return log.fail("Failed to lookup message size (1)", "msgNum", msgnum);
  if (sp.progressMonitor) sp.progressMonitor->progressReset(size == 0 ? 200 : size);
  return m_pop3.fetchSingleMime(msgnum, mime, sp, log);
}

Partial<DataBuffer> ClsMailMan::FetchMime(const XString& uidl, ProgressEvent* events) {
  MethodFrame call{*this, "FetchMime", events};
  call.log().clearLastJsonData();
  SocketParams sp{call.monitor()};
  std::string mime;
  const bool ok = fetchMimeByUidl(trimmed(uidl.getUtf8()), mime, sp, call.log());
  return call.finish(Partial<DataBuffer>{DataBuffer{asBytes(mime)}, ok});
}

bool ClsMailMan::FetchMimeBd(const XString& uidl, ClsBinData& bd, ProgressEvent* events) {
  MethodFrame call{*this, "FetchMimeBd", events};
  call.log().clearLastJsonData();
  SocketParams sp{call.monitor()};
  std::string mime;
  if (!fetchMimeByUidl(trimmed(uidl.getUtf8()), mime, sp, call.log())) return call.fail();
  bd.data().clear();
  bd.data().appendStr(mime);
  return call.finish(true);
}

Partial<DataBuffer> ClsMailMan::FetchMimeByMsgnum(int msgnum, ProgressEvent* events) {
  MethodFrame call{*this, "FetchMimeByMsgnum", events};
  LogBase& log = call.log();
  log.clearLastJsonData();
  if (!m_pop3.isAuthenticated()) return (void)call.fail(kNoSession), Partial<DataBuffer>{};
  log.logDataLong("msgnum", msgnum);
  SocketParams sp{call.monitor()};
  const int64_t size = m_pop3.getMsgSizeFetch(msgnum, sp, log);
  if (size < 0) return (void)call.fail("Failed to get message size..."), Partial<DataBuffer>{};
  call.monitor()->progressReset(size == 0 ? 200 : size);
  std::string mime;
  const bool ok = m_pop3.fetchSingleMime(msgnum, mime, sp, log);
  return call.finish(Partial<DataBuffer>{DataBuffer{asBytes(mime)}, ok});
}

Partial<Ref<ClsStringArray>> ClsMailMan::fetchFullMimeByUidl(ClsStringArray& uidls, bool withDelete,
                                                             SocketParams& sp, LogBase& log) {
  LogContextExitor context{log, "fetchFullMimeByUidl"};
  if (!popPrologue(sp, log, kNoTransaction) || m_pop3.getMailboxCount(sp, log) < 0) return {};
  if (m_pop3.needListSizes() && !m_pop3.listAll(sp, log)) return {};
  bool refused = false;
  if (m_pop3.needUidls() && !m_pop3.pop3_getAllUidls(refused, sp, log)) return {};
  if (m_pop3.uidlRefused()) return {};
  const std::vector<std::string> list = listOf(uidls);
  int64_t total = withDelete ? 20 * static_cast<int64_t>(list.size()) + (m_immediateDelete ? 20 : 0) : 0;
  for (const std::string& uidl : list) {
    const int msgnum = m_pop3.lookupMsgnumByUidl(uidl);
    if (msgnum > 0) total += 300 + std::max<int64_t>(m_pop3.getMsgSize(msgnum), 0);
  }
  if (sp.progressMonitor) {
    sp.progressMonitor->progressReset(total);
    sp.progressMonitor->setHoldBackFinal(true);
  }
  Partial<Ref<ClsStringArray>> result{makeRef<ClsStringArray>(), true};
  const RetrievalPlan plan{m_pop3, withDelete ? std::vector<int>{} : msgnumsOf(list), sp, log};
  for (const std::string& uidl : list) {
    const int msgnum = m_pop3.lookupMsgnumByUidl(uidl);
    if (msgnum < 1) {
      log.logData("UidlNotFound", uidl);
      result.succeeded = false;
      continue;
    }
    std::string mime;
    if (!m_pop3.fetchSingleMime(msgnum, mime, sp, log) ||
        (withDelete && !m_pop3.markForDelete(msgnum, sp, log))) {
      if (!mime.empty()) result.value->appendRaw(std::move(mime));
      result.succeeded = false;
      return result;
    }
    result.value->appendRaw(std::move(mime));
  }
  if (withDelete && !commitIfImmediate(sp, log)) result.succeeded = false;
  if (sp.progressMonitor) sp.progressMonitor->consumeRemaining();
  return result;
}

Partial<Ref<ClsStringArray>> ClsMailMan::FetchMultipleMime(ClsStringArray& uidls, ProgressEvent* events) {
  MethodFrame call{*this, "FetchMultipleMime", events};
  call.log().clearLastJsonData();
  SocketParams sp{call.monitor()};
  return call.finish(fetchFullMimeByUidl(uidls, false, sp, call.log()));
}

// As FetchMultipleMime: a list cut short is returned with the call failed.
Partial<Ref<ClsStringArray>> ClsMailMan::TransferMultipleMime(ClsStringArray& uidls, ProgressEvent* events) {
  MethodFrame call{*this, "TransferMultipleMime", events};
  call.log().clearLastJsonData();
  SocketParams sp{call.monitor()};
  return call.finish(fetchFullMimeByUidl(uidls, true, sp, call.log()));
}

}  // namespace quorvan
