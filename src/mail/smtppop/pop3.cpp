#include "mail/smtppop/pop3.h"
#include "core/url_object.h"

#include "auth/ntlm_login.h"
#include "core/ascii.h"
#include "core/crit_sec.h"
#include "core/data_buffer_view.h"
#include "core/hex.h"
#include "core/log_base.h"
#include "crypto/hash/hash.h"
#include "mail/smtppop/pop3_reply.h"
#include "net/socket/answer_deadline.h"
#include "net/socket/cls_tls.h"
#include "net/ssh/transport.h"
#include "runtime/progress_monitor.h"
#include "text/codecs/content_coding.h"

namespace quorvan {

namespace {

// A whole LIST or UIDL listing: 4,999,999 numbered lines at most, of a few dozen bytes each.
constexpr size_t kMaxListingBytes = 512 * 1024 * 1024;

constexpr std::string_view kGmailPopHost = "pop.gmail.com";
constexpr std::string_view kTokenShown = "<base64 string in XOAUTH2 format>";

// CR, LF or NUL in a value that goes into a command line would end that line and start another.
bool hasLineBreak(std::string_view text) {
  return text.find_first_of(std::string_view{"\r\n\0", 3}) != text.npos;
}

std::string xoauth2Text(std::string_view user, std::string_view token) {
  const std::string_view bearer = beginsWithIgnoreCase(token, "Bearer ") ? "" : "Bearer ";
  std::string text =
      "user=" + std::string{user} + "\x01" + "auth=" + std::string{bearer} + std::string{token} + "\x01\x01";
  std::string encoded = ContentCoding::encodeBase64(asBytes(text));
  std::fill(text.begin(), text.end(), '\0');
  return encoded;
}

void wipe(std::string& text) {
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

}  // namespace

Pop3::Pop3() = default;

// Releases the connection without QUIT: deletions not yet committed are dropped, as on any close.
Pop3::~Pop3() {
  m_connection.releaseSocket2();
}

void Pop3::setHostname(std::string_view host) {
  // One that holds a line break is kept as given, for the connect to refuse.
  const std::string_view value = containsAnyOf(host, lineEndChars) ? host : trimmed(host);
  if (equalsIgnoreCase(value, m_hostname)) return;
  m_hostname = value;
}

void Pop3::setUsername(std::string_view user) {
  // Only spaces and tabs: a CR or LF that was given stays, for the login to refuse.
  m_username = trimmed(user, blankChars);
}

void Pop3::setLogFilePath(std::string_view path) {
  m_connection.sessionLogPath = trimmed(path);
}

bool Pop3::isServerCertVerified() const {
  const Ref<Socket2>& socket = m_connection.getSocket2();
  return socket && socket->isTls() && socket->isServerCertVerified();
}

Pop3::Identity Pop3::currentIdentity() const {
  Identity identity;
  identity.host = toLowerAscii(m_hostname);
  identity.user = m_username;
  identity.password = password;
  identity.token = oauth2AccessToken;
  identity.port = port;
  identity.stls = pop3Stls;
  identity.implicitTls = popSsl;
  identity.apop = useApop;
  identity.spa = pop3Spa;
  return identity;
}

// ---- command channel

bool Pop3::consumeCommandProgress(uint32_t amount, SocketParams& sp, LogBase& log) {
  if (!sp.progressMonitor || amount == 0) return true;
  if (!sp.progressMonitor->consumeProgress(amount, log)) return true;
  return log.fail("POP3 command aborted by application");
}

// A failed read or write leaves the conversation at an unknown point, so the session ends with it.
bool Pop3::ioFailed(SocketParams& sp, LogBase& log) {
  if (sp.hasAnyError()) sp.logSocketResults("pop3_getResponse", log);
  closePopConnection(log);
  return false;
}

bool Pop3::answerFailed(const AnswerDeadline& deadline, SocketParams& sp, LogBase& log) {
  if (deadline.hasPassed()) {
    log.logError(
        "The POP3 answer came too slowly: slower than 64 KiB per ReadTimeout after two ReadTimeouts.");
    log.logDataLong("idleTimeoutMs", readTimeoutMs);
  }
  return ioFailed(sp, log);
}

bool Pop3::sendCommand(std::string_view command, std::string_view shown, SocketParams& sp, LogBase& log) {
  return sendSecret(command, shown, {}, sp, log);
}

bool Pop3::sendSecret(std::string_view command, std::string_view shown, std::string_view fileNote,
                      SocketParams& sp, LogBase& log) {
  const Ref<Socket2> socket = m_connection.getSocket2();
  if (!socket) return log.fail("no connection.");
  // POP3 servers speak only when spoken to (RFC 1939, section 3): bytes that are here before a command goes
  // out, when no answer is owed, would be read as its answer, whether they came with the last answer's read
  // or after it.
  if (m_inFlight.empty()) {
    socket->bufferArrived();
    if (socket->receiveBuffer().getViewSize() != 0) return unasked(log);
  }
  return transmit(command, shown, fileNote, sp, log);
}

bool Pop3::unasked(LogBase& log) {
  {
    DataBufferView& held = m_connection.getSocket2()->receiveBuffer();
    const CritSecExitor lock{held};
    log.logData("unasked", trimmed(asText(held.getViewData()).substr(0, 200)));
  }
  log.logError("The POP3 server sent bytes before the command went out; the session is out of step.");
  closePopConnection(log);
  return false;
}

bool Pop3::transmit(std::string_view command, std::string_view shown, std::string_view fileNote,
                    SocketParams& sp, LogBase& log) {
  // Every command passes here: one whose values brought in a CR, LF or NUL goes nowhere.
  if (!isOneCommandLine(command))
    return log.fail("The command line holds CR, LF or NUL before its end; nothing was sent.");
  const std::string display{shown.empty() ? trimmed(command) : shown};
  const bool sent = fileNote.empty() ? m_connection.sendBytes(asBytes(command), readTimeoutMs, sp, log)
                                     : m_connection.sendBytesLoggedAs(asBytes(command), asBytes(fileNote),
                                                                      readTimeoutMs, sp, log);
  if (!sent) {
    log.logError("Failed to send command");
    log.logData("command", display);
    return ioFailed(sp, log);
  }
  // The command went out and is owed its reply: an abort now ends the session, as a failed read would.
  if (!consumeCommandProgress(sendProgressAmount, sp, log)) return ioFailed(sp, log);
  sessionLog += "> " + display + "\r\n";
  log.logData("PopCmdSent", display);
  sp.progressInfo("PopCmdSent", display);
  return true;
}

std::optional<std::string> Pop3::receiveLine(SocketParams& sp, LogBase& log, size_t maxBytes) {
  if (!m_connection.getSocket2()) return std::nullopt;
  DataBuffer line;
  if (!m_connection.receiveUntilMatch({asBytes(std::string_view{"\r\n"}), {}, maxBytes}, line, readTimeoutMs,
                                      sp, log)) {
    if (!sp.hasAnyError())
      log.logError(maxBytes == kMaxLineBytes ? "The POP3 response line is larger than 1 MiB."
                                             : "The POP3 multi-line response is larger than 512 MiB.");
    return std::nullopt;
  }
  return std::string{line.text()};
}

void Pop3::logResponse(std::string_view text, SocketParams& sp, LogBase& log) {
  std::string shown{text.substr(0, 500)};
  if (text.size() > 500) shown += "...\r\n";
  log.logData("PopCmdResp", trimmed(shown));
  sp.progressInfo("PopCmdResp", shown);
}

bool Pop3::getOneLineResponse(std::string& out, Check check, SocketParams& sp, LogBase& log) {
  out.clear();
  if (!m_connection.getSocket2()) return log.fail("no connection.");
  const AnswerDeadline deadline{readTimeoutMs, sp};
  std::optional<std::string> line = receiveLine(sp, log);
  if (!line) {
    log.logError("Failed to receive 1st line of response from POP3 server");
    return answerFailed(deadline, sp, log);
  }
  out = std::move(*line);
  if (!pop3::isStatusLine(out)) {
    recordReply(out);
    if (out.starts_with("* OK")) log.logError("This seems to be an IMAP server, and not a POP3 server...");
    return outOfStep(out, log);
  }
  if (!consumeCommandProgress(responseProgressAmount, sp, log)) {
    recordReply(out);
    return false;
  }
  recordReply(out);
  logResponse(out, sp, log);
  if (check == Check::None || pop3::isPositive(out) || pop3::isContinuation(out)) return true;
  return log.fail("POP3 response indicates failure.");
}

bool Pop3::getMultiLineResponse(std::string& out, StatusLine status, Check check, SocketParams& sp,
                                LogBase& log) {
  // Joined only when whole: an answer that failed, one that passed the limit included, is dropped as it is,
  // and never copied.
  pop3::ReplyText reply;
  const bool ok = getMultiLineResponse(reply, status, check, sp, log);
  out = ok ? reply.joined() : std::string{};
  return ok;
}

bool Pop3::getMultiLineResponse(pop3::ReplyText& out, StatusLine status, Check check, SocketParams& sp,
                                LogBase& log) {
  out.clear();
  if (!m_connection.getSocket2()) return log.fail("no connection.");
  // The answer as a whole has its time, which grows with what has come of it.
  AnswerDeadline deadline{readTimeoutMs, sp};
  if (status == StatusLine::Apart) {
    std::optional<std::string> line = receiveLine(sp, log);
    if (!line) {
      log.logError("Failed to receive 1st line of response from POP3 server");
      return answerFailed(deadline, sp, log);
    }
    out.append(*line);
    if (!pop3::isStatusLine(*line)) {
      recordReply(out);
      return outOfStep(*line, log);
    }
    logResponse(*line, sp, log);
    // A negative status line has no more lines.
    if (!pop3::isPositive(*line)) {
      recordReply(out);
      if (check == Check::None) return true;
      return log.fail("Non-success POP3 response status line.");
    }
  }
  // Without a status line, as the rest of a listing, every line up to the terminator belongs to it. Those
  // lines may be a message's, as after a raw RETR, whose first CRLF may come only before its terminator: only
  // a status line is held to the limit of one, and the rest to that of the whole answer. Each line ends in
  // CR LF, so the answer is whole when its last line is the terminator.
  bool positive = true;
  for (bool first = status == StatusLine::First; out.lastLine() != ".\r\n"; first = false) {
    deadline.received(out.size());
    const size_t room = kMaxListingBytes - std::min(out.size(), kMaxListingBytes);
    std::optional<std::string> line = receiveLine(sp, log, first ? kMaxLineBytes : room);
    if (!line || out.size() + line->size() > kMaxListingBytes) {
      if (line) log.logError("The POP3 multi-line response is larger than 512 MiB.");
      log.logError("Failed to received remainder of POP3 multi-line response.");
      out.seal();
      recordReply(out);
      return answerFailed(deadline, sp, log);
    }
    if (first && !pop3::isStatusLine(*line)) {
      recordReply(*line);
      return outOfStep(*line, log);
    }
    out.append(*line);
    // A listing whose status line is negative has no more lines.
    if (first && !(positive = pop3::isPositive(*line))) break;
  }
  out.seal();
  if (!consumeCommandProgress(responseProgressAmount, sp, log)) {
    recordReply(out);
    return false;
  }
  recordReply(out);
  logResponse(out.head(501), sp, log);
  if (check == Check::None || status != StatusLine::First || positive) return true;
  return log.fail("POP3 response indicates failure.");
}

bool Pop3::outOfStep(std::string_view line, LogBase& log) {
  log.logData("reply", trimmed(line.substr(0, 200)));
  log.logError(
      "The POP3 server sent a line that is no reply where a reply belongs; the session is out of step.");
  closePopConnection(log);
  return false;
}

// ---- session

void Pop3::forgetSession() {
  m_authenticated = false;
  if (!m_markedForDelete.empty()) ++m_marksDropped;
  m_markedForDelete.clear();
  m_sizes.clear();
  m_uidls.clear();
  m_numMessages = 0;
  m_mailboxSize = 0;
  m_statKnown = m_sizesKnown = m_uidlsKnown = false;
  m_session = {};
  m_planned.clear();
  m_inFlight.clear();
  m_offersPipelining.reset();
}

void Pop3::closePopConnection(LogBase& log) {
  LogContextExitor context{log, "closePopConnection", log.isVerbose()};
  if (!m_connection.getSocket2()) {
    if (log.isVerbose()) log.logInfo("No POP3 socket connection exists.");
  } else {
    m_connection.closeLoggedSocket({.maxWaitMs = 100}, nullptr, log);
  }
  if (!m_markedForDelete.empty())
    log.logInfo("The deletions marked in this session were not committed by QUIT and are dropped.");
  forgetSession();
}

bool Pop3::pop3OpenConnection(_clsTls& settings, SocketParams& sp, LogBase& log) {
  LogContextExitor context{log, "pop3OpenConnection"};
  closePopConnection(log);
  m_greeting.clear();
  m_uidlUnsupported = false;
  if (m_hostname.empty()) return log.fail("No POP3 hostname specified for connect.");
  // Refused before connecting, so that no part of the login reaches the server.
  if (hasLineBreak(m_username) || hasLineBreak(password.getUtf8()) ||
      hasLineBreak(oauth2AccessToken.getUtf8()))
    return log.fail("The POP3 user name, password or token holds CR, LF or NUL; nothing was sent.");
  log.logInfo("Connecting to POP3 server");
  log.logData("hostname", withPasswordsMasked(m_hostname));
  log.logDataLong("port", port);
  log.logDataBool("tls", popSsl);
  log.logDataLong("connectTimeoutMs", settings.get_ConnectTimeoutMs());
  log.logDataBool("isInSshTunnel", static_cast<bool>(sshTransport));
  const auto socket = makeRef<Socket2>();
  if (sshTransport) socket->takeSshTransport(sshTransport);
  if (!socket->socket2Connect({m_hostname, port}, popSsl, settings, readTimeoutMs, sp, log)) {
    settings.setConnectFailReason(sp.connectFailReason);
    return false;
  }
  log.logInfo("Connected to POP3 server");
  return openOn(socket, settings, sp, log);
}

bool Pop3::openOn(Ref<Socket2> socket, _clsTls& settings, SocketParams& sp, LogBase& log) {
  if (socket != m_connection.getSocket2()) {
    closePopConnection(log);
    m_greeting.clear();
    m_uidlUnsupported = false;
    m_connection.setSocket2(socket);
  }
  socket->setTcpNoDelay(true, log);
  socket->SetKeepAlive(true);
  if (settings.get_SoRcvBuf() != 0) socket->setSoRcvBuf(settings.get_SoRcvBuf(), log);
  if (settings.get_SoSndBuf() != 0) socket->setSoSndBuf(settings.get_SoSndBuf(), log);

  sessionLog = "**** Connected to " + m_hostname + ":" + std::to_string(port) + "\r\n";
  // Whatever fails from here on leaves no half-made connection behind.
  const bool ready = [&] {
    if (!getOneLineResponse(m_greeting, Check::Status, sp, log)) return false;
    m_greeting = trimmed(m_greeting);
    log.logData("greeting", m_greeting);
    if (!pop3Stls) return true;
    log.logInfo("Fetching POP3 capabilities...");
    std::string capabilities;
    if (sendCommand("CAPA\r\n", {}, sp, log) &&
        getMultiLineResponse(capabilities, StatusLine::Apart, Check::Status, sp, log)) {
      log.logData("Pop3Capabilities", trimmed(capabilities));
    } else if (!isConnected(log)) {
      return false;
    }
    log.logInfo("Converting to TLS secure connection...");
    return startTls(settings, sp, log);
  }();
  if (!ready) {
    closePopConnection(log);
    return false;
  }
  return true;
}

bool Pop3::startTls(_clsTls& settings, SocketParams& sp, LogBase& log) {
  std::string reply;
  if (!sendCommand("STLS\r\n", {}, sp, log)) return false;
  if (!getOneLineResponse(reply, Check::Status, sp, log)) return log.fail("Failed to get STLS response");
  if (!reply.starts_with("+OK")) {
    log.logData("response", trimmed(reply));
    return log.fail("Did not receive OK response to STLS command");
  }
  // Bytes that came in the clear after the reply would otherwise pass for protected ones (RFC 2595,
  // section 4).
  const Ref<Socket2> socket = m_connection.getSocket2();
  if (socket->hasBufferedData()) return log.fail("The server sent data behind its STLS reply.");
  return socket->convertToTls(m_hostname, settings, readTimeoutMs, sp, log);
}

bool Pop3::pop3Authenticate(std::string& lastResponse, SocketParams& sp, LogBase& log) {
  LogContextExitor context{log, "Pop3Authenticate"};
  lastResponse.clear();
  m_authenticated = false;
  log.logData("username", withLoginPasswordMasked(m_username));
  log.logDataBool("popSPA", pop3Spa);
  bool ok = false;
  if (hasLineBreak(m_username) || hasLineBreak(password.getUtf8()) ||
      hasLineBreak(oauth2AccessToken.getUtf8())) {
    log.logError("A line break in the user name, password or token would end the command.");
  } else if (pop3Spa) {
    ok = authNtlm(lastResponse, sp, log);
  } else if (!oauth2AccessToken.isEmpty() && !m_username.empty()) {
    log.logData("greeting", m_greeting);
    const bool exchange = containsSubstringNoCase(m_greeting, "Microsoft Exchange") ||
                          containsSubstringNoCase(m_greeting, "Exchange POP");
    ok = xoauth2(exchange, lastResponse, sp, log);
  } else {
    ok = loginUserPass(lastResponse, sp, log);
    if (!ok && equalsIgnoreCase(m_hostname, kGmailPopHost))
      log.logInfo("Check to see if captcha is unlocked on your GMail account.");
  }
  m_statKnown = m_sizesKnown = m_uidlsKnown = false;
  if (!ok) {
    log.logError(containsSubstringNoCase(lastResponse, "requires SSL")
                     ? "POP3 authentication requires SSL/TLS"
                     : "POP3 authentication failed");
    return false;
  }
  log.logInfo("POP3 authentication success");
  ++m_sessionCounter;
  m_authenticated = true;
  m_session = currentIdentity();
  return true;
}

bool Pop3::loginUserPass(std::string& lastResponse, SocketParams& sp, LogBase& log) {
  if (m_username.empty() || password.isEmpty()) {
    log.logError("Cannot login - username and/or password missing");
    log.logData("username", withLoginPasswordMasked(m_username));
    return false;
  }
  const std::string_view secret = password.getUtf8();
  const size_t open = m_greeting.find('<');
  const size_t close = open == std::string::npos ? open : m_greeting.find('>', open);
  const bool apopOffered =
      close != std::string::npos &&
      std::string_view{m_greeting}.substr(open, close - open + 1).find('@') != std::string::npos;
  if (apopOffered) log.logInfo("APOP is supported.");
  if (apopOffered && useApop) {
    log.logInfo("Using APOP authentication.");
    std::string timestamp = m_greeting.substr(open, close - open + 1);
    timestamp += secret;
    const std::string digest = toHexLower(md5(asBytes(timestamp)).view());
    wipe(timestamp);
    std::string command = "APOP " + m_username + " " + digest + "\r\n";
    const bool sent = sendCommand(command, "APOP " + m_username + " ****", sp, log);
    wipe(command);
    return sent && getOneLineResponse(lastResponse, Check::Status, sp, log);
  }

  if (!sendCommand("USER " + m_username + "\r\n", {}, sp, log))
    return log.fail("Failed to send USER command");
  if (!getOneLineResponse(lastResponse, Check::Status, sp, log)) {
    if (!lastResponse.empty()) log.logData("USER_response", trimmed(lastResponse));
    return false;
  }
  std::string command = "PASS " + std::string{secret} + "\r\n";
  const bool sent = sendSecret(command, "PASS ****", "\r\n(sending password...)\r\n", sp, log);
  wipe(command);
  if (!sent) return log.fail("Failed to send PASS command");
  if (!getOneLineResponse(lastResponse, Check::Status, sp, log)) {
    if (!lastResponse.empty()) log.logData("PASS_response", trimmed(lastResponse));
    return false;
  }
  return true;
}

bool Pop3::authNtlm(std::string& lastResponse, SocketParams& sp, LogBase& log) {
  if (!sendCommand("AUTH NTLM\r\n", {}, sp, log)) return log.fail("Failed to send AUTH NTLM command.");
  if (!getOneLineResponse(lastResponse, Check::Status, sp, log))
    return log.fail("Failed to get AUTH NTLM response");
  log.logData("AuthNtlmResponse", trimmed(lastResponse));
  const Credentials credentials{.domain = {}, .userName = m_username, .password = password.getUtf8()};
  const std::optional<std::string> type1 = ntlmLoginMessage(credentials, {}, log);
  if (!type1) return false;
  if (!sendCommand(*type1 + "\r\n", "AUTH NTLM type 1", sp, log))
    return log.fail("Failed to send NTLM Type1 message.");
  if (!getOneLineResponse(lastResponse, Check::None, sp, log))
    return log.fail("Failed to get NTLM Type1 response");
  if (!lastResponse.starts_with("+ ")) return log.fail("Bad NTLM Type1 response");
  const std::string challenge{trimmed(std::string_view{lastResponse}.substr(2))};
  log.logData("NtlmChallenge", challenge);
  std::optional<std::string> type3 = ntlmLoginMessage(credentials, challenge, log);
  if (!type3) return false;
  const bool sent = sendCommand(*type3 + "\r\n", "AUTH NTLM type 3", sp, log);
  wipe(*type3);
  if (!sent) return log.fail("Failed to send NTLM Type3 message.");
  if (!getOneLineResponse(lastResponse, Check::Status, sp, log))
    return log.fail("Failed to get NTLM Type3 response");
  log.logInfo("NTLM authentication succeeded.");
  return true;
}

bool Pop3::xoauth2(bool twoSteps, std::string& lastResponse, SocketParams& sp, LogBase& log) {
  LogContextExitor context{log, twoSteps ? "pop_office365_xoauth2" : "pop_xoauth2"};
  if (m_username.empty() || oauth2AccessToken.isEmpty()) {
    log.logError("Cannot login - username and/or oauth2 access token missing");
    log.logData("username", withLoginPasswordMasked(m_username));
    return false;
  }
  std::string text = xoauth2Text(m_username, oauth2AccessToken.getUtf8());
  bool sent = false;
  if (twoSteps) {
    if (!sendCommand("AUTH XOAUTH2\r\n", {}, sp, log)) {
      wipe(text);
      return log.fail("Failed to send AUTH XOAUTH2 command");
    }
    if (!getOneLineResponse(lastResponse, Check::Status, sp, log)) {
      wipe(text);
      if (!lastResponse.empty()) log.logData("AUTH_XOAUTH2_response", trimmed(lastResponse));
      return false;
    }
    log.logData("auth_xoauth2_response_1", trimmed(lastResponse));
    text += "\r\n";
    sent = sendSecret(text, kTokenShown, "\r\n(sending XOAUTH2 base64...)\r\n", sp, log);
    if (!sent) log.logError("Failed to send XOAUTH2 token");
  } else {
    std::string command = "AUTH XOAUTH2 " + text + "\r\n";
    sent = sendSecret(command, "AUTH XOAUTH2 " + std::string{kTokenShown}, "\r\n(sending password...)\r\n",
                      sp, log);
    wipe(command);
    if (!sent) log.logError("Failed to send AUTH XOAUTH2 command");
  }
  wipe(text);
  if (!sent) return false;
  if (!getOneLineResponse(lastResponse, Check::Status, sp, log)) {
    if (!lastResponse.empty()) log.logData("AUTH_XOAUTH2_response", trimmed(lastResponse));
    return false;
  }
  if (pop3::isContinuation(lastResponse)) {
    // The server's error report (RFC 7628, section 3.2.3): an empty line asks for the final refusal.
    log.logData("AUTH_XOAUTH2_response", trimmed(lastResponse));
    if (sendCommand("\r\n", "(empty line)", sp, log))
      (void)getOneLineResponse(lastResponse, Check::None, sp, log);
    return log.fail("The server refused the XOAUTH2 token.");
  }
  if (twoSteps) log.logData("auth_xoauth2_response_2", trimmed(lastResponse));
  return true;
}

bool Pop3::openAndLogin(_clsTls& settings, std::string& lastResponse, SocketParams& sp, LogBase& log) {
  lastResponse.clear();
  if (!pop3OpenConnection(settings, sp, log)) {
    if (sp.aborted) {
      log.logInfo("Application aborted POP3 operation.");
      return false;
    }
    return log.fail("Failed to connect to POP3 server.");
  }
  if (pop3Authenticate(lastResponse, sp, log)) return true;
  if (sp.aborted) {
    log.logInfo("Application aborted POP3 operation.");
  } else {
    log.logError("Authentication failed.");
  }
  return false;
}

bool Pop3::ensureTransactionState(_clsTls& settings, SocketParams& sp, LogBase& log) {
  if (m_authenticated) {
    if (m_session == currentIdentity() && m_connection.getSocket2()) return true;
    // Another server, account or TLS setting: the deletions of the old session are committed first. Where
    // that fails they are dropped, and the call says so rather than go on in a new session.
    if (!m_markedForDelete.empty() && !quit(sp, log))
      return log.fail("The QUIT failed, so the deletions marked in the POP3 session were not committed.");
  }
  std::string lastResponse;
  if (openAndLogin(settings, lastResponse, sp, log)) return true;
  if (pop3Stls || sp.aborted || !containsSubstringNoCase(lastResponse, "requires SSL")) return false;
  log.logInfo("Will retry with POP3 STLS...");
  pop3Stls = true;
  if (openAndLogin(settings, lastResponse, sp, log)) return true;
  pop3Stls = false;
  return false;
}

bool Pop3::quit(SocketParams& sp, LogBase& log) {
  std::string reply;
  const bool ok = sendCommand("QUIT\r\n", {}, sp, log) && getOneLineResponse(reply, Check::Status, sp, log);
  endAfterQuit(ok, log);
  return ok;
}

void Pop3::endAfterQuit(bool committed, LogBase& log) {
  m_authenticated = false;
  // The server has taken the deletions: none is dropped by the close.
  if (committed) m_markedForDelete.clear();
  log.logInfo("Closing POP3 connection.  If an SSH tunnel exists, it remains open.");
  closePopConnection(log);
}

}  // namespace quorvan
