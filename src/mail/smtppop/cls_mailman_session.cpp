
/*
 * Opens, authenticates, probes and resets the SMTP session, and reports what the last send or
 * check found. The methods that talk to the server set failReason to "Success", do their own
 * checks, get a session, and then issue their command, so a bad argument fails before anything
 * connects. The session lives in m_smtp and is shared with the sends. VerifyRecips fills the same
 * m_badAddresses and m_sentTo that the sends fill, and the getters copy them out under the
 * object's lock.
 */
#include "basics/cls_string_array.h"
#include "core/ascii.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "mail/smtppop/cls_mailman.h"
#include "mime/cls_email.h"
#include "mime/email2.h"
#include "mime/email_address.h"
#include "net/connection/socket2.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/system_certs.h"
#include "runtime/method_frame.h"
#include "text/codecs/content_coding.h"

namespace quorvan {

namespace {

Ref<ClsStringArray> arrayOf(const std::vector<std::string>& list) {
  const auto array = makeRef<ClsStringArray>();
  // Set before the loop, so that an address recorded twice, as by two messages of one send, is
  // listed once.
  array->put_Unique(true);
  for (const std::string& entry : list) array->appendUtf8(entry);
  return array;
}

}  // namespace

// The SMTP session itself and what it tells of the last send.

bool ClsMailMan::SmtpConnect(ProgressEvent* events) {
  MethodFrame call{*this, "SmtpConnect", events};
  call.log().clearLastJsonData();
  m_smtp.failReason = "Success";
  SocketParams sp{call.monitor()};
  autoFixSmtpSettings(m_smtp, call.log());
  const bool ok = m_smtp.smtpConnect(*this, sp, call.log());
  // The reason found while connecting is stored first, then setFailReasonFromResult settles it
  // against the result; the two calls must keep this order.
  setConnectFailReason(sp.connectFailReason);
  m_smtp.setFailReasonFromResult(ok);
  return call.finish(ok);
}

bool ClsMailMan::SmtpAuthenticate(ProgressEvent* events) {
  MethodFrame call{*this, "SmtpAuthenticate", events};
  call.log().clearLastJsonData();
  m_smtp.failReason = "Success";
  SocketParams sp{call.monitor()};
  // Both are asked, since a login counts for nothing once its connection is gone. If either fails,
  // ensureSmtpSession brings the session up.
  bool ok = m_smtp.isAuthenticated() && m_smtp.isConnected(call.log());
  if (!ok) ok = ensureSmtpSession(sp, call.log());
  m_smtp.setFailReasonFromResult(ok);
  return call.finish(ok);
}

bool ClsMailMan::SmtpNoop(ProgressEvent* events) {
  MethodFrame call{*this, "SmtpNoop", events};
  call.log().clearLastJsonData();
  m_smtp.failReason = "Success";
  SocketParams sp{call.monitor()};
  // The && keeps NOOP from being sent when no session could be had; the result is then that of the
  // session.
  const bool ok = ensureSmtpSession(sp, call.log()) && m_smtp.smtpNoop(sp, call.log());
  m_smtp.setFailReasonFromResult(ok);
  return call.finish(ok);
}

bool ClsMailMan::SmtpReset(ProgressEvent* events) {
  MethodFrame call{*this, "SmtpReset", events};
  call.log().clearLastJsonData();
  m_smtp.failReason = "Success";
  SocketParams sp{call.monitor()};
  const bool ok = ensureSmtpSession(sp, call.log()) && m_smtp.smtpRset(sp, call.log());
  m_smtp.setFailReasonFromResult(ok);
  return call.finish(ok);
}

std::optional<XString> ClsMailMan::SmtpSendRawCommand(const XString& command, const XString& charset,
                                                      bool encodeBase64, ProgressEvent* events) {
  MethodFrame call{*this, "SmtpSendRawCommand", events};
  LogBase& log = call.log();
  log.clearLastJsonData();
  m_smtp.failReason = "Success";
  const std::string_view text = command.getUtf8();
  // The command is one line, encoded or not: a CR, LF or NUL anywhere, at an end too, fails the call before
  // connecting, and is never cut away.
  if (containsAnyOf(text, std::string_view{"\r\n\0", 3}))
    return call.fail("A raw command is one line: it holds CR, LF or NUL; nothing was sent.");
  // Converted before connecting, so that a command that the charset cannot carry never goes out.
  const std::string_view name = trimmed(charset.getUtf8());
  // The charset decides the bytes on the wire: by default "é" goes out as the one byte E9, while
  // with utf-8 it goes as C3 A9.
  std::optional<DataBuffer> converted = stringToCharsetBytes(name.empty() ? "windows-1252" : name, text, log);
  if (!converted) return call.fail();
  DataBuffer bytes = std::move(*converted);
  SocketParams sp{call.monitor()};
  if (!ensureSmtpSession(sp, log)) {
    m_smtp.setFailReasonFromResult(false);
    return call.fail();
  }
  // Encoding comes after the conversion, so the Base64 stands for the charset's bytes: "é" gives
  // 6Q== from windows-1252 and w6k= from utf-8. The whole command is encoded, its verb too.
  if (encodeBase64) bytes = DataBuffer{asBytes(ContentCoding::encodeBase64(bytes))};
  std::string reply;
  const bool ok = m_smtp.smtpRawCommand(bytes, reply, sp, log);
  m_smtp.setFailReasonFromResult(ok);
  if (!ok) return call.fail();
  log.logDataLong("smtpStatus", m_smtp.lastStatus);
  log.logData("smtpResponse", trimmed(reply));
  XString out;
  out.setFromAnsi(reply);
  return call.finish(std::optional{std::move(out)});
}

bool ClsMailMan::IsSmtpDsnCapable(ProgressEvent* events) {
  MethodFrame call{*this, "IsSmtpDsnCapable", events};
  m_smtp.failReason = "Success";
  autoFixSmtpSettings(m_smtp, call.log());
  SocketParams sp{call.monitor()};
  // Without a connection, the server was not asked.
  if (!m_smtp.smtpConnect(*this, sp, call.log())) return call.fail();
  // The call succeeds once the server was reached, whatever it offers. A false return therefore
  // means "no DSN" when the call succeeded, and "not asked" when it failed.
  call.finish(true);
  return m_smtp.offersDsn();
}

bool ClsMailMan::VerifyRecips(ClsEmail& email, ClsStringArray& badAddrs, ProgressEvent* events) {
  MethodFrame call{*this, "VerifyRecips", events};
  LogBase& log = call.log();
  LogContextExitor context{log, "VerifyRecipients"};
  log.clearLastJsonData();
  m_smtp.failReason = "Success";
  // Emptied ahead of the checks, so a call that fails early doesn't leave the addresses of a
  // former one in the caller's array.
  badAddrs.Clear();
  CritSecExitor emailLock{email};
  Email2* model = email.model();
  if (!model) {
    m_smtp.failReason = "InternalFailure";
    return call.fail("Internal email is null");
  }
  if (!refuseUnsendableAddress(email, log)) return call.fail();
  // Two optionals are nested: an empty outer one means the list could not be read or was refused,
  // an empty inner one that the e-mail names no list file.
  const auto list = readEmailDistList(email, log);
  if (!list) return call.fail();
  SmtpEnvelope envelope = envelopeOf(email, log);
  // The members of a distribution list take the place of the recipients, as SendEmail sends them.
  if (*list) {
    envelope.recipients.clear();
    LogNull quiet{log};
    for (const std::string& entry : **list) {
      for (const _qvEmailAddress& address : _qvEmailAddress::parseEmailAddressList(entry, quiet)) {
        const std::string_view read = trimmed(address.m_address);
        if (!read.empty()) envelope.recipients.emplace_back(read);
      }
    }
  }
  // The envelope is marked as a check of recipients, which is why sendSmtpEmail gets no message
  // bytes below.
  envelope.verifyOnly = true;
  envelope.pipelining = m_pipelining;
  // As SendEmail, an e-mail without recipients fails before it connects.
  if (envelope.recipients.empty()) {
    m_smtp.failReason = "NoRecipients";
    return call.fail("No email recipients");
  }
  SocketParams sp{call.monitor()};
  if (!ensureSmtpSessionFor(envelope, sp, log)) return call.fail("Failed to connect to SMTP server.");
  SmtpOutcome outcome;
  // Called directly and not through sendEnvelope, so there is no second try on a new connection.
  const bool ok = m_smtp.sendSmtpEmail(envelope, {}, outcome, sp, log);
  // The lists are replaced here, where sendEnvelope appends to them, and this is done on failure
  // too, so that the addresses refused so far still reach the caller.
  m_badAddresses = std::move(outcome.refused);
  m_sentTo = std::move(outcome.accepted);
  for (const std::string& address : m_badAddresses) badAddrs.appendUtf8(address);
  return call.finish(ok);
}

Ref<ClsStringArray> ClsMailMan::GetBadEmailAddrs() {
  CritSecExitor lock{*this};
  return arrayOf(m_badAddresses);
}

Ref<ClsStringArray> ClsMailMan::GetSentToEmailAddrs() {
  CritSecExitor lock{*this};
  // The caller gets a copy, which a later send doesn't change.
  return arrayOf(m_sentTo);
}

void ClsMailMan::ClearBadEmailAddresses() {
  CritSecExitor lock{*this};
  // m_sentTo is left as it is.
  m_badAddresses.clear();
}

Ref<ClsCert> ClsMailMan::GetSmtpSslServerCert() {
  MethodFrame call{*this, "GetSmtpSslServerCert"};
  // Looks at the connection as it stands and opens none. The Ref keeps the socket alive while its
  // certificates are read.
  const Ref<Socket2> socket = m_smtp.socket();
  if (!socket || !socket->isTls()) return call.fail("There is no TLS connection to an SMTP server.");
  const Ref<Certificate> cert = socket->getRemoteServerCerts(&getSystemCerts(), call.log());
  if (!cert) return call.fail("The server sent no certificate.");
  return call.finish(ClsCert::createFromCert(cert, call.log(), &getSystemCerts()));
}

}  // namespace quorvan
