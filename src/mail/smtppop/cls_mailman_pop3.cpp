#include "basics/cls_string_array.h"
#include "core/ascii.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/xml_text.h"
#include "mail/smtppop/cls_mailman.h"
#include "mail/smtppop/pop3_reply.h"
#include "mime/cls_email.h"
#include "mime/cls_email_bundle.h"
#include "mime/email2.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/system_certs.h"
#include "platform/clock.h"
#include "runtime/method_frame.h"
#include "text/codecs/content_coding.h"

namespace quorvan {

namespace {

constexpr std::string_view kAutoFixHint = "To prevent auto-fix, set the AutoFix property = False/0";
constexpr std::string_view kNoSession = "Must have a POP3 session already established.";
constexpr std::string_view kNothingToEnd =
    "Not in a POP3 session, therefore there is nothing to end. (this is not an error)";

std::string withoutFirst(std::string text, std::string_view part) {
  if (const size_t at = text.find(part); at != std::string::npos) text.erase(at, part.size());
  return text;
}

}  // namespace

// ---- settings

XString ClsMailMan::get_MailHost() {
  CritSecExitor lock{*this};
  return XString{m_pop3.getHostname()};
}

void ClsMailMan::put_MailHost(const XString& host) {
  CritSecExitor lock{*this};
  // One that holds a line break is kept as given, for the connect to refuse.
  if (containsAnyOf(host.getUtf8(), lineEndChars)) {
    m_pop3.setHostname(host.getUtf8());
    return;
  }
  std::string value = toLowerAscii(trimmed(host.getUtf8()));
  value = withoutFirst(withoutFirst(std::move(value), "http://"), "https://");
  m_pop3.setHostname(value);
}

int ClsMailMan::get_MailPort() {
  CritSecExitor lock{*this};
  return m_pop3.port;
}

void ClsMailMan::put_MailPort(int port) {
  CritSecExitor lock{*this};
  if (port > 0 && port < 65536) m_pop3.port = port;
}

XString ClsMailMan::get_PopUsername() {
  CritSecExitor lock{*this};
  return XString{m_pop3.getUsername()};
}

void ClsMailMan::put_PopUsername(const XString& name) {
  CritSecExitor lock{*this};
  m_pop3.setUsername(name.getUtf8());
}

XString ClsMailMan::get_PopPassword() {
  CritSecExitor lock{*this};
  return m_pop3.password;
}

void ClsMailMan::put_PopPassword(const XString& password) {
  CritSecExitor lock{*this};
  m_pop3.password.secureClear();
  m_pop3.password.setVerbatim(trimmed(password.getUtf8(), blankChars));
}

XString ClsMailMan::get_PopPasswordBase64() {
  CritSecExitor lock{*this};
  XString encoded = XString::secure();
  encoded.setFromUtf8(ContentCoding::encodeBase64(m_pop3.password.bytes()));
  return encoded;
}

void ClsMailMan::put_PopPasswordBase64(const XString& encoded) {
  CritSecExitor lock{*this};
  DataBuffer decoded = ContentCoding::decodeBase64(trimmed(encoded.getUtf8()));
  m_pop3.password.secureClear();
  m_pop3.password.setVerbatim(decoded.text());
  decoded.secureClear();
}

#define QV_POP3_VALUE(Type, Name, field)    \
  Type ClsMailMan::get_##Name() {           \
    CritSecExitor lock{*this};              \
    return field;                           \
  }                                         \
  void ClsMailMan::put_##Name(Type value) { \
    CritSecExitor lock{*this};              \
    field = value;                          \
  }

QV_POP3_VALUE(bool, PopSsl, m_pop3.popSsl)
QV_POP3_VALUE(bool, Pop3Stls, m_pop3.pop3Stls)
QV_POP3_VALUE(bool, UseApop, m_pop3.useApop)
QV_POP3_VALUE(bool, Pop3SPA, m_pop3.pop3Spa)
QV_POP3_VALUE(int, MaxCount, m_maxCount)
QV_POP3_VALUE(int, SizeLimit, m_sizeLimit)
QV_POP3_VALUE(bool, ImmediateDelete, m_immediateDelete)
QV_POP3_VALUE(bool, AutoUnwrapSecurity, m_autoUnwrapSecurity)

#undef QV_POP3_VALUE

XString ClsMailMan::get_Filter() {
  CritSecExitor lock{*this};
  return XString{m_filter};
}

void ClsMailMan::put_Filter(const XString& filter) {
  CritSecExitor lock{*this};
  m_filter = filter.getUtf8();
}

XString ClsMailMan::get_LogMailReceivedFilename() {
  CritSecExitor lock{*this};
  return XString{m_pop3.getLogFilePath()};
}

void ClsMailMan::put_LogMailReceivedFilename(const XString& path) {
  CritSecExitor lock{*this};
  m_pop3.setLogFilePath(path.getUtf8());
}

XString ClsMailMan::get_Pop3SessionLog() {
  CritSecExitor lock{*this};
  return XString{m_pop3.sessionLog.text()};
}

int ClsMailMan::get_Pop3SessionId() {
  CritSecExitor lock{*this};
  return static_cast<int>(m_pop3.getSessionId());
}

bool ClsMailMan::get_IsPop3Connected() {
  CritSecExitor lock{*this};
  LogNull log;
  return m_pop3.isConnected(log);
}

bool ClsMailMan::get_Pop3SslServerCertVerified() {
  CritSecExitor lock{*this};
  return m_pop3.isServerCertVerified();
}

void ClsMailMan::ClearPop3SessionLog() {
  CritSecExitor lock{*this};
  m_pop3.sessionLog.clear();
}

// ---- the common steps

void ClsMailMan::autoFixPop3Settings(LogBase& log) {
  if (!m_autoFix) return;
  const auto fixed = [&](std::string_view line) {
    log.logInfo(line);
    log.logInfo(kAutoFixHint);
  };
  if (m_pop3.port == 993) {
    fixed("AutoFix: Port 993 is for IMAP using implicit SSL/TLS.  Using POP3 port 995.");
    m_pop3.port = 995;
  } else if (m_pop3.port == 143) {
    fixed("AutoFix: Port 143 is the standard IMAP port.  Using standard POP3 port 110.");
    m_pop3.port = 110;
  } else if (m_pop3.port == 25) {
    fixed("AutoFix: Port 25 is the standard SMTP port.  Using standard POP3 port 110.");
    m_pop3.port = 110;
  }
  if (m_pop3.port == 995) {
    if (!m_pop3.popSsl) fixed("AutoFix: Port 995 is the standard implicit SSL/TLS POP3 port.");
    m_pop3.popSsl = true;
  } else if (m_pop3.port == 110) {
    if (m_pop3.popSsl) fixed("AutoFix: Port 110 is for unencrypted POP3 or explicit SSL/TLS.");
    m_pop3.popSsl = false;
  }
  if (m_pop3.pop3Stls && m_pop3.popSsl) {
    log.logInfo("AutoFix: Application is requesting both implicit and explicit SSL/TLS.  Must choose one...");
    log.logInfo(
        "(The Pop3Stls property is for explicit SSL/TLS.  The PopSsl property is for implicit SSL/TLS.)");
    if (m_pop3.port != 995) {
      fixed("AutoFix: Choosing Pop3Stls for this non-standard POP3 port.");
      m_pop3.popSsl = false;
    } else {
      fixed("AutoFix: Port 995 is for POP3 implicit SSL/TLS.  Turning off Pop3Stls.");
      m_pop3.pop3Stls = false;
    }
  }
}

bool ClsMailMan::popPrologue(SocketParams& sp, LogBase& log, std::string_view failure) {
  autoFixPop3Settings(log);
  const bool ok = m_pop3.ensureTransactionState(*this, sp, log);
  setConnectFailReason(sp.connectFailReason);
  if (!ok && !failure.empty()) log.logError(failure);
  return ok;
}

bool ClsMailMan::commitBeforeClosing(SocketParams& sp, LogBase& log) {
  if (!m_pop3.isAuthenticated() || !m_pop3.hasMarkedForDelete()) return true;
  log.logInfo("Sending QUIT, which commits the deletions marked in the POP3 session, before it ends.");
  if (m_pop3.quit(sp, log)) return true;
  return log.fail("The QUIT failed, so the deletions marked in the POP3 session were not committed.");
}

bool ClsMailMan::commitIfImmediate(SocketParams& sp, LogBase& log) {
  if (!m_immediateDelete || !m_pop3.hasMarkedForDelete()) return true;
  // The server deletes only when the session ends with QUIT.
  if (m_pop3.quit(sp, log)) return true;
  return log.fail("Failed to send QUIT");
}

// ---- session control

bool ClsMailMan::Pop3BeginSession(ProgressEvent* events) {
  MethodFrame call{*this, "Pop3BeginSession", events};
  call.log().clearLastJsonData();
  SocketParams sp{call.monitor()};
  return call.finish(popPrologue(sp, call.log(), {}));
}

bool ClsMailMan::Pop3Connect(ProgressEvent* events) {
  MethodFrame call{*this, "Pop3Connect", events};
  call.log().clearLastJsonData();
  m_smtp.failReason = "Success";
  autoFixPop3Settings(call.log());
  SocketParams sp{call.monitor()};
  // A new connection ends the session, whose marks a new one would not know.
  const bool ok = commitBeforeClosing(sp, call.log()) && m_pop3.pop3OpenConnection(*this, sp, call.log());
  setConnectFailReason(sp.connectFailReason);
  if (!ok) m_smtp.failReason = "Failed";
  return call.finish(ok);
}

bool ClsMailMan::Pop3Authenticate(ProgressEvent* events) {
  MethodFrame call{*this, "Pop3Authenticate", events};
  call.log().clearLastJsonData();
  m_smtp.failReason = "Success";
  SocketParams sp{call.monitor()};
  std::string lastResponse;
  const bool ok = m_pop3.pop3Authenticate(lastResponse, sp, call.log());
  if (!ok) m_smtp.failReason = "Failed";
  return call.finish(ok);
}

bool ClsMailMan::Pop3EndSession(ProgressEvent* events) {
  MethodFrame call{*this, "Pop3EndSession", events};
  call.log().clearLastJsonData();
  if (!m_pop3.isAuthenticated()) {
    call.log().logInfo(kNothingToEnd);
    m_pop3.closePopConnection(call.log());
    return call.finish(true);
  }
  SocketParams sp{call.monitor()};
  if (!m_pop3.quit(sp, call.log())) return call.fail("Failed to send QUIT");
  return call.finish(true);
}

bool ClsMailMan::Pop3EndSessionNoQuit(ProgressEvent* events) {
  MethodFrame call{*this, "Pop3EndSessionNoQuit", events};
  if (m_pop3.isAuthenticated()) {
    call.log().logInfo("Closing POP3 connection.  If an SSH tunnel exists, it remains open.");
  } else {
    call.log().logInfo(kNothingToEnd);
  }
  m_pop3.closePopConnection(call.log());
  return call.finish(true);
}

bool ClsMailMan::Pop3Noop(ProgressEvent* events) {
  MethodFrame call{*this, "Pop3Noop", events};
  call.log().clearLastJsonData();
  SocketParams sp{call.monitor()};
  return call.finish(popPrologue(sp, call.log(), "Not in transaction state") && m_pop3.noop(sp, call.log()));
}

bool ClsMailMan::Pop3Reset(ProgressEvent* events) {
  MethodFrame call{*this, "Pop3Reset", events};
  call.log().clearLastJsonData();
  SocketParams sp{call.monitor()};
  return call.finish(popPrologue(sp, call.log(), "Not in transaction state") && m_pop3.rset(sp, call.log()));
}

std::optional<XString> ClsMailMan::Pop3SendRawCommand(const XString& command, const XString& charset,
                                                      ProgressEvent* events) {
  MethodFrame call{*this, "Pop3SendRawCommand", events};
  call.log().clearLastJsonData();
  // Converted before anything is sent, so that a command that the charset cannot carry never goes out.
  const std::optional<DataBuffer> line = Pop3::rawCommandBytes(command, charset.getUtf8(), call.log());
  if (!line) return call.fail();
  SocketParams sp{call.monitor()};
  if (!popPrologue(sp, call.log(), "Not in transaction state")) return call.fail();
  call.log().logData("rawCommand", command.getUtf8());
  XString response;
  if (!m_pop3.sendRawCommand(command, *line, response, sp, call.log())) return call.fail();
  return call.finish(std::optional{response});
}

bool ClsMailMan::VerifyPopConnection(ProgressEvent* events) {
  MethodFrame call{*this, "VerifyPopConnection", events};
  call.log().clearLastJsonData();
  call.log().logDataLong("idleTimeoutMs", m_pop3.readTimeoutMs);
  call.log().logDataLong("connectTimeoutMs", get_ConnectTimeoutMs());
  if (m_pop3.isAuthenticated() && m_pop3.hasMarkedForDelete())
    call.log().logInfo("Messages marked for deletion in the existing POP3 session will not be deleted.");
  SocketParams sp{call.monitor()};
  const bool ok = m_pop3.pop3OpenConnection(*this, sp, call.log());
  setConnectFailReason(sp.connectFailReason);
  return call.finish(ok);
}

bool ClsMailMan::VerifyPopLogin(ProgressEvent* events) {
  MethodFrame call{*this, "VerifyPopLogin", events};
  call.log().clearLastJsonData();
  call.log().logDataLong("idleTimeoutMs", m_pop3.readTimeoutMs);
  call.log().logDataLong("connectTimeoutMs", get_ConnectTimeoutMs());
  if (m_pop3.isAuthenticated() && m_pop3.hasMarkedForDelete())
    call.log().logInfo("Messages marked for deletion in the existing POP3 session will not be deleted.");
  const uint64_t start = platform::monotonicMs();
  m_pop3.closePopConnection(call.log());
  SocketParams sp{call.monitor()};
  const bool ok = popPrologue(sp, call.log(), {});
  call.log().logDataLong("verifyPopLogin", static_cast<int64_t>(platform::monotonicMs() - start));
  return call.finish(ok);
}

Ref<ClsCert> ClsMailMan::GetPop3SslServerCert() {
  MethodFrame call{*this, "GetPop3SslServerCert"};
  const Ref<Socket2> socket = m_pop3.socket();
  if (!socket || !socket->isTls()) return call.fail("There is no TLS connection to a POP3 server.");
  const Ref<Certificate> cert = socket->getRemoteServerCerts(&getSystemCerts(), call.log());
  if (!cert) return call.fail("The server sent no certificate.");
  return call.finish(ClsCert::createFromCert(cert, call.log(), &getSystemCerts()));
}

// ---- mailbox information

int ClsMailMan::CheckMail(ProgressEvent* events) {
  MethodFrame call{*this, "CheckMail", events};
  call.log().clearLastJsonData();
  SocketParams sp{call.monitor()};
  if (!popPrologue(sp, call.log(), "Not in transaction state")) return (void)call.fail(), -1;
  const int64_t count = m_pop3.getMailboxCount(sp, call.log());
  call.finish(count >= 0);
  return static_cast<int>(std::min<int64_t>(count, INT32_MAX));
}

int ClsMailMan::GetMailboxCount(ProgressEvent* events) {
  MethodFrame call{*this, "GetMailboxCount", events};
  call.log().clearLastJsonData();
  SocketParams sp{call.monitor()};
  if (!popPrologue(sp, call.log(), "Not in transaction state")) return (void)call.fail(), -1;
  const int64_t count = m_pop3.getMailboxCount(sp, call.log());
  call.finish(count >= 0);
  return static_cast<int>(std::min<int64_t>(count, INT32_MAX));
}

// An empty mailbox has size 0 too, so the failure travels beside the value.
Partial<int64_t> ClsMailMan::GetMailboxSize(ProgressEvent* events) {
  MethodFrame call{*this, "GetMailboxSize", events};
  call.log().clearLastJsonData();
  SocketParams sp{call.monitor()};
  if (!popPrologue(sp, call.log(), "Not in transaction state")) return (void)call.fail(), Partial<int64_t>{};
  const std::optional<uint64_t> size = m_pop3.getMailboxSize(sp, call.log());
  call.finish(size.has_value());
  return {static_cast<int64_t>(std::min<uint64_t>(size.value_or(0), INT64_MAX)), size.has_value()};
}

std::optional<XString> ClsMailMan::GetMailboxInfoXml(ProgressEvent* events) {
  MethodFrame call{*this, "GetMailboxInfoXml", events};
  LogBase& log = call.log();
  log.clearLastJsonData();
  SocketParams sp{call.monitor()};
  if (!popPrologue(sp, log, {})) return call.fail();
  if (m_pop3.needStat() && !m_pop3.popStat(sp, log)) return call.fail("Failed to get mailbox stats");
  if (m_pop3.needListSizes() && !m_pop3.listAll(sp, log)) return call.fail("Failed to get messsage sizes");
  bool refused = false;
  if (m_pop3.needUidls() && !m_pop3.pop3_getAllUidls(refused, sp, log) && !refused)
    return call.fail("Failed to get UIDLs");
  std::string xml = "<mailbox count=\"" + std::to_string(m_pop3.numMessages()) + "\" size=\"" +
                    std::to_string(m_pop3.mailboxSize()) + "\">\r\n";
  for (const int msgnum : m_pop3.listedMessages()) {
    const int64_t size = m_pop3.getMsgSize(msgnum);
    const std::optional<std::string_view> uidl = m_pop3.getUidlByMsgnum(msgnum);
    if (size < 0 || !uidl) continue;
    xml += "<email uidl=\"";
    appendXmlEscaped(xml, *uidl);
    xml += "\" size=\"" + std::to_string(size) + "\" />\r\n";
  }
  xml += "</mailbox>";
  return call.finish(std::optional{XString{xml}});
}

Ref<ClsStringArray> ClsMailMan::GetUidls(ProgressEvent* events) {
  MethodFrame call{*this, "GetUidls", events};
  call.log().clearLastJsonData();
  SocketParams sp{call.monitor()};
  if (!popPrologue(sp, call.log(), {})) return call.fail();
  bool refused = false;
  if (!m_pop3.pop3_getAllUidls(refused, sp, call.log())) return call.fail();
  // Each UIDL comes once already, so the array makes no index of its own until one is added to it.
  const auto array = makeRef<ClsStringArray>();
  m_pop3.forEachListedUidl([&](std::string_view uidl) { array->appendUtf8(uidl); });
  array->put_Unique(true);
  return call.finish(array);
}

// A failure gives 0, which an empty message would give too.
Partial<int> ClsMailMan::GetSizeByUidl(const XString& uidl, ProgressEvent* events) {
  MethodFrame call{*this, "GetSizeByUidl", events};
  LogBase& log = call.log();
  log.clearLastJsonData();
  SocketParams sp{call.monitor()};
  if (!popPrologue(sp, log, {})) return (void)call.fail(), Partial<int>{};
  log.logData("uidl", uidl.getUtf8());
  bool fetched = false;
  const int msgnum = m_pop3.msgnumByUidl(uidl.getUtf8(), fetched, sp, log);
  if (msgnum < 1) return (void)call.fail("Failed to lookup message number."), Partial<int>{};
  const int64_t size = m_pop3.getMsgSizeFetch(msgnum, sp, log);
  if (size < 0) return (void)call.fail(), Partial<int>{};
  call.finish(true);
  return {static_cast<int>(std::min<int64_t>(size, INT32_MAX)), true};
}

int ClsMailMan::GetSizeBySeqNum(int msgnum) {
  MethodFrame call{*this, "GetSizeBySeqNum", nullptr};
  LogBase& log = call.log();
  SocketParams sp{call.monitor()};
  if (!popPrologue(sp, log, {})) return (void)call.fail(), 0;
  log.logDataLong("msgnum", msgnum);
  // Message numbers start at 1: there is nothing to ask the server below that.
  const int64_t size = msgnum < 1 ? -1 : m_pop3.getMsgSizeFetch(msgnum, sp, log);
  if (size < 0) return (void)call.fail(), 0;
  call.finish(true);
  return static_cast<int>(std::min<int64_t>(size, INT32_MAX));
}

// ---- deleting

bool ClsMailMan::DeleteByMsgnum(int msgnum, ProgressEvent* events) {
  MethodFrame call{*this, "DeleteByMsgnum", events};
  call.log().clearLastJsonData();
  if (!m_pop3.isAuthenticated()) return call.fail(kNoSession);
  call.log().logDataLong("msgnum", msgnum);
  SocketParams sp{call.monitor()};
  return call.finish(m_pop3.markForDelete(msgnum, sp, call.log()));
}

bool ClsMailMan::DeleteByUidl(const XString& uidl, ProgressEvent* events) {
  MethodFrame call{*this, "DeleteByUidl", events};
  LogBase& log = call.log();
  log.clearLastJsonData();
  log.logData("uidl", uidl.getUtf8());
  SocketParams sp{call.monitor()};
  if (!popPrologue(sp, log, "Failed to ensure transaction state.")) return call.fail();
  bool fetched = false;
  const int msgnum = m_pop3.msgnumByUidl(uidl.getUtf8(), fetched, sp, log);
  if (msgnum < 1) return call.fail("Failed to get message number by UIDL");
  if (!m_pop3.markForDelete(msgnum, sp, log)) return call.fail();
  return call.finish(commitIfImmediate(sp, log));
}

bool ClsMailMan::DeleteEmail(ClsEmail& email, ProgressEvent* events) {
  MethodFrame call{*this, "DeleteEmail", events};
  LogBase& log = call.log();
  log.clearLastJsonData();
  const std::string uidl{trimmed(email.get_Uidl().getUtf8())};
  if (uidl.empty()) {
    log.logError("No X-UIDL header found");
    if (const Email2* model = email.model()) {
      if (const auto id = model->getHeaderField("Message-ID")) log.logData("Message-ID", *id);
    }
    return call.fail();
  }
  log.logData("uidl", uidl);
  SocketParams sp{call.monitor()};
  if (!popPrologue(sp, log, "Failed to ensure transaction state.")) return call.fail();
  int msgnum = m_pop3.lookupMsgnumByUidl(uidl);
  if (msgnum < 1) {
    bool fetched = false;
    LogNull quiet;
    msgnum = m_pop3.msgnumByUidl(uidl, fetched, sp, quiet);
    if (msgnum < 1 && fetched) {
      log.logInfo("Nothing to delete, that UIDL is not in the mailbox.");
      return call.finish(true);
    }
    if (msgnum < 1) return call.fail("Failed to get message number by UIDL");
  }
  log.logDataLong("msgNum", msgnum);
  // A message that the session has marked already is as good as gone.
  if (m_pop3.isMarkedForDelete(msgnum))
    log.logInfo("The message is marked for delete already.");
  else if (!m_pop3.markForDelete(msgnum, sp, log))
    return call.fail();
  if (m_immediateDelete) log.logInfo("ImmediateDelete is true, sending QUIT command to end session.");
  return call.finish(commitIfImmediate(sp, log));
}

bool ClsMailMan::deleteUidls(const std::vector<std::string>& uidls, SocketParams& sp, LogBase& log) {
  if (!popPrologue(sp, log, "Failed to ensure transaction state.")) return false;
  bool refused = false;
  if (m_pop3.needUidls() && !m_pop3.pop3_getAllUidls(refused, sp, log)) return false;
  if (m_pop3.uidlRefused())
    return log.fail("The server does not give UIDLs, so nothing can be deleted by UIDL.");
  // A message is marked once, however often it is listed, in this call or an earlier one of the session.
  for (const std::string& uidl : uidls) {
    const int msgnum = m_pop3.lookupMsgnumByUidl(uidl);
    if (msgnum < 1) {
      log.logData("uidlNotOnServer", uidl);
      continue;
    }
    if (m_pop3.isMarkedForDelete(msgnum)) continue;
    if (!m_pop3.markForDelete(msgnum, sp, log)) return false;
  }
  return commitIfImmediate(sp, log);
}

bool ClsMailMan::DeleteBundle(ClsEmailBundle& bundle, ProgressEvent* events) {
  MethodFrame call{*this, "DeleteBundle", events};
  LogBase& log = call.log();
  log.clearLastJsonData();
  std::vector<std::string> uidls;
  for (int index = 0; index < bundle.get_MessageCount(); ++index) {
    const Ref<ClsEmail> email = bundle.GetEmail(index);
    if (!email) continue;
    std::string uidl{trimmed(email->get_Uidl().getUtf8())};
    if (!uidl.empty()) {
      uidls.push_back(std::move(uidl));
      continue;
    }
    const Email2* model = email->model();
    if (const auto id = model ? model->getHeaderField("message-id") : std::nullopt) {
      log.logData("noUidlForMsgId", *id);
    } else {
      log.logError("No X-UIDL header found");
    }
  }
  SocketParams sp{call.monitor()};
  return call.finish(deleteUidls(uidls, sp, log));
}

bool ClsMailMan::DeleteMultiple(ClsStringArray& uidls, ProgressEvent* events) {
  MethodFrame call{*this, "DeleteMultiple", events};
  call.log().clearLastJsonData();
  std::vector<std::string> list{uidls.strings().begin(), uidls.strings().end()};
  SocketParams sp{call.monitor()};
  return call.finish(deleteUidls(list, sp, call.log()));
}

}  // namespace quorvan
