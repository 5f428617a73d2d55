#include "mail/smtppop/cls_mailman.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "mime/address_tokenizer.h"
#include "mime/cls_email.h"
#include "mime/email2.h"
#include "mime/email_address.h"
#include "mime/header_line.h"
#include "pki/x509/system_certs.h"
#include "platform/clock.h"
#include "runtime/method_frame.h"

namespace quorvan {

namespace {

constexpr std::string_view kAutoFixHint = "To prevent auto-fix, set the AutoFix property = False/0";

// Hosts whose port 587 takes STARTTLS only.
constexpr std::string_view kExplicitTlsHosts[] = {"gmail.com", "office365.com", "live.com", ".outlook.com"};

XString fromUtf8(std::string_view text) {
  XString value;
  value.setVerbatim(text);
  return value;
}

// Whether every angle bracket of an address text pairs with another. A '>' that closes nothing, or a '<'
// that is never closed, leaves the text read as other addresses than the caller wrote.
bool bracketsPair(std::string_view text) {
  using Kind = AddressToken::Kind;
  AddressTokenizer tokens{text};
  bool open = false;
  for (AddressToken token = tokens.next(); token.kind != Kind::End; token = tokens.next()) {
    if (token.kind != Kind::OpenAngle && token.kind != Kind::CloseAngle) continue;
    if (open == (token.kind == Kind::OpenAngle)) return false;
    open = !open;
  }
  return !open;
}

}  // namespace

ClsMailMan::ClsMailMan() {
  // SMTP and POP3 through an HTTP proxy are always a tunnel (CONNECT): the proxy itself speaks neither.
  tcpSettings().httpProxy.forHttp = false;
  tlsSettings().skipCheckAdvice = skipCheckByProperty;
}

ClsMailMan::~ClsMailMan() = default;

void ClsMailMan::refusedUnsendable(bool setting) {
  CritSecExitor lock{*this};
  m_smtp.failReason = setting ? "InvalidSetting" : "Failed";
}

#define QV_SMTP_STRING(Name, field)                   \
  XString ClsMailMan::get_##Name() {                  \
    CritSecExitor lock{*this};                        \
    return fromUtf8(m_smtp.field);                    \
  }                                                   \
  void ClsMailMan::put_##Name(const XString& value) { \
    CritSecExitor lock{*this};                        \
    m_smtp.field = value.getUtf8();                   \
  }
#define QV_SMTP_VALUE(Type, Name, field)    \
  Type ClsMailMan::get_##Name() {           \
    CritSecExitor lock{*this};              \
    return m_smtp.field;                    \
  }                                         \
  void ClsMailMan::put_##Name(Type value) { \
    CritSecExitor lock{*this};              \
    m_smtp.field = value;                   \
  }

QV_SMTP_VALUE(int, SmtpPort, port)
QV_SMTP_VALUE(bool, SmtpSsl, implicitTls)
QV_SMTP_VALUE(bool, StartTLS, startTls)
QV_SMTP_VALUE(bool, StartTLSifPossible, startTlsIfPossible)
QV_SMTP_VALUE(bool, AutoSmtpRset, autoReset)
QV_SMTP_VALUE(bool, AllOrNone, allOrNone)
QV_SMTP_STRING(SmtpUsername, userName)
QV_SMTP_STRING(SmtpLoginDomain, loginDomain)
QV_SMTP_STRING(SmtpAuthMethod, authMethod)
QV_SMTP_STRING(HeloHostname, heloHostname)
QV_SMTP_STRING(DsnNotify, dsnNotify)
QV_SMTP_STRING(DsnEnvid, dsnEnvid)
QV_SMTP_STRING(DsnRet, dsnRet)
QV_SMTP_STRING(LogMailSentFilename, sentMailLogPath)

#undef QV_SMTP_STRING
#undef QV_SMTP_VALUE

XString ClsMailMan::get_SmtpHost() {
  CritSecExitor lock{*this};
  return fromUtf8(m_smtp.host);
}

void ClsMailMan::put_SmtpHost(const XString& host) {
  CritSecExitor lock{*this};
  // One that holds a line break is kept as given, for the connect to refuse.
  const std::string& raw = host.getUtf8();
  m_smtp.host = containsAnyOf(raw, lineEndChars) ? raw : std::string{trimmed(raw)};
}

XString ClsMailMan::get_SmtpPassword() {
  CritSecExitor lock{*this};
  return m_smtp.password;
}

void ClsMailMan::put_SmtpPassword(const XString& password) {
  CritSecExitor lock{*this};
  m_smtp.password.secureClear();
  m_smtp.password.setVerbatim(password.getUtf8());
}

XString ClsMailMan::get_OAuth2AccessToken() {
  CritSecExitor lock{*this};
  return m_smtp.oauth2Token;
}

void ClsMailMan::put_OAuth2AccessToken(const XString& token) {
  CritSecExitor lock{*this};
  m_smtp.oauth2Token.secureClear();
  m_smtp.oauth2Token.setVerbatim(token.getUtf8());
  m_pop3.oauth2AccessToken.secureClear();
  m_pop3.oauth2AccessToken.setVerbatim(token.getUtf8());
}

int ClsMailMan::get_ReadTimeout() {
  CritSecExitor lock{*this};
  return static_cast<int>(m_pop3.readTimeoutMs / 1000);
}

void ClsMailMan::put_ReadTimeout(int seconds) {
  CritSecExitor lock{*this};
  m_smtp.readTimeoutMs = seconds <= 0 ? 0 : static_cast<uint32_t>(std::min(seconds, 4'000'000)) * 1000;
  m_pop3.readTimeoutMs = m_smtp.readTimeoutMs;
}

bool ClsMailMan::get_SmtpPipelining() {
  CritSecExitor lock{*this};
  return m_pipelining;
}

void ClsMailMan::put_SmtpPipelining(bool on) {
  CritSecExitor lock{*this};
  m_pipelining = on;
}

bool ClsMailMan::get_AutoFix() {
  CritSecExitor lock{*this};
  return m_autoFix;
}

void ClsMailMan::put_AutoFix(bool on) {
  CritSecExitor lock{*this};
  m_autoFix = on;
}

XString ClsMailMan::get_SmtpFailReason() {
  CritSecExitor lock{*this};
  return fromUtf8(m_smtp.failReason);
}

int ClsMailMan::get_LastSmtpStatus() {
  CritSecExitor lock{*this};
  return m_smtp.lastStatus;
}

XString ClsMailMan::get_LastSmtpStatusMsg() {
  CritSecExitor lock{*this};
  return fromUtf8(m_smtp.lastStatusText);
}

XString ClsMailMan::get_SmtpSessionLog() {
  CritSecExitor lock{*this};
  XString text;
  text.setFromAnsi(m_smtp.sessionLog);
  return text;
}

bool ClsMailMan::get_IsSmtpConnected() {
  CritSecExitor lock{*this};
  LogNull log;
  return m_smtp.isConnected(log);
}

bool ClsMailMan::get_SmtpSslServerCertVerified() {
  CritSecExitor lock{*this};
  return m_smtp.isServerCertVerified();
}

void ClsMailMan::ClearSmtpSessionLog() {
  CritSecExitor lock{*this};
  m_smtp.sessionLog.clear();
}

void ClsMailMan::autoFixSmtpSettings(SmtpConnImpl& engine, LogBase& log) {
  if (!m_autoFix) return;
  if (engine.port == 110 || engine.port == 143) {
    log.logInfo(engine.port == 110 ? "AutoFix: Port 110 is for POP3.  Using port 25 for SMTP."
                                   : "AutoFix: Port 143 is for IMAP.  Using port 25 for SMTP.");
    log.logInfo(kAutoFixHint);
    engine.port = 25;
  }
  if (engine.port == 465) {
    if (!engine.implicitTls || engine.startTls) {
      log.logInfo("AutoFix: SMTP port 465 is typically for implicit SSL/TLS.");
      log.logInfo(kAutoFixHint);
    }
    engine.implicitTls = true;
    engine.startTls = false;
  } else if (engine.port == 25 && engine.implicitTls) {
    log.logInfo("AutoFix: SMTP port 25 is typically for unencrypted or explicit SSL/TLS.");
    log.logInfo(kAutoFixHint);
    engine.implicitTls = false;
  } else if (engine.port == 587) {
    for (const std::string_view fragment : kExplicitTlsHosts) {
      if (!containsSubstringNoCase(engine.host, fragment)) continue;
      if (engine.implicitTls || !engine.startTls) {
        log.logInfo("AutoFix: SMTP port 587 requires explicit SSL/TLS for this mail server.");
        log.logInfo(kAutoFixHint);
      }
      engine.implicitTls = false;
      engine.startTls = true;
      break;
    }
  }
  // Implicit TLS and STARTTLS exclude each other; implicit TLS wins.
  if (engine.implicitTls) engine.startTls = false;
}

bool ClsMailMan::ensureSmtpSession(SocketParams& sp, LogBase& log) {
  LogContextExitor context{log, "ensureSmtpSession"};
  if (m_smtp.port == 587 && m_smtp.implicitTls) {
    log.logInfo(
        "Port 587 is the customary explicit SSL/TLS SMTP port.  For explicit SSL/TLS, set SmtpSsl equal to "
        "0/false, and set StartTLS equal to 1/true");
  }
  autoFixSmtpSettings(m_smtp, log);
  if (m_smtp.port == 443) {
    log.logError(
        "Warning: Port 443 is the HTTPS port.  MailMan expects to be talking to an SMTP server using the "
        "SMTP "
        "protocol, not an HTTP server using the HTTP protocol.");
  }
  if (!m_smtp.smtpConnect(*this, sp, log)) return log.fail("Failed to connect to SMTP server");
  if (m_smtp.isAuthenticated()) return true;
  if (!m_smtp.smtpAuthenticate(*this, sp, log)) {
    // A session that did not log in is not kept: the next call starts afresh.
    m_smtp.closeSmtpConnection();
    return log.fail("Failed to connect to SMTP server");
  }
  return true;
}

bool ClsMailMan::refuseBrokenAddresses(std::initializer_list<std::string_view> addresses, LogBase& log) {
  for (const std::string_view address : addresses) {
    if (address.find_first_of(std::string_view{"\r\n\0", 3}) == address.npos) continue;
    m_smtp.failReason = "Failed";
    log.logData("address", address);
    return log.fail("An address holds a CR, LF or NUL: nothing is sent.");
  }
  for (const std::string_view address : addresses) {
    if (bracketsPair(address)) continue;
    m_smtp.failReason = "InvalidSetting";
    log.logData("address", address);
    return log.fail("An address holds an angle bracket that pairs with none: nothing is sent.");
  }
  // Nor is a text that leaves a quote or a comment open, or holds a backslash or a ')' outside them
  // (`"evil@evil.test`, `\"evil@evil.test`): AddTo refuses it, and the looser reading of a raw list would
  // find an address in it that a reader of the message takes for none.
  for (const std::string_view address : addresses) {
    if (!Email2::leavesMarkOpen(address)) continue;
    m_smtp.failReason = "InvalidSetting";
    log.logData("address", address);
    return log.fail("An address leaves a quote, a comment or angle brackets open: nothing is sent.");
  }
  return true;
}

// A raw send's sender, read as `From` reads one (`Email2::readSenderText`); a text that is no single mailbox
// fails the send before it connects.
std::optional<std::string> ClsMailMan::readSender(std::string_view from, LogBase& log) {
  std::optional<std::string> read = Email2::readSenderText(from);
  if (read) return read;
  m_smtp.failReason = "InvalidSetting";
  log.logData("from", from);
  return log.fail("The sender is no single mailbox; nothing was sent.");
}

bool ClsMailMan::ensureSmtpSessionFor(const SmtpEnvelope& envelope, SocketParams& sp, LogBase& log) {
  return m_smtp.checkEnvelope(envelope, log) && ensureSmtpSession(sp, log);
}

// An e-mail's address that would go into MAIL FROM, RCPT TO or an address field is sent as it stands after
// the merge, and so is every header field, or the e-mail is not sent at all.
bool ClsMailMan::refuseUnsendableAddress(const ClsEmail& email, LogBase& log) {
  const std::optional<std::string> reason = email.whyUnsendable();
  if (!reason) return true;
  m_smtp.failReason = "InvalidSetting";
  return log.fail(*reason);
}

bool ClsMailMan::readRawRecipients(std::string_view list, std::vector<std::string>& recipients,
                                   LogBase& log) {
  // Empty angle brackets, or brackets that hold only a comment or an empty quoted string, name no address:
  // the send fails, which would otherwise go to fewer than the caller named.
  if (Email2::holdsEmptyAngles(list)) {
    m_smtp.failReason = "InvalidSetting";
    log.logData("recipients", list);
    return log.fail("An entry of the recipients holds no address in its angle brackets: nothing is sent.");
  }
  for (const _qvEmailAddress& address : _qvEmailAddress::parseEmailAddressList(list, log)) {
    // So does an entry that names no address (a name or encoded words alone).
    const std::string_view read = trimmed(address.m_address);
    if (read.empty()) {
      m_smtp.failReason = "InvalidSetting";
      log.logData("entry", address.m_friendlyName);
      return log.fail("An entry of the recipients names no address: nothing is sent.");
    }
    // A recipient named twice, in any case or form of its domain, is sent to once.
    if (std::ranges::none_of(recipients, [&](const std::string& seen) {
          return _qvEmailAddress::sameEnvelopeAddress(seen, read);
        }))
      recipients.emplace_back(read);
  }
  return true;
}

std::optional<SmtpEnvelope> ClsMailMan::mimeEnvelope(std::string_view from, std::string_view recipients,
                                                     LogBase& log, bool rawBytes) {
  m_badAddresses.clear();
  m_sentTo.clear();
  if (!refuseBrokenAddresses({from, recipients}, log)) return std::nullopt;
  const std::optional<std::string> reversePath = readSender(from, log);
  if (!reversePath) return std::nullopt;
  SmtpEnvelope envelope;
  envelope.reversePath = *reversePath;
  envelope.pipelining = m_pipelining;
  if (trimmed(recipients).empty()) {
    m_smtp.failReason = "NoRecipients";
    if (!rawBytes) return log.fail("No email recipients");
    log.logError("No SMTP recipients..");
    return log.fail("Aborting before any SMTP communications.");
  }
  if (!readRawRecipients(recipients, envelope.recipients, log)) return std::nullopt;
  if (envelope.recipients.empty()) {
    m_smtp.failReason = "NoRecipients";
    return log.fail(rawBytes ? "No valid SMTP recipients" : "No valid email recipients");
  }
  return envelope;
}

bool ClsMailMan::sendMime(std::string_view from, std::string_view recipients, ByteView mime,
                          ProgressMonitor* monitor, LogBase& log, bool rawBytes) {
  std::optional<SmtpEnvelope> envelope = mimeEnvelope(from, recipients, log, rawBytes);
  return envelope && sendMimeEnvelope(*envelope, mime, monitor, log, rawBytes);
}

bool ClsMailMan::sendMimeEnvelope(SmtpEnvelope& envelope, ByteView mime, ProgressMonitor* monitor,
                                  LogBase& log, bool rawBytes) {
  // Progress counts the message bytes and a share for each command, in bytes as well.
  const auto count = static_cast<int64_t>(envelope.recipients.size());
  const auto size = static_cast<int64_t>(mime.size());
  SocketParams sp{monitor};
  if (!rawBytes) {
    if (monitor) monitor->progressReset(80 * count + size + 180);
    if (!ensureSmtpSessionFor(envelope, sp, log)) return false;
  } else {
    if (monitor) monitor->progressReset(size + 50 * (count + 2));
    if (!consumeSendProgress(sp, log) || !ensureSmtpSessionFor(envelope, sp, log) ||
        !consumeSendProgress(sp, log))
      return false;
  }
  if (!rawBytes && abortedBeforeSend(sp, log)) return false;
  const bool sent = sendEnvelope(envelope, mime, sp, log, false,
                                 rawBytes ? "Mail sending aborted by application" : kSendAborted);
  if (sent && monitor) monitor->consumeRemaining();
  return sent;
}

bool ClsMailMan::consumeSendProgress(SocketParams& sp, LogBase& log) {
  if (!sp.progressMonitor || !sp.progressMonitor->consumeProgress(200, log)) return true;
  sp.aborted = true;
  m_smtp.failReason = "Aborted";
  return log.fail("Mail sending aborted by application");
}

bool ClsMailMan::SendMime(const XString& from, const XString& recipients, const XString& mime,
                          ProgressEvent* events) {
  MethodFrame call{*this, "SendMime", events};
  m_smtp.failReason = "Success";
  // The addresses are read first, and only then the text they are sent.
  std::optional<SmtpEnvelope> envelope = mimeEnvelope(from.getUtf8(), recipients.getUtf8(), call.log());
  if (!envelope) return call.fail();
  const std::optional<std::string> sent = mimeTextBytes(mime, call.log());
  if (!sent) return call.fail();
  const bool ok = sendMimeEnvelope(*envelope, asBytes(*sent), call.monitor(), call.log());
  m_smtp.setFailReasonFromResult(ok);
  return call.finish(ok);
}

bool ClsMailMan::SendMimeBytes(const XString& from, const XString& recipients, ByteView mime,
                               ProgressEvent* events) {
  MethodFrame call{*this, "SendMimeBytes", events};
  m_smtp.failReason = "Success";
  call.log().clearLastJsonData();
  if (!refuseBrokenAddresses({from.getUtf8(), recipients.getUtf8()}, call.log())) return call.fail();
  if (isQueueFile(from, recipients, mime, call.log())) {
    SocketParams sp{call.monitor()};
    return call.finish(relvo_send(mime, sp, call.log()));
  }
  const bool ok = sendMime(from.getUtf8(), recipients.getUtf8(), mime, call.monitor(), call.log(), true);
  m_smtp.setFailReasonFromResult(ok);
  return call.finish(ok);
}

bool ClsMailMan::QuickSend(const XString& from, const XString& to, const XString& subject,
                           const XString& body, const XString& smtpHost, ProgressEvent* events) {
  MethodFrame call{*this, "QuickSend", events};
  LogBase& log = call.log();
  m_smtp.failReason = "Success";
  // The sender and recipients are read as SendMime reads them, and go into the envelope so.
  std::optional<SmtpEnvelope> envelope = mimeEnvelope(from.getUtf8(), to.getUtf8(), log);
  if (!envelope) return call.fail();
  const std::string& reversePath = envelope->reversePath;
  const auto subjectLine = headerLineValue(subject.view());
  if (!subjectLine) {
    m_smtp.failReason = "InvalidSetting";
    return call.fail("The subject holds a CR or LF, which would end its header line: nothing is sent.");
  }
  const std::unique_ptr<Email2> email = Email2::createEmail(log);
  if (!email) return call.fail("Failed to create the e-mail.");
  email->setHeaderField("Subject", *subjectLine, log);
  // The sender was read as the From setter reads it; should the setter still refuse a sender with an address,
  // the message would go with another reverse path than the one given. A name alone gives the null one.
  if (!email->setFrom(from.getUtf8(), log) && !reversePath.empty()) {
    m_smtp.failReason = "InvalidSetting";
    return call.fail("The sender is no single mailbox; nothing was sent.");
  }
  email->addMultipleRecipients(1, to.getUtf8(), log, true);
  std::string type = "text/plain";
  email->setBody(DataBuffer{asBytes(body.getUtf8())}, true, type, log);
  email->prepareTransferEncodings(log);
  std::string mime;
  if (!email->assembleMimeBody(mime, {.excludedFieldPrefix = "QVX-"}, log)) {
    m_smtp.failReason = "InvalidSetting";
    return call.fail();
  }

  // The host given here serves this call only.
  std::string keptHost = std::exchange(m_smtp.host, smtpHost.getUtf8());
  const bool ok = sendMimeEnvelope(*envelope, asBytes(mime), call.monitor(), log);
  m_smtp.host = std::move(keptHost);
  m_smtp.setFailReasonFromResult(ok);
  return call.finish(ok);
}

bool ClsMailMan::OpenSmtpConnection(ProgressEvent* events) {
  MethodFrame call{*this, "OpenSmtpConnection", events};
  call.log().clearLastJsonData();
  m_smtp.failReason = "Success";
  SocketParams sp{call.monitor()};
  const bool ok = ensureSmtpSession(sp, call.log());
  m_smtp.setFailReasonFromResult(ok);
  return call.finish(ok);
}

bool ClsMailMan::CloseSmtpConnection(ProgressEvent* events) {
  MethodFrame call{*this, "CloseSmtpConnection", events};
  if (m_smtp.isConnected(call.log())) m_smtp.sendQuit(call.monitor(), call.log());
  m_smtp.closeSmtpConnection();
  return call.finish(true);
}

bool ClsMailMan::verify(bool login, std::string_view method, ProgressEvent* events) {
  MethodFrame call{*this, method, events};
  call.log().clearLastJsonData();
  SmtpConnImpl probe;
  probe.host = m_smtp.host;
  probe.port = m_smtp.port;
  probe.implicitTls = m_smtp.implicitTls;
  probe.startTls = m_smtp.startTls;
  probe.startTlsIfPossible = m_smtp.startTlsIfPossible;
  probe.readTimeoutMs = m_smtp.readTimeoutMs;
  probe.heloHostname = m_smtp.heloHostname;
  if (login) {
    probe.userName = m_smtp.userName;
    probe.password = m_smtp.password;
    probe.oauth2Token = m_smtp.oauth2Token;
    probe.loginDomain = m_smtp.loginDomain;
    probe.authMethod = m_smtp.authMethod;
  }
  autoFixSmtpSettings(probe, call.log());
  SocketParams sp{call.monitor()};
  bool ok = probe.smtpConnect(*this, sp, call.log());
  if (ok && login) ok = probe.smtpAuthenticate(*this, sp, call.log());
  if (!ok) sp.logSocketResults("initSmtp", call.log());
  m_smtp.failReason = probe.failReason;
  m_smtp.lastStatus = probe.lastStatus;
  m_smtp.lastStatusText = probe.lastStatusText;
  m_smtp.setFailReasonFromResult(ok);
  return call.finish(ok);
}

bool ClsMailMan::VerifySmtpConnection(ProgressEvent* events) {
  return verify(false, "VerifySmtpConnection", events);
}

bool ClsMailMan::VerifySmtpLogin(ProgressEvent* events) {
  return verify(true, "VerifySmtpLogin", events);
}

}  // namespace quorvan
