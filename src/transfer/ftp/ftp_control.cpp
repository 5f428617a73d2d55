// The control connection: connecting, logging in, TLS, and commands with their replies.
#include <charconv>
#include <chrono>
#include <thread>
#include <utility>

#include "auth/one_time_password.h"
#include "core/ascii.h"
#include "core/log_base.h"
#include "net/socket/cls_tls.h"
#include "net/socket/socket_params.h"
#include "text/convert/charset_naming.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/text_bytes.h"
#include "transfer/ftp/ftp_engine.h"

namespace quorvan {

std::optional<std::string> ftpTextIn(ByteView bytes, std::string_view charset, std::string_view property,
                                     LogBase& log) {
  if (equalsIgnoreCase(charset, "utf-8")) return std::string{asText(bytes)};
  XString text;
  if (appendWholeText(bytes, codePageOrUtf8(toLowerAscii(charset)), text)) return std::string{text.view()};
  log.logError("The server sent a name that is not text in the charset of " + std::string{property} + ".");
  log.logData(property, charset);
  return std::nullopt;
}

namespace {

constexpr std::string_view notConnected =
    "Not connected to an FTP server.  The connection was previously lost, or it was never established.";

bool isStatusLine(std::string_view line) {
  return line.size() >= 4 && isDigit(line[0]) && isDigit(line[1]) && isDigit(line[2]) &&
         (line[3] == ' ' || line[3] == '-');
}

void wipeText(std::string& text) {
  secureWipe(text.data(), text.size());
  text.clear();
}

int statusOf(std::string_view line) {
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// The text of a reply after its code and blanks, as SIZE, MDTM and SYST answer.
std::string afterCode(std::string_view reply) {
  const size_t blank = reply.find(' ');
  if (blank == std::string_view::npos) return {};
  return std::string{trimmed(reply.substr(blank))};
}

}  // namespace

FtpReplyReader::Step FtpReplyReader::addLine(std::string_view line, LogBase& log) {
  if (m_text.size() + line.size() > maxReplySize) {
    log.logError("The reply is longer than 1 MiB.");
    return Step::Failed;
  }
  m_text += line;
  if (m_first) {
    if (line.size() < 5) {
      log.logError("Invalid 1st response line -- too short.");
      log.logData("responseLine", line);
      return Step::Failed;
    }
    if (!isStatusLine(line)) {
      log.logError("Invalid 1st response line -- no status code.");
      return Step::Failed;
    }
    m_first = false;
    m_status = statusOf(line);
    return line[3] == ' ' ? Step::Done : Step::More;
  }
  // Only the code of the first line, followed by a blank, ends a multi-line reply; other lines are text.
  if (line.size() >= 5 && isStatusLine(line) && line[3] == ' ' && statusOf(line) == m_status)
    return Step::Done;
  return Step::More;
}

_qvFtp2::_qvFtp2() = default;

_qvFtp2::~_qvFtp2() {
  if (m_control) m_control->sockCloseNoLogging();
  if (m_listener) m_listener->sockCloseNoLogging();
}

void _qvFtp2::logSession(std::string_view text) {
  if (keepSessionLog) sessionLog += text;
}

void _qvFtp2::setListPattern(std::string_view pattern) {
  if (pattern == listPattern) return;
  listPattern = trimmed(pattern, blankChars);
  dirCacheFresh = false;
}

// A connection that the server has closed, with nothing of it left to read, is let go here, as a disconnect
// would: whatever asks next finds no connection rather than a closed one.
bool _qvFtp2::isConnected(LogBase& log) {
  if (!m_control) return false;
  LogNull quiet{log};
  if (m_control->isConnected(quiet) || m_control->receiveBuffer().getViewSize() != 0) return true;
  disconnect(false, quiet);
  return false;
}

bool _qvFtp2::ensureConnected(LogBase& log) {
  if (isConnected(log)) return true;
  return log.fail(notConnected);
}

std::string_view _qvFtp2::commandWord(std::string_view line) const {
  return line.substr(0, std::min(line.find(' '), line.size()));
}

bool _qvFtp2::prepControlChannel(FtpCall call) {
  // Replies that nobody asked for, such as a late 226, would answer the next command.
  DataBufferView& buffered = m_control->receiveBuffer();
  if (buffered.getViewSize() != 0) {
    call.log.logDataQpBytes("unexpectedBufferedResponse", buffered.getViewData());
    buffered.clear();
  }
  while (m_control->pollDataAvailable(call.sp, call.log)) {
    DataBuffer stray;
    if (!m_control->receiveBytes(stray, 2000, idleTimeoutMs, call.sp, call.log)) break;
    if (stray.empty()) break;
    call.log.logDataQpBytes("unexpectedResponse", stray);
  }
  if (call.sp.hasNonTimeoutError()) {
    call.sp.logSocketResults("socketError", call.log);
    return call.log.fail("Failed to ensure that the FTP control channel is clear and ready.");
  }
  call.sp.initFlags();
  return true;
}

// The reply to an earlier command, which an abort or a failed read left unread, is read before another
// command goes out, so that it is not taken for that one's: without the abort, within the closing wait. When
// it does not come the control connection is closed, as the replies would be out of step.
bool _qvFtp2::readLateReply(FtpCall call) {
  const LogContextExitor context{call.log, "readLateReply"};
  const uint32_t saved = idleTimeoutMs;
  idleTimeoutMs = idleTimeoutMs >= 1 && idleTimeoutMs <= 3000 ? idleTimeoutMs : 3000;
  SocketParams unabortable{nullptr};
  int status = 0;
  std::string reply;
  bool read = false;
  while ((read = readReply(status, reply, FtpCall{call.settings, unabortable, call.log, call.quiet})) &&
         status < 200) {
  }
  idleTimeoutMs = saved;
  if (read) return true;
  call.log.logError("Closing the control connection...");
  disconnect(false, call.log);
  return false;
}

// The bytes of a command line as they go out, its CRLF included, in the command charset. A line that the
// charset cannot hold, or that would hold a CR, LF or NUL before its end, fails here, before anything is
// sent.
bool _qvFtp2::commandWire(std::string_view command, std::optional<std::string_view> argument,
                          std::string& line, DataBuffer& wire, FtpCall call) {
  if (command == "QUOTE") {
    line = trimmed(argument.value_or(""), blankChars);
  } else {
    line = command;
    if (argument && !argument->empty()) line += " " + std::string{*argument};
  }
  // A line break or NUL inside the line would start another command on the server.
  if (line.find_first_of(std::string_view{"\r\n\0", 3}) != std::string::npos) {
    return call.log.fail("The command holds a CR, LF or NUL byte, so it is not sent.");
  }
  wire.clear();
  if (!argument || commandCharset == "utf-8" || is7bit(line)) {
    wire.append(asBytes(line));
  } else {
    EncodingConvert convert;
    if (!convert.EncConvertText(CharsetNaming::charsetToCodePage(commandCharset), line, wire, call.log) ||
        convert.hadInvalidInput() ||
        !readsBackAs(wire.view(), CharsetNaming::charsetToCodePage(commandCharset), line)) {
      call.log.logData("commandCharset", commandCharset);
      return call.log.fail(
          "The command holds a character that the command charset cannot hold, so it is not sent.");
    }
  }
  wire.append(asBytes(std::string_view{"\r\n"}));
  if (!isOneCommandLine(asText(wire.view())))
    return call.log.fail("The command holds a CR, LF or NUL byte, so it is not sent.");
  return true;
}

namespace {

// Commands that act in no folder and may stand between a transfer's commands, or belong to the login.
bool isFolderFree(std::string_view word) {
  return word == "QUIT" || word == "NOOP" || word == "ABOR" || word == "USER" || word == "PASS" ||
         word == "ACCT" || word == "AUTH" || word == "PBSZ" || word == "PROT" || word == "CCC";
}

}  // namespace

void _qvFtp2::leftAwayFrom(const std::string& folder, LogBase& log) {
  log.logError(
      "The server did not go back to the folder the call began in: the next command enters it first.");
  log.logData("callerDir", folder);
  strandedFrom = folder;
  dirCacheFresh = false;
}

bool _qvFtp2::reenterStrandedFolder(FtpCall call) {
  const LogContextExitor context{call.log, "reenterCallerDir"};
  const std::string folder = *std::exchange(strandedFrom, std::nullopt);
  call.log.logData("callerDir", folder);
  if (changeBackTo(folder, call)) return true;
  // The CWD may have failed after the server moved; either way the folder is not known to be the caller's.
  if (!strandedFrom) strandedFrom = folder;
  return call.log.fail(
      "The session is still in a folder that an earlier call left, and the server refuses the way back to "
      "the folder that call began in, so no command that may act in the current folder is sent.");
}

bool _qvFtp2::sendCommand(std::string_view command, std::optional<std::string_view> argument, FtpCall call) {
  const LogContextExitor context{call.log, "sendCommand", !call.quiet || call.log.isVerbose()};
  if (!ensureConnected(call.log)) return false;

  std::string line;
  DataBuffer wire;
  if (!commandWire(command, argument, line, wire, call)) return false;
  const std::string word = toUpperAscii(commandWord(line));
  // A session that an earlier call left in another folder goes back to the caller's before anything that may
  // act in the current folder; a CWD to an absolute path goes there from wherever the session is.
  if (strandedFrom && !isFolderFree(word) && !(word == "CWD" && argument && argument->starts_with('/')) &&
      !reenterStrandedFolder(call)) {
    // The status of the way back's own commands is no reply to this one, which never went out.
    lastStatus = 0;
    return false;
  }
  const bool secret = word == "PASS" || word == "ACCT";
  const std::string shown = secret ? word + " *" : line;
  if (!call.quiet || call.log.isVerbose()) call.log.logData("sendingCommand", shown);
  if (call.log.isVerbose() && !secret && argument && commandCharset != "utf-8" && !is7bit(line))
    call.log.logDataQpBytes("sendingCommandQP", wire);
  // An abort is heeded before the command goes out, and not while it is written.
  if (call.sp.abortCheck(call.log))
    return call.log.fail("Aborted by application before sending the command.");
  if (m_replyOwed && !readLateReply(call)) return call.log.fail(notConnected);
  logSession(secret ? word + " ****\r\n" : line + "\r\n");

  if (!prepControlChannel(call)) return false;
  Unabortable write;
  if (!m_control->sendBytes(wire, idleTimeoutMs, write, call.log)) {
    write.reportTo(call.sp);
    return call.log.fail("Failed to send command on FTP control connection.");
  }
  m_replyOwed = true;
  call.sp.progressInfo("FtpCmdSent", shown + "\r\n");
  return true;
}

bool _qvFtp2::readLine(std::string& line, std::chrono::steady_clock::time_point deadline, FtpCall call) {
  if (!m_control) return call.log.fail("Not connected.");
  line.clear();
  const auto failed = [&](std::string_view why) {
    if (!why.empty()) call.log.logError(why);
    call.log.logError("Failed to read FTP control channel reply.");
    call.sp.logSocketResults("readFtpReply", call.log);
    // What came of the line stays for the next read.
    m_control->putBack(asBytes(line));
    return false;
  };
  // The wait for each piece is IdleTimeoutMs, and the reply as a whole must come before the deadline: a line
  // that trickles in byte by byte ends there too.
  while (true) {
    uint32_t waitMs = idleTimeoutMs;
    if (idleTimeoutMs != 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        call.sp.setTimedOut();
        return failed("The reply did not come within IdleTimeoutMs.");
      }
      waitMs = static_cast<uint32_t>(std::min<int64_t>(left.count(), idleTimeoutMs));
    }
    DataBuffer piece;
    if (!m_control->receiveBytes(piece, 4096, waitMs, call.sp, call.log)) {
      const bool late = call.sp.timedOut && waitMs < idleTimeoutMs;
      return failed(late ? "The reply did not come within IdleTimeoutMs." : "");
    }
    if (piece.empty() && call.sp.connectionClosed) return failed({});
    const std::string_view text = piece.text();
    if (const size_t end = text.find('\n'); end != std::string_view::npos) {
      line += text.substr(0, end + 1);
      m_control->putBack(piece.view().subspan(end + 1));
      break;
    }
    line += text;
    if (line.size() > FtpReplyReader::maxReplySize) return failed("The reply is longer than 1 MiB.");
  }
  logSession(line);
  if (!call.quiet || call.log.isVerbose()) call.log.logDataQp("replyLineQP", trimmedRight(line));
  if (line.find("Illegal PORT command") != std::string::npos)
    call.log.logError("Try using Passive mode instead.");
  return true;
}

bool _qvFtp2::readReply(int& status, std::string& reply, FtpCall call) {
  status = 0;
  reply.clear();
  FtpReplyReader reader;
  {
    const LogContextExitor context{call.log, "readCommandResponse", !call.quiet || call.log.isVerbose()};
    // A server that trickles a reply line by line holds the call for no longer than IdleTimeoutMs in all, nor
    // for more than so many lines.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(idleTimeoutMs);
    size_t lines = 0;
    for (; lines < FtpReplyReader::maxReplyLines; ++lines) {
      std::string line;
      if (!readLine(line, deadline, call)) return false;
      if (trimmed(line).empty()) continue;
      lastReply = trimmed(line);
      const FtpReplyReader::Step step = reader.addLine(line, call.log);
      if (step == FtpReplyReader::Step::Failed) return false;
      if (step == FtpReplyReader::Step::Done) break;
    }
    if (lines < FtpReplyReader::maxReplyLines) {
      m_replyOwed = false;
      status = reader.status();
      lastStatus = status;
      reply = trimmed(reader.text());
      call.sp.progressInfo("FtpCmdResp", reply);
      if (!call.quiet && call.log.isVerbose()) call.log.logDataLong("statusCode", status);
      return true;
    }
  }
  // Outside the reply's context, which its lines have filled.
  return call.log.fail("The reply has more than 10,000 lines.");
}

bool _qvFtp2::consumeIntermediate(FtpCall call) {
  if (lastStatus < 100 || lastStatus > 199) return true;
  const LogContextExitor context{call.log, "lastWasIntermediate"};
  const uint32_t saved = idleTimeoutMs;
  idleTimeoutMs = saved < 5000 ? 2000 : 5000;
  int status = 0;
  std::string reply;
  const bool ok = readReply(status, reply, call);
  idleTimeoutMs = saved;
  return ok && (status < 100 || status > 199);
}

bool _qvFtp2::simpleCommand(std::string_view command, std::optional<std::string_view> argument, int low,
                            int high, int& status, std::string& reply, FtpCall call) {
  const LogContextExitor context{call.log, "simpleCommand", !call.quiet || call.log.isVerbose()};
  status = 0;
  reply.clear();
  if (!consumeIntermediate(call)) return false;
  if (!sendCommand(command, argument, call)) return false;
  if (!readReply(status, reply, call)) return false;
  return status >= low && status <= high;
}

bool _qvFtp2::pathCommand(std::string_view command, std::string_view path, FtpCall call) {
  return pathCommand(command, path, false, call);
}

bool _qvFtp2::changeBackTo(const std::string& folder, FtpCall call) {
  if (!pathCommand("CWD", folder, false, call)) return false;
  // A server may answer the CWD back with success and stay where it is.
  const std::optional<std::string> now = pwd(call);
  if (now && *now == folder) return true;
  call.log.logError("The server answered the CWD back with success, but PWD names another folder.");
  if (now) call.log.logData("currentDir", *now);
  return false;
}

bool _qvFtp2::pathCommand(std::string_view command, std::string_view path, bool relativeRetry, FtpCall call) {
  const LogContextExitor context{call.log, "simplePathCommand"};
  if (!ensureConnected(call.log)) return false;
  std::string_view target = path;
  if (target.empty()) return call.log.fail("Remote path (filename or directory) is empty or NULL");
  // Some servers want a path relative to the login directory; the retry without "/" is kept to commands that
  // cannot touch another file than the one named, and to the folder that the caller names to ChangeRemoteDir
  // or CreateRemoteDir: any other folder, one read from PWD or built by a walk or a listing, named without
  // "/" would be read from wherever the session is, which is not that folder.
  const bool mayRetry = relativeRetry && (command == "CWD" || command == "MKD");
  while (true) {
    int status = 0;
    std::string reply;
    if (simpleCommand(command, target, 200, 299, status, reply, call)) {
      if (command == "CWD" && target.starts_with('/')) strandedFrom.reset();
      return true;
    }
    call.log.logError("Simple path command failed.");
    if (status != 0) call.log.logDataLong("statusCode", status);
    if (!reply.empty()) call.log.logData("reply", reply);
    if (command == "MKD" && containsSubstringNoCase(reply, "already exists")) return true;
    // "/" alone has no relative form: an empty CWD leaves the server where it is, and would pass for the way
    // back to the top.
    if (mayRetry && status == 550 && target.starts_with('/') && target.size() > 1) {
      call.log.logInfo("Do not use the leading forward slash.");
      call.log.logInfo("Retrying without forward slash.");
      target.remove_prefix(1);
      continue;
    }
    return false;
  }
}

bool _qvFtp2::setTransferMode(bool binary, bool remember, FtpCall call) {
  const LogContextExitor context{call.log, "setTransferMode", !call.quiet};
  if (remember) m_binaryWanted = binary;
  int status = 0;
  std::string reply;
  if (!consumeIntermediate(call) || !sendCommand("TYPE", binary ? "I" : "A", call) ||
      !readReply(status, reply, call))
    return false;
  if (status >= 200 && status <= 299) {
    m_serverBinary = binary;
    return true;
  }
  return status == 500;
}

bool _qvFtp2::ensureCorrectMode(FtpCall call) {
  if (modeZ) return true;
  if (m_binaryWanted == m_serverBinary) return true;
  int status = 0;
  std::string reply;
  if (!simpleCommand("TYPE", m_binaryWanted ? "I" : "A", 200, 299, status, reply, call)) return false;
  m_serverBinary = m_binaryWanted;
  return true;
}

bool _qvFtp2::feat(FtpCall call, std::string& reply) {
  int status = 0;
  if (!ensureConnected(call.log) || !simpleCommand("FEAT", std::nullopt, 200, 299, status, reply, call))
    return false;
  featText = reply;
  dirListingCharset = commandCharset = "ansi";
  hasRestStream = hasMdtm = hasMlsd = hasXcrc = hasModeZ = hasMfmt = hasSize = false;
  if (containsSubstringNoCase(reply, "UTF8")) {
    dirListingCharset = commandCharset = "utf-8";
    hasUtf8 = true;
  }
  const auto has = [&](std::string_view word) { return reply.find(word) != std::string::npos; };
  if (has("EPSV") && autoSetUseEpsv && !useEpsvChosen) useEpsv = true;
  hasMdtm = has("MDTM");
  hasMfmt = has("MFMT");
  hasMlsd = has("MLSD") || has("MLST");
  hasXcrc = has("XCRC");
  hasModeZ = has("MODE Z");
  hasRestStream = has("REST STREAM");
  hasSize = has("SIZE");
  return true;
}

std::optional<std::string> _qvFtp2::pwd(FtpCall call) {
  int status = 0;
  std::string reply;
  if (!ensureConnected(call.log) || !simpleCommand("PWD", std::nullopt, 200, 299, status, reply, call))
    return std::nullopt;
  // The folder stands between quotes, a quote within it doubled (RFC 959). A quote that neither doubles one
  // nor ends the name before a blank or the end of the reply leaves the name unknown: the server did not
  // double it, and the folder is not read as some other one. Nor is a name after which the line holds
  // another quote: pure-ftpd, which doubles none, answers `257 "/a" b" is your current location` in the
  // folder `/a" b`, and the first quote closed would name "/a".
  std::string quoted;
  bool closed = false;
  if (const size_t open = reply.find('"'); open != std::string::npos)
    for (size_t at = open + 1; at < reply.size(); ++at) {
      if (reply[at] != '"') {
        quoted += reply[at];
      } else if (at + 1 < reply.size() && reply[at + 1] == '"') {
        quoted += '"';
        ++at;
      } else {
        const std::string_view after = std::string_view{reply}.substr(at + 1);
        closed = (after.empty() || after.front() == ' ') &&
                 after.substr(0, after.find_first_of("\r\n")).find('"') == std::string_view::npos;
        break;
      }
    }
  if (!closed) {
    call.log.logError("Failed to parse response");
    call.log.logError(
        "The reply to PWD names no folder that can be read, so the current folder is not known.");
    return std::nullopt;
  }
  if (is7bit(quoted)) return quoted;
  return ftpTextIn(asBytes(quoted), commandCharset, "CommandCharset", call.log);
}

std::optional<std::string> _qvFtp2::syst(FtpCall call) {
  int status = 0;
  std::string reply;
  systText.clear();
  if (!ensureConnected(call.log) || !simpleCommand("SYST", std::nullopt, 200, 299, status, reply, call))
    return std::nullopt;
  if (containsSubstringNoCase(reply, "UNIX Type: L8 Version: BSD-44")) bsd44 = true;
  systText = afterCode(reply);
  return reply;
}

bool _qvFtp2::connect(FtpCall call, const HostPort* ftpProxy) {
  const LogContextExitor context{call.log, ftpProxy ? "ProxyConnect" : "ftpConnect"};
  connectVerified = false;
  loginVerified = false;
  strandedFrom.reset();
  setTimeMethod = 0;
  m_pbszSent = false;
  m_protLevel = 0;
  modeZ = false;
  m_serverBinary = false;
  m_dataConnections = 0;
  sessionLog.clear();
  explicitTls = false;
  // What the last server said of itself belongs to it alone.
  featText.clear();
  systText.clear();
  hasRestStream = hasMdtm = hasMlsd = hasXcrc = hasModeZ = hasMfmt = hasSize = hasUtf8 = false;
  bsd44 = false;
  dashARefused = false;
  plainListOmitsDot = false;
  listedFormat = -1;
  listing.clear();
  dirCacheFresh = false;
  if (m_control) m_control->sockCloseNoLogging();

  call.log.logData("Hostname", hostname);
  call.log.logDataLong("Port", port);
  if (ssl) call.log.logInfo("Connecting via SSL/TLS");
  call.log.logDataLong("IdleTimeoutMs", idleTimeoutMs);

  int status = 0;
  std::string reply;
  for (int attempt = 0; attempt < 2; ++attempt) {
    greeting.clear();
    m_tlsSession.clearSessionInfo();
    m_controlTls13 = false;
    m_indirectIp.clear();
    m_control = makeRef<Socket2>();
    m_control->setMaxReadIdleMs(idleTimeoutMs);
    // Commands and replies are not the files' bytes: only a data connection's transfer counts as progress.
    m_control->setCountsProgress(false);
    call.sp.tlsSessionToResume = nullptr;
    const HostPort target = ftpProxy ? *ftpProxy : HostPort{hostname, port};
    if (!m_control->socket2Connect(target, ssl, call.settings, idleTimeoutMs, call.sp, call.log)) {
      call.log.logDataLong("ConnectFailReason", static_cast<int>(call.sp.connectFailReason));
      m_control = nullptr;
      return false;
    }
    // The greeting is owed as the reply to a command is.
    m_replyOwed = true;
    if (m_control->connectedViaProxy()) m_indirectIp = m_control->getTarget().host;
    if (ssl) {
      m_tlsSession = m_control->getSslSessionInfo();
      m_controlTls13 = call.settings.get_TlsVersion().view() == "TLS 1.3";
    }
    m_control->setTcpNoDelay(true, call.log);
    m_control->SetKeepAlive(true);

    const bool read = readReply(status, reply, call);
    greeting += reply;
    if (read && status == 221 && attempt == 0) {
      call.log.logInfo("Retrying after 221 initial response...");
      m_control->sockCloseNoLogging();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      sessionLog.clear();
      continue;
    }
    if (!read || status < 200 || status > 299) {
      call.sp.connectFailReason = static_cast<ConnectFailure>(200);
      m_control->sockCloseNoLogging();
      m_control = nullptr;
      call.log.logDataLong("initialStatus", status);
      return call.log.fail("The server's greeting was not a 2xx reply.");
    }
    break;
  }
  connectVerified = true;
  call.log.logDataLong("initialStatus", status);
  call.log.logData("initialResponse", greeting);
  // An FTP proxy's greeting is its own.
  if (ftpProxy) greeting.clear();
  if (ssl || (!authTls && !authSsl)) return true;

  // A requested upgrade always runs, whatever the greeting said, and a refusal closes the connection: the
  // login must never go out in the clear instead. Through an FTP proxy the TLS peer is the proxy, which
  // learns the server's name only from the login that follows.
  call.log.logInfo("converting to secure connection...");
  if (!authTlsUpgrade(call, ftpProxy ? ftpProxy->host : hostname)) {
    call.sp.connectFailReason = static_cast<ConnectFailure>(201);
    disconnect(false, call.log);
    connectVerified = false;
    return false;
  }
  call.log.logInfo("successfully converted to secure connection...");
  return true;
}

bool _qvFtp2::authTlsUpgrade(FtpCall call, std::string_view serverName) {
  const LogContextExitor context{call.log, "authTls"};
  explicitTls = false;
  int status = 0;
  std::string reply;
  if (!simpleCommand("AUTH", authTls || !authSsl ? "TLS" : "SSL", 200, 399, status, reply, call)) {
    return call.log.fail("The server refused AUTH.");
  }
  m_tlsSession.clearSessionInfo();
  if (!m_control) return call.log.fail(notConnected);
  if (!m_control->convertToTls(serverName, call.settings, idleTimeoutMs, call.sp, call.log)) {
    return call.log.fail("Failed to convert channel to SSL/TLS");
  }
  m_tlsSession = m_control->getSslSessionInfo();
  m_controlTls13 = call.settings.get_TlsVersion().view() == "TLS 1.3";
  explicitTls = true;
  if (!simpleCommand("PBSZ", "0", 0, 999, status, reply, call)) return false;
  m_pbszSent = true;
  if (!simpleCommand("PROT", "P", 0, 999, status, reply, call)) return false;
  m_protLevel = status >= 200 && status <= 299 && !containsSubstringNoCase(reply, "Fallback") ? 'P' : 0;
  if (containsSubstringNoCase(reply, "Fallback"))
    call.log.logInfo("Server chooses to fallback to unencrypted channel..");
  return true;
}

bool _qvFtp2::clearControlChannel(FtpCall call) {
  const LogContextExitor context{call.log, "clearControlChannel"};
  if (!ensureConnected(call.log)) return false;
  int status = 0;
  std::string reply;
  if (!simpleCommand("CCC", std::nullopt, 200, 299, status, reply, call)) return false;
  return m_control->convertFromTls(idleTimeoutMs, call.sp, call.log);
}

bool _qvFtp2::login(FtpCall call) {
  const LogContextExitor context{call.log, "Login"};
  loginVerified = false;
  if (!is7bit(username) && commandCharset != "utf-8") {
    EncodingConvert convert;
    DataBuffer out;
    if (!convert.EncConvertText(CharsetNaming::charsetToCodePage(commandCharset), username, out, call.log) ||
        convert.hadInvalidInput() ||
        !readsBackAs(out.view(), CharsetNaming::charsetToCodePage(commandCharset), username)) {
      call.log.logInfo(
          "Auto-setting command charset to utf-8 because username cannot be converted to the command "
          "charset.");
      commandCharset = "utf-8";
    }
  }
  int status = 0;
  std::string reply;
  if (!sendCommand("USER", username, call) || !readReply(status, reply, call) || status < 200) return false;
  if (status >= 400) return false;
  if (status >= 300) {
    std::string response{password.text()};
    // An S/KEY challenge (RFC 2289): "otp-md5 99 seed ... required for skey".
    const bool challenge =
        (containsSubstringNoCase(reply, "otp-md") || containsSubstringNoCase(reply, "otp-sha1")) &&
        containsSubstringNoCase(reply, "required for skey");
    if (challenge) {
      size_t at = reply.find("otp-md");
      if (at == std::string::npos) at = reply.find("otp-sha1");
      if (at != std::string::npos) {
        std::vector<std::string_view> fields;
        std::string_view rest = std::string_view{reply}.substr(at);
        while (fields.size() < 3 && !rest.empty()) {
          const size_t end = rest.find_first_of(" \r\n");
          fields.push_back(rest.substr(0, end));
          if (end == std::string_view::npos) break;
          rest = trimmedLeft(rest.substr(end));
        }
        if (fields.size() == 3) {
          int count = -1;
          const auto [ptr, ec] =
              std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), count);
          call.log.logData("OtpAlgorithm", fields[0]);
          call.log.logData("OtpSeed", fields[2]);
          if (ec != std::errc{} || count < 0 || count > 9999) {
            wipeText(response);
            return call.log.fail("The one-time password count is outside 0 to 9,999.");
          }
          call.log.logDataLong("OtpCount", count);
          call.log.logInfo("Using OTP...");
          const std::string_view hash = fields[0] == "otp-sha1"  ? "sha1"
                                        : fields[0] == "otp-md4" ? "md4"
                                                                 : "md5";
          // A password that Windows-1252 cannot carry whole would give the one-time password of another.
          std::optional<DataBuffer> ansiPassword = wholeTextToBytes(response, codepage::kAnsi, call.log);
          wipeText(response);
          if (!ansiPassword) return call.log.fail("The password cannot be used for a one-time password.");
          ansiPassword->setSecure();
          std::optional<std::string> otp =
              computeOtp(asText(*ansiPassword), fields[2], count, hash, call.log);
          if (!otp) return call.log.fail("Failed to compute the one-time password.");
          response = std::move(*otp);
        }
      }
    }
    const bool sent = sendCommand("PASS", response, call);
    wipeText(response);
    if (!sent || !readReply(status, reply, call) || status < 200 || status >= 400) return false;
    if (status >= 300) {
      if (!sendCommand("ACCT", account, call) || !readReply(status, reply, call) || status < 200 ||
          status > 299)
        return false;
    }
  }
  loginVerified = true;
  return afterLogin(call);
}

bool _qvFtp2::afterLogin(FtpCall call) {
  call.log.logInfo("FTP authentication successful.");
  if (containsSubstringNoCase(greeting, "GIS FTP Server (java -1")) {
    call.log.logInfo("Skipping the TYPE I command that is normally sent after login.");
    call.log.logInfo("Skipping mode selection, authentication is successful.");
    m_serverBinary = true;
    return true;
  }
  return setTransferMode(m_binaryWanted, true, call);
}

void _qvFtp2::disconnect(bool sendQuit, LogBase& log) {
  // Held here, so that nothing below can close the socket under this function: the check whether QUIT can go
  // out lets go of a connection that the server has already closed.
  const Ref<Socket2> control = std::exchange(m_control, nullptr);
  m_replyOwed = false;
  strandedFrom.reset();
  if (m_listener) m_listener->sockCloseNoLogging();
  m_listener = nullptr;
  setTimeMethod = 0;
  m_pbszSent = false;
  m_protLevel = 0;
  if (!control) return;
  LogNull quiet{log};
  if (sendQuit && control->isConnected(quiet)) {
    const LogContextExitor context{log, "Disconnect"};
    SocketParams sp;
    const uint32_t waitMs = idleTimeoutMs == 0 || idleTimeoutMs > 3000 ? 3000 : idleTimeoutMs;
    logSession("QUIT\r\n");
    if (control->sendString("QUIT\r\n", waitMs, sp, log)) {
      std::optional<std::string> line = control->receiveUntilMatchSb("\n", 4096, waitMs, sp, log);
      if (line) logSession(*line);
    }
  }
  control->sockClose({.maxWaitMs = idleTimeoutMs >= 1 && idleTimeoutMs <= 2000 ? idleTimeoutMs : 2000},
                     nullptr, log);
}

std::optional<int64_t> _qvFtp2::sizeOf(std::string_view remotePath, FtpCall call) {
  const LogContextExitor context{call.log, "sizeCmd"};
  const std::string_view path = remotePath;
  if (path.empty()) {
    call.log.logError("Remote path (filename or directory) is empty or NULL");
    return std::nullopt;
  }
  int status = 0;
  std::string reply;
  bool ok = simpleCommand("SIZE", path, 200, 299, status, reply, call);
  // A server may store names in the other charset than the one that it was told.
  if (!ok && !is7bit(path.substr(0, std::min<size_t>(path.size(), 200)))) {
    const std::string saved = commandCharset;
    call.log.logInfo(saved == "utf-8" ? "Retry with ANSI charset.." : "Retry with utf-8 charset..");
    commandCharset = saved == "utf-8" ? "ansi" : "utf-8";
    ok = simpleCommand("SIZE", path, 200, 299, status, reply, call);
    commandCharset = saved;
  }
  if (!ok) return std::nullopt;
  const std::string value = afterCode(reply);
  int64_t size = 0;
  const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), size);
  if (ec != std::errc{} || size < 0) return std::nullopt;
  return size;
}

std::optional<QuorvanSysTime> _qvFtp2::mdtm(std::string_view remotePath, FtpCall call) {
  const LogContextExitor context{call.log, "getMdtm"};
  int status = 0;
  std::string reply;
  if (!simpleCommand("MDTM", remotePath, 200, 299, status, reply, call)) return std::nullopt;
  const std::string value = afterCode(reply);
  if (value.size() < 14 ||
      !std::all_of(value.begin(), value.begin() + 14, [](char c) { return isDigit(c); })) {
    call.log.logError("Failed to parse MDTM successful response.");
    return std::nullopt;
  }
  const auto num = [&](size_t at, size_t n) {
    int v = 0;
    std::from_chars(value.data() + at, value.data() + at + n, v);
    return v;
  };
  QuorvanSysTime time{};
  time.year = num(0, 4);
  time.month = num(4, 2);
  time.day = num(6, 2);
  time.hour = num(8, 2);
  time.minute = num(10, 2);
  time.second = num(12, 2);
  if (!time.isValid()) {
    call.log.logError("Failed to parse MDTM successful response.");
    return std::nullopt;
  }
  return time;
}

bool _qvFtp2::setRemoteFileTime(const QuorvanSysTime& when, std::string_view remotePath, FtpCall call) {
  const QuorvanSysTime utc = when.isLocal ? when.toGmtSysTime() : when;
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d ", utc.year, utc.month, utc.day, utc.hour,
                utc.minute, utc.second);
  const std::string argument = stamp + std::string{remotePath};
  int status = 0;
  std::string reply;
  if (hasMfmt) return simpleCommand("MFMT", argument, 200, 299, status, reply, call);
  if (setTimeMethod != 2) {
    if (simpleCommand("MDTM", argument, 200, 299, status, reply, call)) {
      setTimeMethod = 1;
      return true;
    }
    if (reply.empty()) return false;
  }
  if (setTimeMethod == 1) return false;
  if (!simpleCommand("SITE", "UTIME " + argument, 200, 299, status, reply, call)) return false;
  setTimeMethod = 2;
  return true;
}

}  // namespace quorvan
