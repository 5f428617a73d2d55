#include <charconv>

#include "core/ascii.h"
#include "core/log_base.h"
#include "mail/smtppop/pop3.h"
#include "mail/smtppop/pop3_reply.h"
#include "mime/cls_email.h"
#include "mime/email2.h"
#include "mime/header_signed_body.h"
#include "mime/mime_message.h"
#include "net/socket/answer_deadline.h"
#include "net/socket/byte_stream.h"
#include "runtime/cls_base.h"
#include "runtime/progress_event.h"
#include "runtime/progress_monitor.h"

namespace quorvan {

namespace {

// Records the server's UIDL for the message (`Email2::recordFetchUidl`), which the e-mail keeps itself too,
// so that no field a caller later adds or removes makes another its UIDL.
void setFetchUidl(Email2& email, std::string_view uidl, LogBase& log) {
  if (_qvEmailCommon* common = email.common()) common->m_fetchUidl = uidl;
  email.recordFetchUidl(uidl, log);
}

}  // namespace

// ---- counts and sizes

bool Pop3::popStat(SocketParams& sp, LogBase& log) {
  std::string reply;
  if (!sendCommand("STAT\r\n", {}, sp, log)) return false;
  if (!getOneLineResponse(reply, Check::Status, sp, log)) return log.fail("Failed to get STAT response");
  if (reply.size() > 300) return log.fail("STAT response too long");
  log.logData("statResponse", trimmed(reply));
  const std::optional<pop3::MailboxStat> stat = pop3::parseStat(reply);
  if (!stat) return log.fail("Failed to parse STAT response");
  m_numMessages = stat->count;
  m_mailboxSize = stat->size;
  m_statKnown = true;
  return true;
}

int64_t Pop3::getMailboxCount(SocketParams& sp, LogBase& log) {
  if (!m_statKnown && !popStat(sp, log)) return -1;
  return m_numMessages;
}

std::optional<uint64_t> Pop3::getMailboxSize(SocketParams& sp, LogBase& log) {
  if (!m_statKnown && !popStat(sp, log)) return std::nullopt;
  return m_mailboxSize;
}

bool Pop3::listAll(SocketParams& sp, LogBase& log) {
  pop3::ReplyText reply;
  if (!sendCommand("LIST\r\n", {}, sp, log) ||
      !getMultiLineResponse(reply, StatusLine::First, Check::Status, sp, log))
    return false;
  parseSizes(reply);
  return true;
}

void Pop3::parseSizes(const pop3::ReplyText& listing) {
  m_sizes.load(listing);
  m_sizesKnown = true;
}

bool Pop3::listOne(int msgnum, SocketParams& sp, LogBase& log) {
  if (msgnum < 1 || msgnum > pop3::kMaxMessageNumber) return log.fail("The message number is out of range.");
  std::string reply;
  if (!sendCommand("LIST " + std::to_string(msgnum) + "\r\n", {}, sp, log) ||
      !getOneLineResponse(reply, Check::Status, sp, log))
    return false;
  // Some servers answer with the whole listing.
  if (reply.find("messages") != std::string::npos) {
    pop3::ReplyText rest;
    if (!getMultiLineResponse(rest, StatusLine::None, Check::None, sp, log)) return false;
    parseSizes(rest);
    return true;
  }
  const std::optional<uint64_t> size = pop3::parseListOne(reply);
  if (!size) {
    log.logData("response", trimmed(reply));
    return log.fail("Failed to parse POP3 LIST response");
  }
  m_sizes.set(msgnum, *size);
  return true;
}

int64_t Pop3::getMsgSize(int msgnum) const {
  if (const std::optional<uint64_t> size = m_sizes.find(msgnum)) return static_cast<int64_t>(*size);
  return msgnum >= 1 && msgnum <= m_sizes.highestListed() ? 0 : -1;
}

int64_t Pop3::getMsgSizeFetch(int msgnum, SocketParams& sp, LogBase& log) {
  const int64_t size = getMsgSize(msgnum);
  if (size >= 0) return size;
  return listOne(msgnum, sp, log) ? getMsgSize(msgnum) : -1;
}

int64_t Pop3::sumMessageSizes(const std::vector<int>& msgnums, int64_t sizeLimit) const {
  int64_t sum = 0;
  for (const int msgnum : msgnums) {
    const int64_t size = std::max<int64_t>(getMsgSize(msgnum), 0);
    if (sizeLimit != 0 && size > sizeLimit) continue;
    sum += size + 300;
  }
  return sum;
}

std::vector<int> Pop3::listedMessages() const {
  const size_t count = static_cast<size_t>(std::clamp<int64_t>(m_numMessages, 0, pop3::kMaxMessageNumber));
  return m_sizes.numbers([&](int msgnum) { return !m_markedForDelete.contains(msgnum); }, count);
}

// ---- UIDLs

bool Pop3::pop3_getAllUidls(bool& refused, SocketParams& sp, LogBase& log) {
  LogContextExitor context{log, "pop3_getAllUidls"};
  refused = false;
  if (!m_authenticated) return log.fail("Not in transaction state.");
  if (m_uidlUnsupported) {
    refused = true;
    return false;
  }
  pop3::ReplyText reply;
  if (!sendCommand("UIDL\r\n", {}, sp, log)) return false;
  if (!getMultiLineResponse(reply, StatusLine::Apart, Check::Status, sp, log)) {
    if (reply.startsWithNoCase("-ERR") || reply.containsNoCase("not supported")) {
      m_uidlUnsupported = true;
      refused = true;
    }
    return false;
  }
  m_uidls.load(reply);
  m_uidlsKnown = true;
  return true;
}

bool Pop3::uidlOne(int msgnum, SocketParams& sp, LogBase& log) {
  if (msgnum < 1 || msgnum > pop3::kMaxMessageNumber) return log.fail("The message number is out of range.");
  std::string reply;
  if (!sendCommand("UIDL " + std::to_string(msgnum) + "\r\n", {}, sp, log) ||
      !getOneLineResponse(reply, Check::Status, sp, log))
    return false;
  const std::optional<std::string> uidl = pop3::parseUidlOne(reply);
  if (!uidl) {
    log.logData("response", trimmed(reply));
    return log.fail("Failed to parse POP3 UIDL response");
  }
  // From now on the UIDL stands for this number, and the number for it.
  if (!m_uidls.add(msgnum, *uidl)) return log.fail("The UIDLs of this session pass 4 GiB.");
  return true;
}

int Pop3::lookupMsgnumByUidl(std::string_view uidl) const {
  return m_uidls.msgnumOf(uidl);
}

int Pop3::msgnumByUidl(std::string_view uidl, bool& listingFetched, SocketParams& sp, LogBase& log) {
  listingFetched = false;
  if (m_uidlUnsupported) return -1;
  if (const int msgnum = lookupMsgnumByUidl(uidl); msgnum > 0) return msgnum;
  bool refused = false;
  if (!pop3_getAllUidls(refused, sp, log)) return -1;
  listingFetched = true;
  const int msgnum = lookupMsgnumByUidl(uidl);
  if (msgnum > 0) return msgnum;
  log.logError("UIDL not found on POP3 server");
  log.logData("uidl", uidl);
  return -1;
}

bool Pop3::ensureUidlFor(int msgnum, SocketParams& sp, LogBase& log) {
  // With answers still on the way, the message goes without a UIDL rather than break their order.
  if (getUidlByMsgnum(msgnum) || m_uidlUnsupported || !m_inFlight.empty()) return true;
  return uidlOne(msgnum, sp, log);
}

// ---- RETR and TOP

bool Pop3::receiveMessageData(int msgnum, DataBuffer& out, SocketParams& sp, LogBase& log, bool keep) {
  out.clear();
  if (!m_connection.getSocket2()) return log.fail("no connection.");
  // The whole answer has its time, by the size that LIST gave where it did.
  const int64_t expected = getMsgSize(msgnum);
  AnswerDeadline deadline{readTimeoutMs, sp, expected > 0 ? std::optional<uint64_t>{expected} : std::nullopt};
  const std::optional<std::string> status = receiveLine(sp, log);
  if (!status) {
    log.logError("Failed to receive 1st line of response from POP3 server");
    return answerFailed(deadline, sp, log);
  }
  recordReply(*status);
  if (!pop3::isStatusLine(*status)) return outOfStep(*status, log);
  logResponse(*status, sp, log);
  if (!pop3::isPositive(*status)) return log.fail("Non-success POP3 response status line");

  // An empty message is its terminator alone; any other ends in a line break, "." and CRLF. The message is
  // no response line: its first CRLF may come only just before the terminator, as in a message whose lines
  // end in bare CRs, so it is read as it arrives, straight into `out`, and each "." and CRLF in it is the
  // end where a line break stands before it. What follows the end is the next answer's. An answer that is
  // not kept is counted and let go as it comes, but for the few bytes that a terminator cut by the read
  // needs.
  constexpr size_t kTail = 4;
  uint64_t dropped = 0;
  bool received = false;
  size_t searched = 0;
  for (;;) {
    const std::string_view data = out.text();
    for (size_t at; (at = data.find(".\r\n", searched)) != std::string_view::npos; searched = at + 1) {
      if ((at == 0 && dropped == 0) || (at != 0 && data[at - 1] == '\n')) {
        m_connection.getSocket2()->putBack(out.view().subspan(at + 3));
        out.resize(at + 3);
        received = true;
        break;
      }
    }
    if (received) break;
    // A terminator cut by the read is looked for again once the rest of it comes.
    searched = data.size() - std::min<size_t>(data.size(), 2);
    if (!keep && out.size() > kTail) {
      const size_t gone = out.size() - kTail;
      out.removeHead(gone);
      dropped += gone;
      searched -= std::min(searched, gone);
    }
    if (dropped + out.size() >= kMaxAnswerBytes) {
      log.logError("The POP3 message is larger than 512 MiB.");
      out.clearWithDeallocate();
      return ioFailed(sp, log);
    }
    deadline.received(dropped + out.size());
    if (!m_connection.receiveBytes(out, ByteStream::blockSize, readTimeoutMs, sp, log)) break;
  }
  if (!consumeCommandProgress(responseProgressAmount, sp, log)) return ioFailed(sp, log);
  if (!received) {
    // A server that omits the line break before the terminator is accepted when the whole message, as
    // LIST sized it, has come.
    const std::string_view data = out.text();
    if (sp.hasOnlyTimeout() && data.ends_with(">.\r\n") && expected > 0 &&
        dropped + data.size() >= static_cast<uint64_t>(expected)) {
      sp.timedOut = false;
      out.shorten(3);
      out.appendStr("\r\n.\r\n");
      return true;
    }
    log.logError("Receive until matching . failed");
    return answerFailed(deadline, sp, log);
  }
  return true;
}

// ---- pipelined RETR

namespace {
// Enough answers on the way to keep the server busy, and few enough that a failure wastes little.
constexpr size_t kRetrWindow = 8;
}  // namespace

bool Pop3::offersPipelining(SocketParams& sp, LogBase& log) {
  if (m_offersPipelining) return *m_offersPipelining;
  std::string reply;
  m_offersPipelining = false;
  if (!sendCommand("CAPA\r\n", {}, sp, log) ||
      !getMultiLineResponse(reply, StatusLine::Apart, Check::None, sp, log))
    return false;
  pop3::parseCapabilities(reply, [&](std::string_view line) {
    if (equalsIgnoreCase(line, "PIPELINING")) m_offersPipelining = true;
  });
  return *m_offersPipelining;
}

void Pop3::planRetrieval(std::vector<int> msgnums, SocketParams& sp, LogBase& log) {
  m_planned.clear();
  if (msgnums.size() < 2 || !m_inFlight.empty() || !offersPipelining(sp, log)) return;
  m_planned.assign(msgnums.begin(), msgnums.end());
}

void Pop3::endPlan(SocketParams& sp, LogBase& log) {
  m_planned.clear();
  if (m_inFlight.empty()) return;
  if (sp.aborted || (sp.progressMonitor && sp.progressMonitor->isAborted(log))) {
    log.logInfo("Answers to pipelined commands are still due, so the connection is closed.");
    closePopConnection(log);
    return;
  }
  // Each answer is bounded as a message is; a refusal is an answer too. A connection that fails or goes out
  // of step is closed by the read, which empties the queue.
  log.logInfo("Reading the answers still due to pipelined commands.");
  DataBuffer unused;
  while (!m_inFlight.empty()) {
    const int msgnum = m_inFlight.front();
    m_inFlight.pop_front();
    (void)receiveMessageData(msgnum, unused, sp, log, false);
  }
}

bool Pop3::sendPlannedRetrs(SocketParams& sp, LogBase& log) {
  while (m_inFlight.size() < kRetrWindow && !m_planned.empty()) {
    const int msgnum = m_planned.front();
    m_planned.pop_front();
    // Answers are owed already, and may be here: they are no reason to stop.
    if (!transmit("RETR " + std::to_string(msgnum) + "\r\n", {}, {}, sp, log)) return false;
    m_inFlight.push_back(msgnum);
  }
  return true;
}

bool Pop3::fetchRetrOrTop(int msgnum, bool top, int numLines, DataBuffer& out, SocketParams& sp,
                          LogBase& log) {
  out.clear();
  if (m_markedForDelete.contains(msgnum)) {
    log.logError("Message already marked for delete.");
    log.logDataLong("msgNum", msgnum);
    return false;
  }
  const bool alreadySent = !top && !m_inFlight.empty() && m_inFlight.front() == msgnum;
  if (alreadySent) {
    m_inFlight.pop_front();
  } else {
    // Another command now would take the answer of one that went ahead.
    if (!m_inFlight.empty()) {
      closePopConnection(log);
      return log.fail("A command was sent out of the planned order.");
    }
    if (!top && !m_planned.empty() && m_planned.front() == msgnum) m_planned.pop_front();
    const std::string command =
        top ? "TOP " + std::to_string(msgnum) + " " + std::to_string(std::max(numLines, 1)) + "\r\n"
            : "RETR " + std::to_string(msgnum) + "\r\n";
    if (!sendCommand(command, {}, sp, log)) return log.fail("Failed to send command to POP3 server");
  }
  if (!top && !sendPlannedRetrs(sp, log)) return false;
  if (!receiveMessageData(msgnum, out, sp, log)) return false;
  // The server's trailing blank lines are not the message's: at most two are dropped.
  const std::string_view data = out.text();
  if (data.ends_with("\r\n\r\n\r\n.\r\n")) {
    out.shorten(9);
    out.appendStr("\r\n.\r\n");
  } else if (data.ends_with("\r\n\r\n.\r\n")) {
    out.shorten(7);
    out.appendStr("\r\n.\r\n");
  }
  return true;
}

bool Pop3::fetchSingleMime(int msgnum, std::string& mime, SocketParams& sp, LogBase& log) {
  mime.clear();
  if (!m_authenticated) return log.fail("Not in transaction state.");
  DataBuffer data;
  if (!fetchRetrOrTop(msgnum, false, 0, data, sp, log)) {
    log.logDataLong("FailedMsgNum", msgnum);
    return false;
  }
  data.resize(pop3::unstuffInPlace(data));
  mime.assign(data.text());
  return true;
}

Ref<ClsEmail> Pop3::rawMimeToEmail(DataBuffer& data, bool headerOnly, int msgnum, bool unwrap,
                                   const Ref<SystemCerts>& certs, SocketParams& sp, LogBase& log) {
  LogContextExitor context{log, "rawMimeToEmail"};
  if (!ensureUidlFor(msgnum, sp, log)) return nullptr;
  data.resize(pop3::unstuffInPlace(data));
  MimeMessage2 mime;
  if (!mime.loadMimeDb(data, log)) return nullptr;
  mime.stripFilenamePaths(log);
  Email2::splitLoneAttachmentOnLoad(mime, log);
  const auto common = makeRef<_qvEmailCommon>();
  common->m_certs = certs;
  common->m_pop3MessageNumber = msgnum;
  std::unique_ptr<Email2> email = Email2::createFromMimeObject(common, mime, true, unwrap, log, data.view());
  if (!email) return nullptr;

  // The fields that steer this library are never taken from a server. One that a signature in the header
  // covers leaves the signature failing: the e-mail is marked, and the sends and appends refuse it.
  const std::optional<std::string> signedDropped = signedServerControlField(email->header());
  std::vector<std::string> pseudo;
  for (const auto& field : email->header().fields()) {
    if (namesControlField(field.name())) pseudo.emplace_back(field.name());
  }
  for (const std::string& name : pseudo) email->removeHeaderField(name, log);
  if (signedDropped) {
    log.logInfo("A signature in the header covers a control field of the server's text, which was dropped.");
    log.logData("fieldName", *signedDropped);
    email->setSignedFieldDropped(*signedDropped, log);
  }

  if (headerOnly) {
    (void)email->setHeaderField("QVZ-HeaderOnly", "true", log);
    if (const int64_t size = getMsgSize(msgnum); size > 0)
      (void)email->setHeaderField("QVZ-Size", std::to_string(size), log);
  }
  if (const std::optional<std::string_view> uidl = getUidlByMsgnum(msgnum)) setFetchUidl(*email, *uidl, log);
  return ClsEmail::createNewCls(std::move(email));
}

namespace {

void fireEmailReceived(ClsEmail& email, SocketParams& sp) {
  ProgressEvent* events = sp.progressMonitor ? sp.progressMonitor->getProgressEvent() : nullptr;
  if (!events) return;
  Email2* model = email.model();
  const auto field = [&](std::string_view name) { return XString{model->getHeaderField(name).value_or("")}; };
  events->EmailReceived(email.get_Subject(), email.get_FromAddress(), email.get_FromName(),
                        field("return-path"), field("date"), email.get_Uidl(), email.get_Size());
}

}  // namespace

Ref<ClsEmail> Pop3::fetchSingleFull(int msgnum, bool unwrap, const Ref<SystemCerts>& certs, SocketParams& sp,
                                    LogBase& log) {
  LogContextExitor context{log, "fetchSingleFull"};
  m_lastMessageRefused = false;
  if (!m_authenticated) return log.fail("Not in transaction state.");
  DataBuffer data;
  if (!fetchRetrOrTop(msgnum, false, 0, data, sp, log)) {
    log.logError("Failed to fetch POP3 email");
    log.logDataLong("msgNum", msgnum);
    return nullptr;
  }
  Ref<ClsEmail> email = rawMimeToEmail(data, false, msgnum, unwrap, certs, sp, log);
  m_lastMessageRefused = !email;
  if (email) fireEmailReceived(*email, sp);
  return email;
}

Ref<ClsEmail> Pop3::fetchSingleHeader(int numBodyLines, int msgnum, SocketParams& sp, LogBase& log) {
  LogContextExitor context{log, "fetchSingleHeader"};
  if (!m_authenticated) return log.fail("Not in transaction state.");
  DataBuffer data;
  if (!fetchRetrOrTop(msgnum, true, numBodyLines, data, sp, log)) {
    log.logDataLong("FailedMsgNum", msgnum);
    return nullptr;
  }
  // A header is never decrypted or verified.
  Ref<ClsEmail> email = rawMimeToEmail(data, true, msgnum, false, nullptr, sp, log);
  if (email) fireEmailReceived(*email, sp);
  return email;
}

// ---- deleting and the other commands

bool Pop3::markForDelete(int msgnum, SocketParams& sp, LogBase& log) {
  LogContextExitor context{log, "markForDelete"};
  // A message that the session has marked already is as good as gone: no second DELE, which the server would
  // refuse, goes out for it.
  if (m_markedForDelete.contains(msgnum)) {
    log.logInfo("The message is marked for delete already.");
    log.logDataLong("msgNum", msgnum);
    return true;
  }
  std::string reply;
  if (!sendCommand("DELE " + std::to_string(msgnum) + "\r\n", {}, sp, log) ||
      !getOneLineResponse(reply, Check::Status, sp, log)) {
    log.logInfo("message may not have been successfully marked for delete");
    return false;
  }
  log.logInfo("message successfully marked for delete");
  m_markedForDelete.insert(msgnum);
  return true;
}

bool Pop3::rset(SocketParams& sp, LogBase& log) {
  std::string reply;
  if (!sendCommand("RSET\r\n", {}, sp, log) || !getOneLineResponse(reply, Check::Status, sp, log))
    return false;
  m_markedForDelete.clear();
  return true;
}

bool Pop3::noop(SocketParams& sp, LogBase& log) {
  std::string reply;
  return sendCommand("NOOP\r\n", {}, sp, log) && getOneLineResponse(reply, Check::Status, sp, log);
}

std::optional<DataBuffer> Pop3::rawCommandBytes(const XString& command, std::string_view charset,
                                                LogBase& log) {
  // A line break at either end is refused too, not trimmed away: the caller's text is sent as it stands.
  if (command.getUtf8().find_first_of(std::string_view{"\r\n\0", 3}) != std::string_view::npos)
    return log.fail("A raw command is one line: it holds a line break.");
  const std::string_view text = trimmed(command.getUtf8());
  const std::string_view name = trimmed(charset);
  return ClsBase::stringToCharsetBytes(name.empty() ? "windows-1252" : name, text, log);
}

bool Pop3::sendRawCommand(const XString& command, ByteView line, XString& out, SocketParams& sp,
                          LogBase& log) {
  out.clear();
  const std::string_view text = trimmed(command.getUtf8());
  std::string_view word = text.substr(0, std::min(text.find(' '), text.size()));
  const bool hasArgument = word.size() < text.size();
  // What RFC 1939 answers with a listing: CAPA, UIDL and LIST without an argument, RETR and TOP.
  const bool listing =
      ((equalsIgnoreCase(word, "CAPA") || equalsIgnoreCase(word, "UIDL") || equalsIgnoreCase(word, "LIST")) &&
       !hasArgument) ||
      equalsIgnoreCase(word, "RETR") || equalsIgnoreCase(word, "TOP");
  std::string bytes{asText(line)};
  bytes += "\r\n";
  if (!sendCommand(bytes, {}, sp, log)) return false;
  std::string reply;
  const bool ok = listing ? getMultiLineResponse(reply, StatusLine::Apart, Check::Status, sp, log)
                          : getOneLineResponse(reply, Check::Status, sp, log);
  // The commands that change what the server has marked keep the session's set as the server has it. A
  // reply that never came closed the connection already, and the set with it.
  if (equalsIgnoreCase(word, "QUIT")) {
    endAfterQuit(ok && pop3::isPositive(reply), log);
  } else if (ok && pop3::isPositive(reply)) {
    if (equalsIgnoreCase(word, "RSET")) {
      m_markedForDelete.clear();
    } else if (equalsIgnoreCase(word, "DELE") && hasArgument) {
      const std::string_view argument = trimmed(text.substr(word.size()));
      int msgnum = 0;
      const auto [end, error] = std::from_chars(argument.data(), argument.data() + argument.size(), msgnum);
      if (error == std::errc{} && end == argument.data() + argument.size() && msgnum > 0)
        m_markedForDelete.insert(msgnum);
    }
  }
  if (!ok || !pop3::isPositive(reply)) return false;
  out.setFromAnsi(reply);
  return true;
}

}  // namespace quorvan
