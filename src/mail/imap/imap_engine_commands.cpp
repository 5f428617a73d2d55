// Sending commands: tags, command lines and their literals, raw commands and SASL exchanges.
#include "mail/imap/imap_engine.h"

#include "core/ascii.h"
#include "core/crit_sec.h"
#include "core/data_buffer_view.h"
#include "core/log_base.h"
#include "mail/imap/imap_internal.h"
#include "net/socket/socket_params.h"
#include "runtime/progress_monitor.h"
#include "text/codecs/content_coding.h"

namespace quorvan {

using imap_internal::trailingLiteral;

namespace {

// The challenges of each mechanism that `authenticate` answers: DIGEST-MD5 sends its proof in a second one,
// and NTLM its own message after the empty first.
unsigned saslRounds(std::string_view mechanism) {
  if (mechanism == "DIGEST-MD5" || mechanism == "NTLM") return 2;
  return 1;
}

}  // namespace

std::string _qvImap::nextTag() {
  for (int i = 3; i >= 0; --i) {
    if (m_tag[i] != 'z') {
      ++m_tag[i];
      break;
    }
    m_tag[i] = 'a';
  }
  return std::string{m_tag, 4};
}

// Command text goes whole, or fails with the connection: a write reported as failed after its bytes left
// would leave the response for the next command. Whoever sends it heeds the abort before, or while the
// response is awaited.
bool _qvImap::sendText(std::string_view text, SocketParams& sp, LogBase& log) {
  if (!m_connection) return log.fail("No connection to IMAP server.");
  // Every command line passes here: one whose values brought in a CR, LF or NUL goes nowhere, and the
  // session stays as it was.
  if (!isOneCommandLine(text))
    return log.fail("The command line holds CR, LF or NUL before its end; nothing was sent.");
  Unabortable write;
  const bool sent = m_connection->sendBytes(asBytes(text), readTimeoutMs, write, log);
  write.reportTo(sp);
  return sent || fail(log, "Failed to send to IMAP server.");
}

// The bytes of a literal count toward the percentage, and an abort stops them after any chunk: the server
// acts on none of them until the end of the command.
bool _qvImap::sendLiteral(std::string_view bytes, SocketParams& sp, LogBase& log) {
  if (m_connection->sendBytes(asBytes(bytes), readTimeoutMs, sp, log)) return true;
  return fail(log, sp.aborted ? "Aborted by the application while sending a literal."
                              : "Failed to send to IMAP server.");
}

// Before a command goes out, the server can only have sent untagged data (RFC 3501 section 7). A completion
// or a continuation among the lines already here answers a command not yet sent, and would be taken for the
// answer of the next one.
bool _qvImap::answerHeldBeforeSending(LogBase& log) {
  std::optional<std::string> unasked;
  // What has reached the socket since the last read counts as much as what that read brought.
  m_connection->bufferArrived();
  {
    DataBufferView& held = m_connection->receiveBuffer();
    const CritSecExitor lock{held};
    const std::string_view text = asText(held.getViewData());
    bool lineStart = true;
    for (size_t pos = 0;;) {
      const size_t end = text.find("\r\n", pos);
      if (end == std::string_view::npos) break;
      const std::string_view line = text.substr(pos, end - pos);
      if (lineStart && !line.empty() && line.front() != '*') {
        unasked = std::string{line.substr(0, 200)};
        break;
      }
      // The bytes of a literal are passed over; what follows them is the rest of the same response.
      const std::optional<uint64_t> literal = trailingLiteral(line);
      pos = end + 2;
      lineStart = !literal;
      if (literal && text.size() - pos < *literal) break;
      if (literal) pos += *literal;
    }
  }
  if (!unasked) return false;
  log.logData("unasked", *unasked);
  (void)fail(log, "The IMAP server sent an answer before its command went out; the session is out of step.");
  return true;
}

bool _qvImap::command(std::string_view name, const std::vector<ImapArg>& args, ImapResponse& response,
                      SocketParams& sp, LogBase& log, std::string_view loggedAs, bool replyDecides) {
  beginCommand();
  if (!m_connection) return log.fail("No connection to IMAP server.");
  // A line break would end the command early and let the rest be read as another; a NUL is refused by
  // servers or cuts the line. Only the bytes of a literal may hold them.
  constexpr std::string_view kLineBreaks{"\r\n\0", 3};
  if (containsAnyOf(name, kLineBreaks))
    return log.fail("The command name holds CR, LF or NUL; nothing was sent.");
  for (const ImapArg& arg : args) {
    if (!arg.literal && containsAnyOf(arg.text, kLineBreaks)) {
      log.logData("command", name);
      return log.fail("An argument of the command holds CR, LF or NUL; nothing was sent.");
    }
  }
  // A command is either not sent, or its parts go whole: an abort is heeded before each part goes out, never
  // while command text is written. Nothing has gone yet, so this one leaves the session as it was.
  if (sp.abortCheck(log)) return log.fail("Aborted by the application before the command was sent.");
  if (answerHeldBeforeSending(log)) return false;
  const CommandScope scope{*this, name, args};
  const std::string tag = nextTag();
  std::string line = tag + " " + std::string{name};
  // What the logs show: the line without the bytes of its literals, or the caller's masked form.
  std::string shown = line;
  std::string logged = line;
  const std::string masked = loggedAs.empty() ? std::string{} : tag + " " + std::string{loggedAs};
  response = {};
  bool begun = false;
  const auto flush = [&] {
    // Once part of the command has gone, the server awaits the rest, and only a new connection is in step.
    if (begun && sp.abortCheck(log))
      return fail(log, "Aborted by the application part way through the command.");
    begun = true;
    sessionLogAppend("----IMAP REQUEST----", masked.empty() ? logged : masked + "\r\n");
    logged.clear();
    return sendText(line, sp, log);
  };
  bool handedOver = false;
  for (const ImapArg& arg : args) {
    if (!arg.literal) {
      line += " " + arg.text;
      shown += " " + arg.text;
      logged += " " + arg.text;
      continue;
    }
    const std::string announce = " {" + std::to_string(arg.text.size()) + "}";
    line += announce + "\r\n";
    shown += announce;
    logged += announce + "\r\n";
    if (!flush()) return log.fail("Failed to send " + std::string{name} + " command");
    // The literal goes only once the server asks for it; a tagged answer instead refuses the command. The
    // request is protocol around the payload, and counts for nothing.
    ProgressMonitor* monitor = sp.progressMonitor;
    const bool counting = monitor && monitor->percentUpdatesOn();
    if (monitor) monitor->setPercentUpdatesOn(false);
    const bool asked = readResponse(tag, response, sp, log, true);
    if (monitor) monitor->setPercentUpdatesOn(counting);
    if (!asked) return false;
    if (!response.tagged.empty()) {
      lastCommand = masked.empty() ? shown : masked;
      return log.fail("The IMAP server refused the command: " + response.tagged);
    }
    lastIntermediateResponse = response.continuation;
    response.continuation.clear();
    if (!sendLiteral(arg.text, sp, log)) return log.fail("Failed to send " + std::string{name} + " command");
    handedOver = true;
    line.clear();
    logged = "(" + std::to_string(arg.text.size()) + " bytes)";
  }
  line += "\r\n";
  logged += "\r\n";
  lastCommand = masked.empty() ? shown : masked;
  if (!flush()) return log.fail("Failed to send " + std::string{name} + " command");
  // The end of a command that carried a literal counts too, so that 100 percent means that all has gone.
  if (handedOver) (void)sp.consumeProgress(line.size(), log);
  sessionLogAppend("----IMAP RESPONSE----", {});
  if (!replyDecides) return readResponse(tag, response, sp, log);
  // The server has the whole command and may have acted on it: only its answer says whether it did, so an
  // abort no longer stops the call. `readTimeoutMs` bounds the wait.
  Unabortable verdict;
  const bool read = readResponse(tag, response, verdict, log);
  verdict.reportTo(sp);
  return read;
}

bool _qvImap::rawCommand(std::string_view text, ImapResponse& response, SocketParams& sp, LogBase& log) {
  // Blanks at either end are dropped; a CR, LF or NUL anywhere, at an end too, fails the call unsent.
  const std::string_view line = trimmed(text, blankChars);
  if (containsAnyOf(line, std::string_view{"\r\n\0", 3}))
    return log.fail("A raw command is one line, without CR, LF or NUL; nothing was sent.");
  // The first word is the command; a leading AUTHENTICATE or LOGIN keeps its arguments out of the logs.
  const size_t space = line.find(' ');
  const std::string_view word = line.substr(0, space);
  const std::string_view args = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
  std::string masked;
  if (equalsIgnoreCase(word, "LOGIN") || equalsIgnoreCase(word, "AUTHENTICATE")) {
    masked = std::string{word} + " <credentials>";
  }
  std::vector<ImapArg> list;
  if (!args.empty()) list.push_back({std::string{args}});
  // The whole answer goes to the caller as one string.
  m_rawAnswer = true;
  const bool sent = command(word, list, response, sp, log, masked);
  m_rawAnswer = false;
  return sent;
}

bool _qvImap::authenticate(std::string_view mechanism, std::string_view initial,
                           const std::function<std::optional<std::string>(ByteView)>& answer,
                           ImapResponse& response, SocketParams& sp, LogBase& log) {
  beginCommand();
  if (!m_connection) return log.fail("No connection to IMAP server.");
  if (sp.abortCheck(log)) return log.fail("Aborted by the application before the command was sent.");
  if (answerHeldBeforeSending(log)) return false;
  const CommandScope scope{*this, {}, {}};
  const std::string tag = nextTag();
  std::string line = tag + " AUTHENTICATE " + std::string{mechanism};
  lastCommand = line;
  if (!initial.empty()) {
    line += " " + ContentCoding::encodeBase64(asBytes(initial));
    lastCommand += " <base64_token>";
  }
  sessionLogAppend("----IMAP REQUEST----", lastCommand + "\r\n");
  if (!sendText(line + "\r\n", sp, log)) return false;
  response = {};
  const unsigned rounds = saslRounds(mechanism);
  for (unsigned round = 1;; ++round) {
    if (!readResponse(tag, response, sp, log, true)) return false;
    if (!response.tagged.empty()) return true;
    if (round > rounds) {
      // The exchange is cancelled, and only the completion may follow: one more challenge is out of step.
      log.logData("continuation", std::string_view{response.continuation}.substr(0, 200));
      log.logError("The IMAP server asked for more rounds of " + std::string{mechanism} + " than it has (" +
                   std::to_string(rounds) + "); the exchange is cancelled.");
      sessionLogAppend("----IMAP REQUEST----", "*\r\n");
      if (!sendText("*\r\n", sp, log)) return false;
      response = {};
      if (!readResponse(tag, response, sp, log)) return false;
      return log.fail("The IMAP server did not end the AUTHENTICATE exchange: " + response.tagged);
    }
    std::string_view challenge = response.continuation;
    challenge.remove_prefix(1);
    challenge = trimmed(challenge);
    const DataBuffer decoded = ContentCoding::decodeBase64(challenge);
    const std::optional<std::string> reply = answer(decoded.view());
    // The answers carry credentials: the log shows only that one went out.
    sessionLogAppend("----IMAP REQUEST----", "(SASL response)\r\n");
    if (!sendText(reply ? ContentCoding::encodeBase64(asBytes(*reply)) + "\r\n" : std::string{"*\r\n"}, sp,
                  log)) {
      return false;
    }
    response.continuation.clear();
  }
}

}  // namespace quorvan
