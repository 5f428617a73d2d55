#include "mail/smtppop/smtp_conn.h"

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
#include "net/socket/cls_tls.h"
#include "net/socket/socket_params.h"
#include "net/socket/tcp_stream.h"
#include "net/ssh/transport.h"
#include "platform/clock.h"
#include "text/codecs/content_coding.h"
#include "text/codecs/hex_escape.h"
#include "text/codecs/punycode.h"

namespace quorvan {

namespace {

// A reply of more is no SMTP reply, and the connection is given up (RFC 5321 lines are at most 512 bytes).
constexpr size_t kMaxReplyBytes = 1024 * 1024;
constexpr uint64_t kMaxIdleMs = 60000;

bool isStatusClass2(int status) {
  return status >= 200 && status <= 299;
}

// CR, LF or NUL in a value that goes into a command line would end that line and start another.
bool hasLineBreak(std::string_view text) {
  return text.find_first_of(std::string_view{"\r\n\0", 3}) != text.npos;
}

std::string base64(std::string_view text) {
  return ContentCoding::encodeBase64(asBytes(text));
}

bool isSevenBit(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string xnLabel(std::string_view label) {
  const std::optional<std::string> encoded = _qvPunyCode::punyEncode(label);
  return encoded ? "xn--" + *encoded : std::string{label};
}

// A sender or recipient with an international domain goes out with that domain in Punycode (RFC 3492),
// label by label; the local part stays as it is.
std::string asciiForwardPath(std::string_view path) {
  if (isSevenBit(path)) return std::string{path};
  const size_t at = path.find('@');
  if (at == std::string_view::npos || path.find('@', at + 1) != std::string_view::npos) return xnLabel(path);
  std::string out{path.substr(0, at + 1)};
  std::string_view domain = path.substr(at + 1);
  for (bool first = true;; first = false) {
    const size_t dot = domain.find('.');
    const std::string_view label = domain.substr(0, dot);
    if (!first) out += '.';
    out += isSevenBit(label.substr(0, 1000)) ? std::string{label} : xnLabel(label);
    if (dot == std::string_view::npos) break;
    domain.remove_prefix(dot + 1);
  }
  return out;
}

// The recipient as RCPT TO writes it: trimmed, and without the ';' that ends a group.
std::string_view forwardPath(std::string_view recipient) {
  std::string_view path = trimmed(recipient);
  if (path.ends_with(';')) path.remove_suffix(1);
  return path;
}

// NEVER, or a list of SUCCESS, FAILURE and DELAY (RFC 3461, section 4.1).
bool isNotifyValue(std::string_view value) {
  if (equalsIgnoreCase(value, "NEVER")) return true;
  const TextPieces words = split(value, ',');
  return !words.empty() && std::ranges::all_of(words, [](std::string_view word) {
    return equalsIgnoreCase(word, "SUCCESS") || equalsIgnoreCase(word, "FAILURE") ||
           equalsIgnoreCase(word, "DELAY");
  });
}

// FULL or HDRS (RFC 3461, section 4.3).
bool isRetValue(std::string_view value) {
  return equalsIgnoreCase(value, "FULL") || equalsIgnoreCase(value, "HDRS");
}

// xtext (RFC 3461, section 4): '+', '=' and every byte outside '!' to '~' as '+' and two hex digits.
std::string xtext(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (c > ' ' && c < 0x7F && c != '+' && c != '=') {
      out += c;
    } else {
      appendHexEscape(out, '+', static_cast<uint8_t>(c));
    }
  }
  return out;
}

// Message data on its way to the server, as DATA: its dots doubled and its line ends CR LF, whatever wrote
// it (see DotStuffer). It is gathered into writes of the send buffer size whatever the pieces it comes in,
// and appended to the sent-mail log as it goes when there is one.
class DataOutput final : public _qvOutput {
public:
  DataOutput(Socket2& connection, size_t chunk, uint32_t timeoutMs, SocketParams& sp,
             const std::string* logPath)
      : m_connection{connection},
        m_chunk{std::max<size_t>(chunk, 1)},
        m_timeoutMs{timeoutMs},
        m_sp{sp},
        m_logPath{logPath} {}

  // Ends the data and sends what is still gathered.
  [[nodiscard]] bool flush(LogBase& log) {
    m_stuffer.finish(m_pending);
    if (m_pending.empty()) return true;
    const bool sent = sendPiece(asBytes(m_pending), log);
    m_pending.clear();
    return sent;
  }

  // The bytes handed to the connection, a write that failed included.
  uint64_t handedOn() const { return m_handedOn; }

  // Whether the data so far ends in CR LF: that line end is then the first half of the terminator.
  bool endsInCrlf() const { return m_wroteAny && m_stuffer.atLineStart(); }

private:
  bool _writeBytes(ByteView bytes, _qvIoParams&, LogBase& log) override {
    if (bytes.empty()) return true;
    m_wroteAny = true;
    // A large write goes in slices, so that what is gathered stays near one send buffer.
    for (std::string_view rest = asText(bytes); !rest.empty();) {
      const std::string_view slice = rest.substr(0, m_chunk);
      rest.remove_prefix(slice.size());
      m_stuffer.feed(slice, m_pending);
      if (m_pending.size() < m_chunk) continue;
      size_t from = 0;
      for (; m_pending.size() - from >= m_chunk; from += m_chunk) {
        if (!sendPiece(asBytes(std::string_view{m_pending}.substr(from, m_chunk)), log)) return false;
      }
      m_pending.erase(0, from);
    }
    return true;
  }

  bool sendPiece(ByteView piece, LogBase& log) {
    if (m_logPath) {
      LogNull quiet;
      (void)FileSys::appendToFile(*m_logPath, piece, quiet);
    }
    m_handedOn += piece.size();
    return m_connection.sendBytes(piece, m_timeoutMs, m_sp, log);
  }

  Socket2& m_connection;
  size_t m_chunk;
  uint32_t m_timeoutMs;
  SocketParams& m_sp;
  const std::string* m_logPath;
  std::string m_pending;
  uint64_t m_handedOn = 0;
  DotStuffer m_stuffer;
  bool m_wroteAny = false;
};

}  // namespace

std::string SmtpResponse::text() const {
  std::string joined;
  for (const std::string& line : lines) {
    if (!joined.empty()) joined += '\n';
    joined += trimmedRight(std::string_view{line}.substr(std::min<size_t>(4, line.size())));
  }
  return joined;
}

SmtpConnImpl::SmtpConnImpl() = default;

SmtpConnImpl::~SmtpConnImpl() {
  LogNull log;
  if (!m_connection || !m_connection->isConnected(log)) return;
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

void SmtpConnImpl::setFailReasonFromResult(bool success) {
  if (success && failReason != "Success") failReason = "Success";
  if (!success && failReason == "Success") failReason = "Failed";
}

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
  sp.initFlags();
  if (!m_connection) return std::nullopt;
  SmtpResponse reply;
  size_t total = 0;
  for (;;) {
    std::optional<std::string> line =
        m_connection->receiveUntilMatchSb("\r\n", kMaxReplyBytes - total, readTimeoutMs, sp, log);
    if (!line) {
      noteIoFailure(sp);
      if (sp.timedOut) {
        log.logError("No SMTP reply came within the idle timeout.");
        log.logDataLong("idleTimeoutMs", readTimeoutMs);
      } else if (sp.connectionClosed) {
        log.logError("The SMTP server closed the connection before its reply.");
      } else if (!sp.aborted) {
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
    if (line->find("501 Syntax error - line too long") != std::string::npos) {
      log.logInfo("Try sending this email using the quoted-printable or base64 transfer encoding.");
    }
    const char fourth = line->size() >= 4 ? (*line)[3] : 'x';
    reply.lines.push_back(std::move(*line));
    // Each line begins with the three digits of the code (RFC 5321 section 4.2). Any other line is the rest
    // of something the session lost count of, and the replies after it cannot be told apart.
    const std::string_view code = std::string_view{reply.lines.back()}.substr(0, 3);
    if (reply.lines.back().size() < 4 || !consistsOf(code, isDigit) || code == "000" ||
        (fourth != '-' && fourth != ' ' && fourth != '\r' && fourth != '\n' && fourth != '\0')) {
      log.logData("responseLine", trimmedLine);
      log.logError("Unrecognized response from SMTP server");
      closeSmtpConnection();
      return std::nullopt;
    }
    if (fourth != '-') break;
  }
  const std::string_view last = reply.lines.back();
  int status = 0;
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
  std::string shown{secret ? std::string_view{"{PasswordOrCredentials}"} : line};
  for (size_t at; (at = shown.find("\r\n")) != std::string::npos;) shown.replace(at, 2, "<CRLF>");
  if (sp.abortCheck(log)) {
    failReason = "Aborted";
    log.logData("SmtpCmdNotSent", shown);
    return log.fail("Aborted by application before sending the command.");
  }
  sessionLog += shown;
  sessionLog += '\n';
  Unabortable write;
  if (!m_connection->sendFewBytes(asBytes(line), readTimeoutMs, write, log)) {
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

std::optional<SmtpResponse> SmtpConnImpl::command(std::string_view line, bool secret, SocketParams& sp,
                                                  LogBase& log) {
  if (!sendCommand(line, secret, sp, log)) return std::nullopt;
  return readReply(sp, log);
}

// ---- connection

bool SmtpConnImpl::connectionIsReady(LogBase& log) {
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
    if (now - m_lastUseMs < kMaxIdleMs) {
      m_lastUseMs = now;
      return true;
    }
    log.logInfo("Reconnecting because the connection has been idle for too long.");
    closeSmtpConnection();
  }

  // Whatever fails from here on leaves no half-made session behind.
  const bool connected = [&]() -> bool {
    sessionLog.clear();
    if (!socketConnect(settings, sp, log)) return false;
    std::optional<SmtpResponse> greeting = readReply(sp, log);
    if (!greeting || !isStatusClass2(greeting->status)) {
      if (sp.aborted) {
        failReason = "Aborted";
        return false;
      }
      log.logError("Failed to get initial SMTP response..");
      log.logInfo("Will re-try one time...");
      if (!socketConnect(settings, sp, log)) return false;
      greeting = readReply(sp, log);
      if (!greeting || !isStatusClass2(greeting->status)) {
        if (failReason == "Success") failReason = "ConnectFailed";
        return log.fail("Failed to get initial SMTP response again.");
      }
    }
    m_effectiveAuth = std::string{trimmed(authMethod)};
    bool rejected = false;
    if (startTls && !doStartTls(settings, true, rejected, sp, log)) return false;

    bool usedHelo = false;
    if (!sayHello(usedHelo, sp, log)) return false;
    if (!m_connection->isTls() && !m_connection->usingSshTunnel() && m_offersStartTls && startTlsIfPossible) {
      log.logInfo("This SMTP server supports STARTTLS.  Automatically doing STARTTLS...");
      if (!doStartTls(settings, false, rejected, sp, log)) {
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

bool SmtpConnImpl::smtpConnectOn(Ref<Socket2> connection, _clsTls& settings, SocketParams& sp, LogBase& log) {
  closeSmtpConnection();
  m_given = std::move(connection);
  const bool ok = m_given && smtpConnect(settings, sp, log);
  m_given = nullptr;
  m_givenUsed = false;
  return ok;
}

bool SmtpConnImpl::socketConnect(_clsTls& settings, SocketParams& sp, LogBase& log) {
  if (m_connection) {
    m_connection->sockCloseNoLogging();
    m_connection = nullptr;
  }
  // A connection made by the caller is used once; it is never replaced by one of our own.
  if (m_given) {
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
  connection->setTcpNoDelay(true, log);
  connection->SetKeepAlive(true);
  m_connection = connection;
  return true;
}

std::string SmtpConnImpl::heloLine(bool useHelo) const {
  std::string name = heloHostname;
  if (name.empty()) name = "localhost";
  return std::string{useHelo ? "HELO " : "EHLO "} + name + "\r\n";
}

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

  m_pipelining = m_offersStartTls = m_dsn = m_8bitMime = m_smtpUtf8 = false;
  m_mechanisms = 0;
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
    const std::string_view keyword = line.size() > 4 ? line.substr(4) : std::string_view{};
    if (equalsIgnoreCase(keyword, "AUTH") && m_effectiveAuth.empty()) m_effectiveAuth = "NONE";
    if (beginsWithIgnoreCase(keyword, "STARTTLS")) m_offersStartTls = true;
    if (beginsWithIgnoreCase(keyword, "PIPELINING")) m_pipelining = true;
    if (beginsWithIgnoreCase(keyword, "DSN")) m_dsn = true;
    if (equalsIgnoreCase(keyword, "8BITMIME")) m_8bitMime = true;
    if (equalsIgnoreCase(keyword, "SMTPUTF8")) m_smtpUtf8 = true;
    if (beginsWithIgnoreCase(keyword, "AUTH ") || beginsWithIgnoreCase(keyword, "AUTH=")) {
      const std::string upper = " " + std::string{keyword.substr(5)};
      for (const auto& [name, flag] : kNames) {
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
  usedHelo = true;
  return ehlo(true, status, sp, log);
}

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

bool SmtpConnImpl::smtpNoop(SocketParams& sp, LogBase& log) {
  LogContextExitor context{log, "smtpNoop"};
  const std::optional<SmtpResponse> reply = command("NOOP\r\n", false, sp, log);
  if (reply && isStatusClass2(reply->status)) return true;
  closeSmtpConnection();
  return false;
}

bool SmtpConnImpl::smtpRawCommand(ByteView command, std::string& reply, SocketParams& sp, LogBase& log) {
  reply.clear();
  std::string_view text = asText(command);
  if (text.ends_with("\r\n")) text.remove_suffix(2);
  if (text.empty()) return log.fail("Zero-length command!");
  if (hasLineBreak(text)) return log.fail("A raw command is one line: it holds a line break.");
  const std::optional<SmtpResponse> answer = this->command(std::string{text} + "\r\n", false, sp, log);
  if (!answer) return false;
  for (const std::string& line : answer->lines) reply += line;
  return true;
}

bool SmtpConnImpl::sendQuit(ProgressMonitor* monitor, LogBase& log) {
  SocketParams sp{monitor};
  const std::optional<SmtpResponse> reply = command("QUIT\r\n", false, sp, log);
  return reply && isStatusClass2(reply->status);
}

// ---- authentication

namespace {

constexpr std::string_view kCheckCredentials =
    "Check your username/password or your SMTP server's auth settings";

}  // namespace

std::string_view SmtpConnImpl::loginMethodName(unsigned mechanism) {
  switch (mechanism) {
    case kXoauth2: return "XOAUTH2";
    case kCramMd5: return "CRAM_MD5";
    case kPlain: return "PLAIN";
    case kNtlm: return "NTLM";
    case kMsn: return "MSN";
    default: return "LOGIN";
  }
}

std::string_view SmtpConnImpl::failedLoginText(unsigned mechanism) {
  switch (mechanism) {
    case kXoauth2: return "Failed to login using XOAUTH2 method";
    case kCramMd5: return "Failed to login using CRAM-MD5 method";
    case kPlain: return "Failed to login using PLAIN method";
    case kNtlm: return "Failed to login using NTLM method";
    case kMsn: return "Failed to login using MSN method";
    default: return "Failed to login using LOGIN method";
  }
}

bool SmtpConnImpl::smtpAuthenticate(_clsTls& settings, SocketParams& sp, LogBase& log) {
  LogContextExitor context{log, "smtpAuthenticate"};
  if (!isConnected(log)) return log.fail("Not connected.");
  if (equalsIgnoreCase(trimmed(authMethod), "NONE")) {
    log.logInfo("Not authenticating because SmtpAuthMethod is NONE");
    log.setLastJsonString("smtpAuth.method", "none");
    return true;
  }
  lastStatus = 0;
  lastStatusText.clear();
  std::string user{trimmed(userName)};
  XString secret = XString::secure();
  secret.setFromUtf8(trimmed(password.getUtf8()));
  if (equalsIgnoreCase(trimmed(m_effectiveAuth), "ntlm")) {
    // NTLM without credentials stands for the user that runs this process.
    if (user.empty()) user = "default";
    if (secret.isEmpty()) secret.setFromUtf8("default");
  }
  const bool useToken = !oauth2Token.isEmpty();
  if (user.empty()) log.logInfo("No SMTP login provided.");
  if (secret.isEmpty() && !useToken) log.logInfo("No SMTP password or OAuth2 access token provided.");

  unsigned offered = m_mechanisms;
  std::string method = toUpperAscii(m_effectiveAuth);
  static constexpr std::pair<std::string_view, unsigned> kSettings[] = {
      {"LOGIN", kLogin}, {"PLAIN", kPlain},    {"CRAM-MD5", kCramMd5}, {"NTLM", kNtlm},
      {"MSN", kMsn},     {"OAUTH2", kXoauth2}, {"XOAUTH2", kXoauth2}};
  for (const auto& [name, flag] : kSettings) {
    if (method == name) offered &= flag;
  }
  if (user.empty() || (secret.isEmpty() && !useToken)) {
    log.logInfo("Skipping SMTP authentication because no login/password provided.");
    log.logData("login_method", "NONE or already authenticated");
    return true;
  }
  if (offered == 0 && method != "NONE") {
    log.logInfo("This SMTP server did not list authentication methods.");
    log.logInfo("Defaulting to LOGIN authentication method.");
    offered = kLogin;
  }

  unsigned mechanism = 0;
  if ((offered & (kLogin | kXoauth2)) && useToken) {
    mechanism = kXoauth2;
  } else if (secret.isEmpty()) {
    mechanism = 0;
  } else if (offered & kLogin) {
    mechanism = kLogin;
  } else if (offered & kNtlm) {
    mechanism = kNtlm;
  } else if (offered & kMsn) {
    mechanism = kMsn;
  } else if (offered & kCramMd5) {
    mechanism = kCramMd5;
  } else if (offered & kPlain) {
    mechanism = kPlain;
  } else if (offered & (kDigestMd5 | kGssapi | kKerberos)) {
    failReason = "AuthFailure";
    if (offered & kDigestMd5) {
      log.logData("login_method", "DIGEST-MD5");
      return log.fail("DIGEST-MD5 login method not supported");
    }
    if (offered & kGssapi) {
      log.logData("login_method", "GSSAPI");
      return log.fail("GSSAPI login method not supported");
    }
    log.logData("login_method", "Kerberos-V4");
    return log.fail("Kerberos v4 login method not supported");
  }
  if (mechanism == 0) {
    // Credentials were given, so going on without a login would send as nobody.
    failReason = "AuthFailure";
    if (offered & kAnonymous) {
      log.logData("login_method", "anonymous");
      return log.fail("Anonymous login method not supported");
    }
    log.logData("login_method", "NONE or already authenticated");
    return log.fail("The server offers no login method for these credentials.");
  }
  log.logData("login_method", loginMethodName(mechanism));

  const XString& credential = mechanism == kXoauth2 ? oauth2Token : secret;
  std::optional<SmtpResponse> first;
  bool ok = authenticateWith(mechanism, user, credential, sp, log, first);
  if (!ok && first && containsSubstringNoCase(first->text(), "STARTTLS") && !startTls && isConnected(log)) {
    LogContextExitor retry{log, "autoStartTls"};
    bool rejected = false;
    bool usedHelo = false;
    if (doStartTls(settings, true, rejected, sp, log) && sayHello(usedHelo, sp, log)) {
      startTls = true;
      m_session.startTls = true;
      first.reset();
      ok = authenticateWith(mechanism, user, credential, sp, log, first);
    } else if (rejected) {
      closeSmtpConnection();
    }
  }
  if (!ok) log.logInfo(failedLoginText(mechanism));
  secret.secureClear();
  log.setLastJsonBool("smtpAuth.success", ok);
  m_authenticated = ok;
  return ok;
}

bool SmtpConnImpl::finalAuthReply(std::string_view label, SocketParams& sp, LogBase& log) {
  const std::optional<SmtpResponse> reply = readReply(sp, log);
  if (!reply) return false;
  log.setLastJsonInt("smtpAuth.statusCode", reply->status);
  if (isStatusClass2(reply->status)) return true;
  failReason = "AuthFailure";
  log.setLastJsonString("smtpAuth.error", "AuthFailure");
  if (label != "AUTH LOGIN password") return log.fail("SMTP authentication failed.", "command", label);
  log.logError("SMTP authentication failed after sending password.");
  if (containsSubstringNoCase(host, "office365.com")) {
    LogContextExitor tips{log, "office365_tips"};
    log.logError("Your office365 account might be requiring MFA (multi-factor authentication).");
    log.logError(
        "Change your office365 account settings to allow single-factor authentication (allow legacy "
        "authentication).");
    log.logError("See Microsoft's documentation on blocking legacy authentication in Azure AD.");
    log.logError("Also, you may need to create an App password.");
    log.logError("See Microsoft's documentation on app passwords for two-step verification.");
  }
  return log.fail(kCheckCredentials);
}

bool SmtpConnImpl::authenticateWith(unsigned mechanism, std::string_view user, const XString& secret,
                                    SocketParams& sp, LogBase& log, std::optional<SmtpResponse>& first) {
  const std::string_view pass = secret.getUtf8();
  if (user.empty() || pass.empty()) {
    failReason = "NoCredentials";
    return log.fail(mechanism == kXoauth2 ? "Username and/or access token is empty"
                                          : "Username and/or password is empty");
  }
  switch (mechanism) {
    case kLogin: {
      LogContextExitor context{log, "auth_login"};
      log.setLastJsonString("smtpAuth.method", "login");
      first = command("AUTH LOGIN\r\n", false, sp, log);
      if (!first || first->status != 334) {
        if (first) failReason = "AuthFailure";
        return log.fail("AUTH LOGIN failed");
      }
      const std::optional<SmtpResponse> afterUser = command(base64(user) + "\r\n", false, sp, log);
      if (!afterUser) return log.fail("Failed to send login name");
      if (afterUser->status != 334 && !isStatusClass2(afterUser->status)) {
        failReason = "AuthFailure";
        log.logData("command", "AUTH LOGIN username");
        log.logError("SMTP authentication failed after sending username.");
        return log.fail(kCheckCredentials);
      }
      std::string line = base64(pass) + "\r\n";
      const bool sent = sendCommand(line, true, sp, log);
      std::fill(line.begin(), line.end(), '\0');
      if (!sent) return log.fail("Failed to send login password");
      return finalAuthReply("AUTH LOGIN password", sp, log);
    }
    case kPlain: {
      LogContextExitor context{log, "auth_plain"};
      log.setLastJsonString("smtpAuth.method", "plain");
      std::string message = std::string{user} + '\0' + std::string{user} + '\0' + std::string{pass};
      std::string line = "AUTH PLAIN " + base64(message) + "\r\n";
      const bool sent = sendCommand(line, true, sp, log);
      std::fill(message.begin(), message.end(), '\0');
      std::fill(line.begin(), line.end(), '\0');
      if (!sent) return log.fail("Failed to send AUTH PLAIN to SMTP server.");
      return finalAuthReply("AUTH PLAIN", sp, log);
    }
    case kCramMd5: {
      LogContextExitor context{log, "auth_cram_md5"};
      log.setLastJsonString("smtpAuth.method", "cram-md5");
      first = command("AUTH CRAM-MD5\r\n", false, sp, log);
      if (!first || first->status != 334) {
        if (first) failReason = "AuthFailure";
        return log.fail("AUTH CRAM-MD5 failed");
      }
      const DataBuffer challenge = ContentCoding::decodeBase64(first->text());
      std::string line = base64(cramMd5Response(user, pass, challenge)) + "\r\n";
      const bool sent = sendCommand(line, true, sp, log);
      std::fill(line.begin(), line.end(), '\0');
      if (!sent) return log.fail("Failed to send CRAM-MD5 response");
      return finalAuthReply("AUTH CRAM-MD5", sp, log);
    }
    case kXoauth2: {
      LogContextExitor context{log, "auth_xoauth2"};
      log.setLastJsonString("smtpAuth.method", "xoauth2");
      log.logData("username", user);
      const std::string_view bearer = beginsWithIgnoreCase(pass, "Bearer ") ? "" : "Bearer ";
      std::string message = "user=" + std::string{user} + "\x01" + "auth=" + std::string{bearer} +
                            std::string{pass} + "\x01\x01";
      std::string line = "AUTH XOAUTH2 " + base64(message) + "\r\n";
      const bool sent = sendCommand(line, true, sp, log);
      std::fill(message.begin(), message.end(), '\0');
      std::fill(line.begin(), line.end(), '\0');
      if (!sent) return log.fail("Failed to send AUTH XOAUTH2 to SMTP server.");
      first = readReply(sp, log);
      if (!first) return false;
      log.setLastJsonInt("smtpAuth.statusCode", first->status);
      if (first->status == 334) {
        // The server's error report (RFC 7628, section 3.2.3): an empty line asks for the final refusal.
        if (!sendCommand("\r\n", false, sp, log)) return false;
        const std::optional<SmtpResponse> refusal = readReply(sp, log);
        if (refusal) log.setLastJsonInt("smtpAuth.statusCode", refusal->status);
      } else if (isStatusClass2(first->status)) {
        return true;
      }
      failReason = "AuthFailure";
      log.setLastJsonString("smtpAuth.error", "AuthFailure");
      return log.fail("SMTP authentication failed.", "command", "AUTH XOAUTH2");
    }
    case kNtlm: {
      LogContextExitor context{log, "auth_ntlm"};
      // The logon of the process needs the system's own NTLM package, which this platform lacks.
      if (!equalsIgnoreCase(user, "default")) {
        if (authNtlm(user, pass, sp, log, first)) return true;
        return log.fail("NTLM authentication failed");
      }
      log.logInfo("Using Microsoft SSPI NTLM.");
      log.logInfo("The system NTLM package for the current logon is not available.");
      log.logData("alt_login_method", "LOGIN");
      return authenticateWith(kLogin, user, secret, sp, log, first);
    }
    case kMsn: {
      LogContextExitor context{log, "auth_msn"};
      log.logInfo("The MSN package is not available.");
      LogContextExitor fallBack{log, "auth_login_3"};
      log.logData("alt_login_method", "LOGIN");
      return authenticateWith(kLogin, user, secret, sp, log, first);
    }
    default: return false;
  }
}

bool SmtpConnImpl::authNtlm(std::string_view user, std::string_view pass, SocketParams& sp, LogBase& log,
                            std::optional<SmtpResponse>& first) {
  first = command("AUTH NTLM\r\n", false, sp, log);
  if (!first || first->status != 334) {
    if (first) failReason = "AuthFailure";
    return log.fail("AUTH NTLM failed");
  }
  log.logInfo("Using Quorvan NTLM...");
  const std::string domain{trimmed(loginDomain)};
  log.setLastJsonString("smtpAuth.user", user);
  log.setLastJsonString("smtpAuth.domain", domain);
  log.setLastJsonString("smtpAuth.method", "ntlm");
  log.setLastJsonString("smtpAuth.ntlmImpl", "quorvan");
  const Credentials credentials{.domain = domain, .userName = user, .password = pass};
  const std::optional<std::string> type1 = ntlmLoginMessage(credentials, {}, log);
  if (!type1) return false;
  const std::optional<SmtpResponse> challenge = command(*type1 + "\r\n", false, sp, log);
  if (!challenge) return log.fail("Failed to send NTLM TYPE1 message to SMTP server.");
  if (challenge->status != 334) {
    failReason = "AuthFailure";
    return log.fail("Failed to get NTLM successful TYPE1 response from SMTP server.");
  }
  const std::string type2{trimmed(challenge->text())};
  log.logData("NtlmChallenge", type2);
  std::optional<std::string> type3 = ntlmLoginMessage(credentials, type2, log);
  if (!type3) return false;
  *type3 += "\r\n";
  const bool sent = sendCommand(*type3, true, sp, log);
  std::fill(type3->begin(), type3->end(), '\0');
  if (!sent) return log.fail("Failed to send NTLM TYPE3 message to SMTP server.");
  const std::optional<SmtpResponse> reply = readReply(sp, log);
  if (!reply) return false;
  log.setLastJsonInt("smtpAuth.statusCode", reply->status);
  if (reply->status == 235) {
    log.logInfo("NTLM authentication succeeded.");
    return true;
  }
  failReason = "AuthFailure";
  log.setLastJsonString("smtpAuth.error", "AuthFailure");
  log.logData("response", reply->text());
  return log.fail("Logon denied.  Check username, password, and domain");
}

// ---- the mail transaction

bool SmtpConnImpl::checkEnvelope(const SmtpEnvelope& envelope, LogBase& log) {
  const auto refuse = [&](std::string_view why, std::string_view name, std::string_view value) {
    failReason = "InvalidSetting";
    return log.fail(why, name, value);
  };
  // Each address stands alone between the brackets, a mailbox by its syntax (`isDeliverableMailbox`,
  // `isReversePathMailbox`); the null reverse path of a bounce is the one empty path.
  if (const std::string_view path = trimmed(envelope.reversePath);
      !path.empty() && !isReversePathMailbox(path))
    return refuse("The sender is no single mailbox; nothing was sent.", "address", path);
  // Each checked as RCPT TO writes it.
  for (const std::string& recipient : envelope.recipients) {
    if (!isDeliverableMailbox(forwardPath(recipient)))
      return refuse("A recipient is no single mailbox; nothing was sent.", "address", recipient);
  }
  if (const std::string_view notify = trimmed(dsnNotify); !notify.empty() && !isNotifyValue(notify))
    return refuse("DsnNotify is neither NEVER nor a list of SUCCESS, FAILURE and DELAY; nothing was sent.",
                  "DsnNotify", notify);
  if (const std::string_view ret = trimmed(dsnRet); !ret.empty() && !isRetValue(ret))
    return refuse("DsnRet is neither FULL nor HDRS; nothing was sent.", "DsnRet", ret);
  return true;
}

std::string_view SmtpConnImpl::firstUtf8Address(const SmtpEnvelope& envelope) {
  if (!isSevenBit(asciiForwardPath(trimmed(envelope.reversePath)))) return trimmed(envelope.reversePath);
  for (const std::string& recipient : envelope.recipients) {
    if (!isSevenBit(asciiForwardPath(forwardPath(recipient)))) return recipient;
  }
  return envelope.utf8HeaderMailbox;
}

bool SmtpConnImpl::needsSmtpUtf8(const SmtpEnvelope& envelope) {
  return !firstUtf8Address(envelope).empty();
}

bool SmtpConnImpl::takesEnvelopeUtf8(const SmtpEnvelope& envelope, LogBase& log) {
  if (!needsSmtpUtf8(envelope) || m_smtpUtf8) return true;
  failReason = "InvalidSetting";
  return log.fail(
      "An address has a local part beyond ASCII, and the server does not offer SMTPUTF8; nothing was sent.",
      "address", firstUtf8Address(envelope));
}

std::string SmtpConnImpl::mailFromLine(const SmtpEnvelope& envelope, LogBase& log) {
  const std::string_view path = trimmed(envelope.reversePath);
  log.logData("mailFrom", path);
  if (path.empty()) {
    failReason = "NoFrom";
    log.logError("Warning: No From Address");
  }
  // The sender's domain goes out as a recipient's does, in Punycode.
  std::string line = "MAIL FROM:<" + asciiForwardPath(path) + ">";
  if (m_8bitMime && envelope.eightBit) line += " BODY=8BITMIME";
  // A local part beyond ASCII is sent only to a server that takes it (RFC 6531, section 3.4).
  if (needsSmtpUtf8(envelope)) line += " SMTPUTF8";
  if (const std::string_view ret = trimmed(dsnRet); m_dsn && !ret.empty()) line.append(" RET=").append(ret);
  if (const std::string_view envid = trimmed(dsnEnvid); m_dsn && !envid.empty())
    line += " ENVID=" + xtext(envid);
  return line + "\r\n";
}

std::string SmtpConnImpl::rcptLine(std::string_view recipient) const {
  std::string line = "RCPT TO:<" + asciiForwardPath(forwardPath(recipient)) + ">";
  if (const std::string_view notify = trimmed(dsnNotify); m_dsn && !notify.empty())
    line.append(" NOTIFY=").append(notify);
  return line + "\r\n";
}

void SmtpConnImpl::noteRcptReply(const SmtpResponse& reply, std::string_view recipient, SmtpOutcome& outcome,
                                 LogBase& log) {
  if (isStatusClass2(reply.status)) {
    log.logData("recipient", recipient);
    outcome.accepted.emplace_back(recipient);
    return;
  }
  if (reply.status == 421) outcome.retry = true;
  log.logData("bad_address", recipient);
  outcome.refused.emplace_back(recipient);
}

bool SmtpConnImpl::sendEnvelope(const SmtpEnvelope& envelope, SmtpOutcome& outcome, SocketParams& sp,
                                LogBase& log) {
  LogContextExitor context{log, "sendNonPipelining"};
  const std::string mailFrom = mailFromLine(envelope, log);
  std::optional<SmtpResponse> reply = command(mailFrom, false, sp, log);
  if (!reply) {
    if (!sp.timedOut && !sp.aborted) outcome.retry = true;
    return false;
  }
  if (!isStatusClass2(reply->status)) {
    if (reply->status == 421) outcome.retry = true;
    failReason = "FromFailure";
    if (reply->status != 421) (void)smtpRset(sp, log);
    return log.fail("The server refused the sender.");
  }
  for (const std::string& recipient : envelope.recipients) {
    reply = command(rcptLine(recipient), false, sp, log);
    if (!reply) {
      if (!sp.timedOut && !sp.aborted) outcome.retry = true;
      return log.fail("Failed to read RCPT TO response.");
    }
    noteRcptReply(*reply, recipient, outcome, log);
  }
  if (envelope.verifyOnly) return true;
  return true;
}

// The whole envelope, and DATA, in one write; then the replies in order (RFC 2920). With `AllOrNone`, DATA
// waits for the RCPT replies so that a refusal can still stop the message.
bool SmtpConnImpl::envelopePipelined(const SmtpEnvelope& envelope, SmtpOutcome& outcome, SocketParams& sp,
                                     LogBase& log) {
  LogContextExitor context{log, "sendWithPipelining"};
  // Groups of this many commands go out in one write each, so that neither side fills its buffers while
  // the other is not reading.
  constexpr size_t kGroup = 100;
  const auto lost = [&] {
    if (!sp.timedOut && !sp.aborted) outcome.retry = true;
    return false;
  };
  const std::vector<std::string>& recipients = envelope.recipients;
  bool fromRefused = false;
  for (size_t first = 0; first < recipients.size(); first += kGroup) {
    const size_t end = std::min(recipients.size(), first + kGroup);
    std::string batch = first == 0 ? mailFromLine(envelope, log) : std::string{};
    for (size_t i = first; i < end; ++i) batch += rcptLine(recipients[i]);
    if (!sendCommand(batch, false, sp, log)) return lost();
    if (first == 0) {
      const std::optional<SmtpResponse> reply = readReply(sp, log);
      if (!reply) return lost();
      if (!isStatusClass2(reply->status)) {
        if (reply->status == 421) outcome.retry = true;
        fromRefused = true;
      }
    }
    for (size_t i = first; i < end; ++i) {
      const std::optional<SmtpResponse> reply = readReply(sp, log);
      if (!reply) {
        lost();
        return log.fail("Failed to read RCPT TO response.");
      }
      if (fromRefused) {
        outcome.refused.push_back(recipients[i]);
      } else {
        noteRcptReply(*reply, recipients[i], outcome, log);
      }
    }
  }
  if (fromRefused) {
    failReason = "FromFailure";
    outcome.accepted.clear();
    (void)smtpRset(sp, log);
    return log.fail("The server refused the sender.");
  }
  return true;
}

bool SmtpConnImpl::sendData(const SmtpEnvelope& envelope, ByteView mime, SocketParams& sp, LogBase& log) {
  if (!envelope.message && mime.empty()) return log.fail("No MIME to send for this email?");
  const bool large = (envelope.message ? envelope.messageSize : mime.size()) > 10000;
  if (large) m_connection->setTcpNoDelay(false, log);
  // A log file that cannot be written is skipped: it must not stop the message.
  LogNull quiet;
  const bool logging =
      !sentMailLogPath.empty() &&
      FileSys::appendToFile(sentMailLogPath, asBytes(std::string_view{"--BEGIN SENT QUORVAN EMAIL--\n"}),
                            quiet);
  DataOutput output{*m_connection, sendChunk, readTimeoutMs, sp, logging ? &sentMailLogPath : nullptr};
  bool ok = true;
  if (envelope.message) {
    // A received part goes out in the transfer encoding and bytes it came in, 8-bit ones among them, only to
    // a server that takes 8BITMIME; any other is given the message as a text result writes it, its 8-bit text
    // in a 7-bit transfer encoding and its header fields in encoded words.
    std::optional<TextResultScope> sevenBit;
    if (!m_8bitMime) sevenBit.emplace();
    ok = envelope.message->writeMime(output, {.excludedFieldPrefix = "QVX-"}, false, sp, log);
  } else {
    for (size_t at = 0; at < mime.size() && ok; at += sendChunk)
      ok = output.writeBytes(mime.subspan(at, std::min(sendChunk, mime.size() - at)), sp, log);
  }
  ok = ok && output.flush(log);
  if (logging)
    (void)FileSys::appendToFile(sentMailLogPath, asBytes(std::string_view{"\n--END SENT QUORVAN EMAIL--\n"}),
                                quiet);
  // The end of the data hands the message over, and goes as a command does (see sendCommand). Data that
  // ends in CR LF already holds the line end before the dot, and another would add an empty line to the
  // message (RFC 5321, section 4.1.1.4).
  if (ok && sp.abortCheck(log)) ok = log.fail("Aborted by application before the end of the message data.");
  if (ok) {
    Unabortable write;
    const std::string_view end = output.endsInCrlf() ? ".\r\n" : "\r\n.\r\n";
    ok = m_connection->sendBytes(asBytes(end), readTimeoutMs, write, log);
    write.reportTo(sp);
    if (ok) (void)sp.consumeProgress(end.size(), log);
  }
  if (large) m_connection->setTcpNoDelay(true, log);
  const uint64_t sent = output.handedOn();
  sessionLog += "{" + std::to_string(sent) + " bytes}\n";
  log.logDataLong("numBytesSent", static_cast<int64_t>(sent));
  sp.progressInfo(ok ? "SmtpDataSent" : "SmtpDataSendFailed", "...");
  if (!ok) {
    noteIoFailure(sp);
    sp.logSocketResults("sendDataToSmtp", log);
  }
  return ok;
}

bool SmtpConnImpl::sendSmtpEmail(const SmtpEnvelope& envelope, ByteView mime, SmtpOutcome& outcome,
                                 SocketParams& sp, LogBase& log) {
  LogContextExitor context{log, "sendSmtpEmail"};
  lastStatus = 0;
  lastStatusText.clear();
  outcome = {};
  if (!checkEnvelope(envelope, log)) return false;
  if (envelope.recipients.empty()) {
    failReason = "NoValidRecipients";
    log.logError("No SMTP recipients.");
    return log.fail("There is no point in trying to send an email if there are no recipients.");
  }
  if (!m_connection) return log.fail("no connection.");
  if (!takesEnvelopeUtf8(envelope, log)) return false;

  const bool pipelined = m_pipelining && envelope.pipelining;
  if (!(pipelined ? envelopePipelined(envelope, outcome, sp, log)
                  : sendEnvelope(envelope, outcome, sp, log))) {
    // An abort may leave the transaction open on the server, which would refuse the next MAIL FROM.
    if (sp.aborted) closeSmtpConnection();
    return false;
  }
  if (envelope.verifyOnly) {
    (void)smtpRset(sp, log);
    return true;
  }
  if (outcome.accepted.empty()) {
    (void)smtpRset(sp, log);
    failReason = "NoValidRecipients";
    return log.fail("No valid recipients");
  }
  if (allOrNone && outcome.accepted.size() < envelope.recipients.size()) {
    (void)smtpRset(sp, log);
    failReason = "SomeBadRecipients";
    return log.fail("The message is not sent, because the server refused some of its recipients.");
  }
  const std::optional<SmtpResponse> dataReply = command("DATA\r\n", false, sp, log);
  if (!dataReply) {
    if (!sp.timedOut && !sp.aborted) outcome.retry = true;
    if (sp.aborted) closeSmtpConnection();
    return false;
  }
  if (dataReply->status != 354) {
    if (dataReply->status == 421) outcome.retry = true;
    failReason = "DataFailure";
    if (dataReply->status != 421) (void)smtpRset(sp, log);
    return log.fail("Non-success DATA response.");
  }

  // From here on the server may have taken the message, so nothing is retried.
  if (!sendData(envelope, mime, sp, log)) {
    closeSmtpConnection();
    if (sp.aborted) return log.fail("Aborted by application callback while sending MIME data.");
    return log.fail("Failed when sending MIME body");
  }
  // The server has the whole message, and only its reply says whether it took it: an abort no longer stops
  // the send, lest a message that went be reported as not sent. `ReadTimeout` bounds the wait.
  Unabortable verdict;
  const std::optional<SmtpResponse> final = readReply(verdict, log);
  verdict.reportTo(sp);
  if (!final) {
    closeSmtpConnection();
    return log.fail("SMTP failed when receiving the DATA terminator response.");
  }
  if (!isStatusClass2(final->status)) {
    failReason = "DataFailure";
    closeSmtpConnection();
    return log.fail("Non-success DATA terminator response.");
  }
  return true;
}

}  // namespace quorvan
