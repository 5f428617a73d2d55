/*
 * Keeps one SMTP connection: opens it, greets the server, switches to TLS where that is set or
 * offered, and exchanges commands and replies over it. smtpConnect reuses the open connection when
 * connectionIsReady finds the same settings behind it; otherwise it goes through socketConnect,
 * the greeting, STARTTLS and EHLO, and then records the settings in m_session. Commands go out
 * through sendCommand and answers come in through readReply, and the two must stay in step: where
 * they no longer are, the connection is closed. What ehlo stores about the server steers the login
 * that follows. Failures leave their cause in failReason.
 */
#include "mail/smtppop/smtp_conn.h"
#include "mail/smtppop/smtp_conn_common.h"

#include "mime/dot_stuffer.h"

#include <array>

#include "auth/ntlm_login.h"
#include "auth/sasl.h"
#include "core/ascii.h"
#include "core/log_base.h"
#include "core/split.h"
#include "files/fs/file_sys.h"
#include "files/io/output.h"
#include "mime/dot_stuffer.h"
#include "mime/email2.h"
#include "mime/mime_field.h"
#include "net/connection/socket2.h"
#include "net/socket/answer_deadline.h"
#include "net/socket/cls_tls.h"
#include "net/socket/socket_params.h"
#include "net/socket/tcp_stream.h"
#include "net/ssh/transport.h"
#include "platform/clock.h"
#include "text/codecs/content_coding.h"
#include "text/codecs/hex_escape.h"
#include "text/codecs/punycode.h"

namespace quorvan {

using smtp_conn::base64;
using smtp_conn::isStatusClass2;

namespace {

// A reply of more is no SMTP reply, and the connection is given up (RFC 5321 lines are at most 512 bytes).
constexpr size_t kMaxReplyBytes = 1024 * 1024;
// A connection that has been idle for this long is replaced in smtpConnect, even if it still looks
// open.
constexpr uint64_t kMaxIdleMs = 60000;

// CR, LF or NUL in a value that goes into a command line would end that line and start another.
bool hasLineBreak(std::string_view text) {
  // The length 3 is needed because the literal holds a NUL: without it the view would end there,
  // and a NUL in the text would go unnoticed.
  return text.find_first_of(std::string_view{"\r\n\0", 3}) != text.npos;
}

}  // namespace

// Joins the lines without their codes: "250-a" and "250 b" give "a", a line feed and "b". The
// std::min matters because substr throws when its start lies beyond the end of the line. Empty
// lines at the start add no line feed.
std::string SmtpResponse::text() const {
  std::string joined;
  for (const std::string& line : lines) {
    if (!joined.empty()) joined += '\n';
    joined += trimmedRight(std::string_view{line}.substr(std::min<size_t>(4, line.size())));
  }
  return joined;
}

SmtpConnImpl::SmtpConnImpl() = default;

// Says QUIT only over a live connection, and closes it whatever the server answers.
SmtpConnImpl::~SmtpConnImpl() {
  LogNull log;
  if (!m_connection || !m_connection->isConnected(log)) return;
  // Keeps the destructor from waiting long for the QUIT: 0 and anything above 5000 become 5000,
  // while 3000 stays.
  if (readTimeoutMs == 0 || readTimeoutMs > 5000) readTimeoutMs = 5000;
  sendQuit(nullptr, log);
  closeSmtpConnection();
}

bool SmtpConnImpl::isConnected(LogBase& log) {
  return m_connection && m_connection->isConnected(log);
}

bool SmtpConnImpl::isServerCertVerified() const {
  return m_connection && m_connection->isServerCertVerified();
}

// Brings failReason into line with the outcome of a call. A particular reason such as "Timeout"
// survives a failure; only a leftover "Success" turns into "Failed". On success, a reason from an
// earlier step is dropped.
void SmtpConnImpl::setFailReasonFromResult(bool success) {
  if (success && failReason != "Success") failReason = "Success";
  if (!success && failReason == "Success") failReason = "Failed";
}

// May be called with no connection open. It also ends the login and empties m_session.host, so
// connectionIsReady cannot match until smtpConnect has succeeded again. m_connection is null
// afterwards, so a caller must not use it without a new check.
void SmtpConnImpl::closeSmtpConnection() {
  m_authenticated = false;
  if (m_connection) {
    LogNull log;
    m_connection->sockClose({.maxWaitMs = 60}, nullptr, log);
    m_connection = nullptr;
  }
  m_session.host.clear();
  m_session.port = 0;
  m_session.password.secureClear();
  m_session.oauth2Token.secureClear();
}

// Reads the flags that the last read or write left in sp, so it has to run before sp is used
// again. Whatever is neither a time-out nor an abort counts as a lost connection, a reply that is
// too large included.
void SmtpConnImpl::noteIoFailure(const SocketParams& sp) {
  if (sp.timedOut) {
    failReason = "Timeout";
  } else if (sp.aborted) {
    failReason = "Aborted";
  } else {
    failReason = "ConnectionLost";
  }
}

// ---- command channel

std::optional<SmtpResponse> SmtpConnImpl::readReply(SocketParams& sp, LogBase& log) {
  // Flags left by an earlier operation would make noteIoFailure report the wrong cause.
  sp.initFlags();
  if (!m_connection) return std::nullopt;
  SmtpResponse reply;
  size_t total = 0;
  // Each wait has the idle timeout, and the reply as a whole its own time, so that one trickled in a byte
  // before each time-out ends too.
  AnswerDeadline deadline{readTimeoutMs, sp};
  for (;;) {
    deadline.received(total);
    // The limit shrinks with each line: after 1,000,000 bytes, 48,576 are left. The subtraction
    // cannot wrap, because the loop ends as soon as total passes kMaxReplyBytes.
    std::optional<std::string> line =
        m_connection->receiveUntilMatchSb("\r\n", kMaxReplyBytes - total, readTimeoutMs, sp, log);
    if (!line) {
      noteIoFailure(sp);
      if (deadline.hasPassed()) {
        log.logError(
            "The SMTP reply came too slowly: slower than 64 KiB per idle timeout after two of them.");
        log.logDataLong("idleTimeoutMs", readTimeoutMs);
      } else if (sp.timedOut) {
        log.logError("No SMTP reply came within the idle timeout.");
        log.logDataLong("idleTimeoutMs", readTimeoutMs);
      } else if (sp.connectionClosed) {
        log.logError("The SMTP server closed the connection before its reply.");
      } else if (!sp.aborted) {
        // No time-out, no close and no abort: what remains is a line that did not end within the
        // limit given to the read.
        log.logError("The SMTP reply is larger than 1 MiB.");
      }
      closeSmtpConnection();
      return std::nullopt;
    }
    // A line already at hand is taken whatever the room left: the sum is what holds the reply to its limit.
    total += line->size();
    if (total > kMaxReplyBytes) {
      noteIoFailure(sp);
      log.logError("The SMTP reply is larger than 1 MiB.");
      closeSmtpConnection();
      return std::nullopt;
    }
    sessionLog += *line;
    const std::string trimmedLine{trimmed(*line)};
    log.logData("SmtpCmdResp", trimmedLine);
    if (!trimmedLine.empty()) log.setLastJsonString("smtp.lastResponse", trimmedLine);
    // This adds only a hint to the log; the reply is handled like any other.
    if (line->find("501 Syntax error - line too long") != std::string::npos) {
      log.logInfo("Try sending this email using the quoted-printable or base64 transfer encoding.");
    }
    // Taken before the line is moved into the reply. A line shorter than four bytes gives 'x',
    // which is not among the separators accepted below.
    const char fourth = line->size() >= 4 ? (*line)[3] : 'x';
    reply.lines.push_back(std::move(*line));
    // Each line begins with the three digits of the code (RFC 5321 section 4.2). Any other line is the rest
    // of something the session lost count of, and the replies after it cannot be told apart.
    const std::string_view code = std::string_view{reply.lines.back()}.substr(0, 3);
    // "250 OK", "250-SIZE" and a bare "250" with its line end pass; "25 OK", "2500 x" and "000 x"
    // do not. Refusing "000" also keeps status 0 free to mean that no answer came, which sayHello
    // relies on.
    if (reply.lines.back().size() < 4 || !consistsOf(code, isDigit) || code == "000" ||
        (fourth != '-' && fourth != ' ' && fourth != '\r' && fourth != '\n' && fourth != '\0')) {
      log.logData("responseLine", trimmedLine);
      log.logError("Unrecognized response from SMTP server");
      closeSmtpConnection();
      return std::nullopt;
    }
    // A "-" after the code announces another line, so "250-PIPELINING" goes on and "250 DSN" ends
    // the reply.
    if (fourth != '-') break;
  }
  // The last line gives the status of the whole reply, even if an earlier line had another code.
  const std::string_view last = reply.lines.back();
  int status = 0;
  // The three characters were checked to be digits above: "354" builds up as 3, 35, 354.
  for (const char c : last.substr(0, 3)) status = status * 10 + (c - '0');
  reply.status = status;
  lastStatus = status;
  lastStatusText = std::string{trimmed(last)};
  log.setLastJsonInt("smtp.lastStatus", status);
  return reply;
}

// A command is either not sent, or sent whole and owed its reply: an abort is heeded before it goes out and
// while its reply is awaited (which closes the connection), never while it is written.
bool SmtpConnImpl::sendCommand(std::string_view line, bool secret, SocketParams& sp, LogBase& log) {
  sp.initFlags();
  if (!m_connection) return log.fail("no connection.");
  // Every command, and every pipelined batch of them, passes here: text that holds a NUL or a CR or LF that
  // is not part of a line's CRLF goes nowhere, and the connection stays as it was.
  if (!isWholeCommandLines(line))
    return log.fail("The command holds CR, LF or NUL inside a line; nothing was sent.");
  // Only this text reaches the logs, so a line sent with secret set does not appear in them.
  std::string shown{secret ? std::string_view{"{PasswordOrCredentials}"} : line};
  // Puts a batch of commands on one log line. The loop ends because the replacement contains no CR
  // LF itself.
  for (size_t at; (at = shown.find("\r\n")) != std::string::npos;) shown.replace(at, 2, "<CRLF>");
  // Nothing has been written yet, so an abort here leaves the connection open and in step.
  if (sp.abortCheck(log)) {
    failReason = "Aborted";
    log.logData("SmtpCmdNotSent", shown);
    return log.fail("Aborted by application before sending the command.");
  }
  sessionLog += shown;
  sessionLog += '\n';
  Unabortable write;
  if (!m_connection->sendFewBytes(asBytes(line), readTimeoutMs, write, log)) {
    // The write ran with its own abort state, so its outcome has to be passed to sp before
    // noteIoFailure reads the flags there.
    write.reportTo(sp);
    log.logData("SmtpCmdSendFailed", shown);
    noteIoFailure(sp);
    // Part of the command may have gone: the conversation is out of step.
    closeSmtpConnection();
    return false;
  }
  log.logData("SmtpCmdSent", shown);
  // The command's bytes count toward the percentage; an abort that this asks for is heeded by the read.
  (void)sp.consumeProgress(line.size(), log);
  return true;
}

// An empty result covers both a command that was not sent and a reply that did not come. After a
// refused or aborted send the connection is still open; after a failed write or read it is closed.
std::optional<SmtpResponse> SmtpConnImpl::command(std::string_view line, bool secret, SocketParams& sp,
                                                  LogBase& log) {
  if (!sendCommand(line, secret, sp, log)) return std::nullopt;
  return readReply(sp, log);
}

// ---- connection

bool SmtpConnImpl::connectionIsReady(LogBase& log) {
  // Every setting that shapes the connection or the login takes part, so a new password alone
  // forces a new connection instead of sending under the earlier login. The host is compared in
  // lower case, as smtpConnect stores it.
  const bool sameIdentity = m_session.host == toLowerAscii(trimmed(host)) && m_session.port == port &&
                            m_session.implicitTls == implicitTls && m_session.startTls == startTls &&
                            m_session.userName == userName && m_session.password == password &&
                            m_session.oauth2Token == oauth2Token && m_session.loginDomain == loginDomain &&
                            m_session.authMethod == authMethod;
  if (!sameIdentity) {
    if (m_connection) log.logInfo("Need new SMTP connection");
    closeSmtpConnection();
    return false;
  }
  if (!isConnected(log)) {
    log.logInfo("No connection, need new SMTP connection.");
    closeSmtpConnection();
    return false;
  }
  // RSET drops a mail transaction that an earlier send may have left open, and its reply shows
  // that the server still answers before the connection is used again.
  if (autoReset) {
    LogContextExitor context{log, "autoReset"};
    SocketParams sp{nullptr};
    const std::optional<SmtpResponse> reply = command("RSET\r\n", false, sp, log);
    if (!reply) return false;
    if (!isStatusClass2(reply->status)) {
      log.logError("Non-success RSET response.");
      closeSmtpConnection();
      return false;
    }
  }
  log.logInfo("Using existing/open SMTP connection to send email.");
  return true;
}

// Makes the connection ready for the login, which is a separate step. Settings are checked before
// anything is opened, then an existing connection is tried, and only then is a new one made. A
// failure in making it closes everything.
bool SmtpConnImpl::smtpConnect(_clsTls& settings, SocketParams& sp, LogBase& log) {
  LogContextExitor context{log, "smtpConnect"};
  lastStatus = 0;
  lastStatusText.clear();
  if (trimmed(host).empty()) {
    failReason = "NoSmtpHostname";
    return log.fail("Application did not provide an SMTP hostname.");
  }
  if (!hostNameIsClean(host, log)) {
    failReason = "InvalidSetting";
    return false;
  }
  if (hasLineBreak(heloHostname)) {
    failReason = "InvalidSetting";
    return log.fail("The HELO host name holds CR, LF or NUL; nothing was sent.");
  }
  // Refused before connecting: the login would otherwise send the credentials cut or split, and a send its
  // DSN parameters.
  if (hasLineBreak(userName) || hasLineBreak(password.getUtf8()) || hasLineBreak(oauth2Token.getUtf8()) ||
      hasLineBreak(loginDomain)) {
    failReason = "InvalidSetting";
    return log.fail("The SMTP login name, password, token or domain holds CR, LF or NUL; nothing was sent.");
  }
  for (const auto& [name, value] : {std::pair<std::string_view, std::string_view>{"DsnNotify", dsnNotify},
                                    {"DsnEnvid", dsnEnvid},
                                    {"DsnRet", dsnRet}}) {
    if (!hasLineBreak(value)) continue;
    failReason = "InvalidSetting";
    return log.fail("A DSN setting holds CR, LF or NUL; nothing was sent.", "setting", name);
  }
  log.logData("smtpHostname", host);
  log.logDataLong("smtpPort", port);
  if (connectionIsReady(log)) {
    const uint64_t now = platform::monotonicMs();
    // 59,999 ms since the last use keeps the connection; 60,000 ms replaces it.
    if (now - m_lastUseMs < kMaxIdleMs) {
      m_lastUseMs = now;
      return true;
    }
    log.logInfo("Reconnecting because the connection has been idle for too long.");
    closeSmtpConnection();
  }

  // Whatever fails from here on leaves no half-made session behind.
  const bool connected = [&]() -> bool {
    // The log covers one connection: a reused one goes on with its log, and a new one starts
    // afresh.
    sessionLog.clear();
    if (!socketConnect(settings, sp, log)) return false;
    std::optional<SmtpResponse> greeting = readReply(sp, log);
    // A missing greeting, or one with another status, is tried once more on a new socket. A
    // connection given through smtpConnectOn gets no second try, because socketConnect then finds
    // it used up.
    if (!greeting || !isStatusClass2(greeting->status)) {
      // An abort is the caller's wish, so there is no second attempt after it.
      if (sp.aborted) {
        failReason = "Aborted";
        return false;
      }
      log.logError("Failed to get initial SMTP response..");
      log.logInfo("Will re-try one time...");
      if (!socketConnect(settings, sp, log)) return false;
      greeting = readReply(sp, log);
      if (!greeting || !isStatusClass2(greeting->status)) {
        // A reason that is already more precise, such as "Timeout", is kept.
        if (failReason == "Success") failReason = "ConnectFailed";
        return log.fail("Failed to get initial SMTP response again.");
      }
    }
    // Set before the first EHLO, because ehlo changes an empty value to "NONE" when the server
    // sends a bare AUTH line. Starting again from the setting keeps that "NONE" from carrying over
    // to the next connection.
    m_effectiveAuth = std::string{trimmed(authMethod)};
    bool rejected = false;
    // Where TLS was asked for, a server that refuses it fails the whole connection.
    if (startTls && !doStartTls(settings, true, rejected, sp, log)) return false;

    bool usedHelo = false;
    // Needed after STARTTLS too: the server's list has to be asked for again over TLS.
    if (!sayHello(usedHelo, sp, log)) return false;
    // This is the case where TLS was not demanded but is on offer. The EHLO was just answered, so
    // doStartTls is told not to send another first.
    if (!m_connection->isTls() && !m_connection->usingSshTunnel() && m_offersStartTls && startTlsIfPossible) {
      log.logInfo("This SMTP server supports STARTTLS.  Automatically doing STARTTLS...");
      if (!doStartTls(settings, false, rejected, sp, log)) {
        // If the server merely refuses, the session goes on in the clear. Any other failure, such
        // as a broken handshake, ends it.
        if (!rejected) return false;
      } else if (!sayHello(usedHelo, sp, log)) {
        return false;
      }
    }
    return true;
  }();
  if (!connected) {
    closeSmtpConnection();
    return false;
  }
  // The settings are recorded only now that all steps have succeeded, so connectionIsReady never
  // matches a connection that was left half made.
  m_session.host = toLowerAscii(trimmed(host));
  m_session.port = port;
  m_session.implicitTls = implicitTls;
  m_session.startTls = startTls;
  m_session.userName = userName;
  m_session.password = password;
  m_session.oauth2Token = oauth2Token;
  m_session.loginDomain = loginDomain;
  m_session.authMethod = authMethod;
  m_lastUseMs = platform::monotonicMs();
  return true;
}

// Runs smtpConnect over a connection that the caller has made. The old one is closed first, or
// smtpConnect might reuse it and ignore the given one. Both m_given and m_givenUsed are reset at
// the end, so later calls open their own sockets again. A null connection gives false.
bool SmtpConnImpl::smtpConnectOn(Ref<Socket2> connection, _clsTls& settings, SocketParams& sp, LogBase& log) {
  closeSmtpConnection();
  m_given = std::move(connection);
  const bool ok = m_given && smtpConnect(settings, sp, log);
  m_given = nullptr;
  m_givenUsed = false;
  return ok;
}

bool SmtpConnImpl::socketConnect(_clsTls& settings, SocketParams& sp, LogBase& log) {
  // On the second attempt the first socket may still be open, as a greeting with the wrong status
  // does not close it.
  if (m_connection) {
    m_connection->sockCloseNoLogging();
    m_connection = nullptr;
  }
  // A connection made by the caller is used once; it is never replaced by one of our own.
  if (m_given) {
    // Emptying m_given makes a second call in the same smtpConnect reach the m_givenUsed test
    // below and fail.
    m_connection = std::exchange(m_given, Ref<Socket2>{});
    m_givenUsed = true;
    return true;
  }
  if (m_givenUsed) return log.fail("The connection that was given is closed.");
  const auto connection = makeRef<Socket2>();
  if (sshTransport) connection->takeSshTransport(sshTransport);
  if (!connection->socket2Connect({std::string{trimmed(host)}, port}, implicitTls, settings, readTimeoutMs,
                                  sp, log)) {
    failReason = "ConnectFailed";
    settings.setConnectFailReason(sp.connectFailReason);
    return log.fail("Failed to connect to SMTP server..");
  }
  // Commands are short and each waits for its reply, so they should not be held back to be merged
  // with later data.
  connection->setTcpNoDelay(true, log);
  connection->SetKeepAlive(true);
  // Assigned only after the connect has succeeded; a failed attempt leaves m_connection null.
  m_connection = connection;
  return true;
}

// An empty host name gives "EHLO localhost". smtpConnect has already refused a name with a line
// break, so the result is one command line.
std::string SmtpConnImpl::heloLine(bool useHelo) const {
  std::string name = heloHostname;
  if (name.empty()) name = "localhost";
  return std::string{useHelo ? "HELO " : "EHLO "} + name + "\r\n";
}

// Sends one hello and replaces all that is known about the server with what the reply lists. The
// status stays 0 when no answer came, which lets sayHello tell silence from a refusal.
bool SmtpConnImpl::ehlo(bool useHelo, int& status, SocketParams& sp, LogBase& log) {
  LogContextExitor context{log, useHelo ? "heloCommand" : "ehloCommand"};
  status = 0;
  if (!sendCommand(heloLine(useHelo), false, sp, log)) return log.fail("Failed to send EHLO");
  const std::optional<SmtpResponse> reply = readReply(sp, log);
  if (!reply) return false;
  status = reply->status;
  if (!isStatusClass2(reply->status)) {
    failReason = "GreetingError";
    return log.fail("Non-success EHLO response.");
  }

  // Cleared and not merged, so that after STARTTLS nothing announced in the clear still counts.
  m_pipelining = m_offersStartTls = m_dsn = m_8bitMime = m_smtpUtf8 = false;
  m_mechanisms = 0;
  // The character in front of each name ties the match to the start of a word: " CRAM-MD5" is not
  // found inside "SCRAM-MD5".
  static constexpr std::pair<std::string_view, unsigned> kNames[] = {
      {" LOGIN", kLogin},     {"=LOGIN", kLogin},         {" NTLM", kNtlm},
      {" MSN", kMsn},         {" GSSAPI", kGssapi},       {" ANONYMOUS", kAnonymous},
      {" PLAIN", kPlain},     {" CRAM-MD5", kCramMd5},    {" DIGEST-MD5", kDigestMd5},
      {" XOAUTH2", kXoauth2}, {" KERBEROS_V4", kKerberos}};
  for (const std::string& raw : reply->lines) {
    const std::string_view line = trimmed(raw);
    if (line.size() < 3) {
      log.logData("smtpResponseLine", line);
      log.logInfo("SMTP response is too short.");
      continue;
    }
    // Skips the code and its separator: "250-STARTTLS" gives "STARTTLS", and a line with nothing
    // after them gives an empty keyword.
    const std::string_view keyword = line.size() > 4 ? line.substr(4) : std::string_view{};
    // A bare AUTH names no mechanism. Unless the caller chose a method, "NONE" keeps
    // smtpAuthenticate from falling back to LOGIN.
    if (equalsIgnoreCase(keyword, "AUTH") && m_effectiveAuth.empty()) m_effectiveAuth = "NONE";
    if (beginsWithIgnoreCase(keyword, "STARTTLS")) m_offersStartTls = true;
    if (beginsWithIgnoreCase(keyword, "PIPELINING")) m_pipelining = true;
    if (beginsWithIgnoreCase(keyword, "DSN")) m_dsn = true;
    if (equalsIgnoreCase(keyword, "8BITMIME")) m_8bitMime = true;
    if (equalsIgnoreCase(keyword, "SMTPUTF8")) m_smtpUtf8 = true;
    if (beginsWithIgnoreCase(keyword, "AUTH ") || beginsWithIgnoreCase(keyword, "AUTH=")) {
      // "AUTH " and "AUTH=" are both five characters long. The blank put in front lets the first
      // name match as well: "AUTH=LOGIN PLAIN" becomes " LOGIN PLAIN" and sets kLogin and kPlain.
      const std::string upper = " " + std::string{keyword.substr(5)};
      for (const auto& [name, flag] : kNames) {
        // Added to what is there, because a server may spread its mechanisms over several AUTH
        // lines.
        if (containsSubstringNoCase(upper, name)) m_mechanisms |= flag;
      }
    }
  }
  return true;
}

// EHLO, and HELO when a server that answered EHLO refused it.
bool SmtpConnImpl::sayHello(bool& usedHelo, SocketParams& sp, LogBase& log) {
  int status = 0;
  if (!usedHelo && ehlo(false, status, sp, log)) return true;
  if (!usedHelo && status == 0) return false;  // no answer at all
  // The server did answer EHLO, for instance with 502, so the older HELO is tried. The flag stays
  // set for the caller, and a later hello in the same connect goes straight to HELO.
  usedHelo = true;
  return ehlo(true, status, sp, log);
}

// Asks for TLS and converts the open connection. The rejected flag is set only when the server
// answered STARTTLS with a refusal, so a caller can tell that from a failure midway. No EHLO
// follows here: after success the caller has to call sayHello, since the capabilities on record
// are from before TLS.
bool SmtpConnImpl::doStartTls(_clsTls& settings, bool sendEhloFirst, bool& rejected, SocketParams& sp,
                              LogBase& log) {
  LogContextExitor context{log, "startTLS"};
  rejected = false;
  if (sendEhloFirst) {
    int status = 0;
    if (!ehlo(false, status, sp, log)) return false;
  }
  const std::optional<SmtpResponse> reply = command("STARTTLS\r\n", false, sp, log);
  if (!reply) return false;
  if (!isStatusClass2(reply->status)) {
    rejected = true;
    return log.fail("Non-success STARTTLS response.");
  }
  // Bytes that came in the clear after the reply would otherwise pass for protected ones (RFC 3207,
  // section 5).
  if (m_connection->hasBufferedData()) {
    failReason = "StartTlsFailed";
    return log.fail("The server sent data behind its STARTTLS reply.");
  }
  if (!m_connection->convertToTls(trimmed(host), settings, readTimeoutMs, sp, log)) {
    failReason = "StartTlsFailed";
    return log.fail("Failed to establish TLS connection.");
  }
  log.logInfo("TLS connection established.");
  return true;
}

// Clears the transaction after a failed send without hiding why it failed: the RSET's own 250
// would otherwise replace, say, a 550 in lastStatus. If RSET does not succeed, the state of the
// server is unknown and the connection is closed.
bool SmtpConnImpl::smtpRset(SocketParams& sp, LogBase& log) {
  const std::string keptReason = failReason;
  const int keptStatus = lastStatus;
  const std::string keptText = lastStatusText;
  log.logInfo("Sending RSET command.");
  const std::optional<SmtpResponse> reply = command("RSET\r\n", false, sp, log);
  const bool ok = reply && isStatusClass2(reply->status);
  if (!ok) closeSmtpConnection();
  failReason = keptReason;
  lastStatus = keptStatus;
  lastStatusText = keptText;
  return ok;
}

// Checks that the server still answers. Any other outcome closes the connection, so the next
// smtpConnect makes a new one.
bool SmtpConnImpl::smtpNoop(SocketParams& sp, LogBase& log) {
  LogContextExitor context{log, "smtpNoop"};
  const std::optional<SmtpResponse> reply = command("NOOP\r\n", false, sp, log);
  if (reply && isStatusClass2(reply->status)) return true;
  closeSmtpConnection();
  return false;
}

// True means only that a reply came: a 550 returns true as well, and the caller has to look at the
// status. The reply keeps its codes and line ends, unlike SmtpResponse::text().
bool SmtpConnImpl::smtpRawCommand(ByteView command, std::string& reply, SocketParams& sp, LogBase& log) {
  reply.clear();
  // The caller's text is sent as it stands: a CR, LF or NUL anywhere, at its end too, fails the call unsent.
  const std::string_view text = asText(command);
  if (text.empty()) return log.fail("Zero-length command!");
  if (hasLineBreak(text))
    return log.fail("A raw command is one line: it holds CR, LF or NUL; nothing was sent.");
  // The this-> is required, because the parameter named command hides the method.
  const std::optional<SmtpResponse> answer = this->command(std::string{text} + "\r\n", false, sp, log);
  if (!answer) return false;
  for (const std::string& line : answer->lines) reply += line;
  return true;
}

// Only says goodbye; closing the socket is left to the caller, as the destructor does. A reply
// such as 221 gives true.
bool SmtpConnImpl::sendQuit(ProgressMonitor* monitor, LogBase& log) {
  SocketParams sp{monitor};
  const std::optional<SmtpResponse> reply = command("QUIT\r\n", false, sp, log);
  return reply && isStatusClass2(reply->status);
}

}  // namespace quorvan
