// IDLE (RFC 2177): starting it, reading what the server pushes, and DONE.
#include "mail/imap/imap_engine.h"

#include "core/log_base.h"
#include "mail/imap/imap_internal.h"
#include "net/socket/sliced_wait.h"
#include "net/socket/socket_params.h"
#include "platform/clock.h"

namespace quorvan {

using imap_internal::kMaxAnswerLines;
using imap_internal::kMaxLine;

bool _qvImap::idleStart(ImapResponse& response, SocketParams& sp, LogBase& log) {
  beginCommand();
  if (!m_connection) return log.fail("No connection to IMAP server.");
  if (sp.abortCheck(log)) return log.fail("Aborted by the application before the command was sent.");
  if (answerHeldBeforeSending(log)) return false;
  const std::string tag = nextTag();
  lastCommand = tag + " IDLE";
  sessionLogAppend("----IMAP REQUEST----", lastCommand + "\r\n");
  if (!sendText(lastCommand + "\r\n", sp, log)) return false;
  response = {};
  if (!readResponse(tag, response, sp, log, true)) return false;
  if (!response.tagged.empty()) return log.fail("The IMAP server refused IDLE: " + response.tagged);
  m_idleTag = tag;
  return true;
}

bool _qvImap::idleCheck(uint32_t timeoutMs, ImapResponse& lines, SocketParams& sp, LogBase& log) {
  if (!m_connection) return log.fail("No connection to IMAP server.");
  // What has arrived is held here, so that waiting looks only at the socket; a partial line stays for the
  // next check, and goes back to the connection when DONE is sent.
  const auto takeHeld = [&] {
    if (!m_connection->hasBufferedData()) return true;
    DataBuffer held;
    if (!m_connection->receiveBytes(held, 16384, readTimeoutMs, sp, log)) {
      return fail(log, "The connection failed during IDLE.");
    }
    m_idlePending.append(held.text());
    return true;
  };
  if (!takeHeld()) return false;
  // The check ends at its own timeout, whatever arrives: a line begun by then waits for the next check. Lines
  // that follow each other within 1 ms are taken on past it, for at most one ReadTimeout more.
  const uint64_t start = platform::monotonicMs();
  uint64_t end = start + timeoutMs;
  const uint64_t followEnd = readTimeoutMs == 0 ? UINT64_MAX : end + readTimeoutMs;
  bool following = false;
  bool polled = false;
  for (;;) {
    while (m_idlePending.find("\r\n") != std::string::npos) {
      // Each whole line goes to the one reader, which holds the response to the grammar and reads its
      // literals; what follows it comes back here.
      m_connection->putBack(asBytes(m_idlePending));
      m_idlePending.clear();
      std::string line;
      if (!readLineWithLiterals(line, sp, log)) return log.fail("Failed to read an IDLE response.");
      // The server ended the IDLE itself: its completion ends the wait, and DONE is not sent.
      if (line.starts_with(m_idleTag + " ")) {
        m_idleTag.clear();
        return log.fail("The IMAP server ended the IDLE: " + line);
      }
      // While idling the server sends only untagged data (RFC 2177): a completion of another tag, or a second
      // continuation, answers nothing that is in flight.
      if (!line.empty() && line.front() != '*') {
        log.logData("unexpectedLine", std::string_view{line}.substr(0, 200));
        return fail(log,
                    "The IMAP server sent a line during IDLE that begins no untagged response; the session "
                    "is out of step.");
      }
      if (!takeHeld()) return false;
      lines.addUntagged(std::move(line));
      following = true;
      // A server that pushes without pause is read in checks of a bounded size, and loses nothing.
      if (lines.untaggedBytes() >= kMaxAnswerLines) {
        log.logInfo("The IMAP server pushed 256 MiB of responses in one check; the rest waits for the next.");
        return true;
      }
    }
    if (m_idlePending.size() > kMaxLine) {
      log.logError("The IMAP server sent a line during IDLE longer than 256 MiB without ending it.");
      return fail(log, "The connection failed during IDLE.");
    }
    const uint64_t now = platform::monotonicMs();
    uint32_t wait = 0;
    if (following) {
      if (now >= followEnd) return true;
      wait = 1;
    } else if (now < end) {
      wait = static_cast<uint32_t>(end - now);
    } else if (polled) {
      return true;
    }
    polled = true;
    sp.initFlags();
    if (!m_connection->waitReadableSocket(wait == 0 ? pollOnly : wait, sp, log)) {
      if (sp.hasOnlyTimeout() || !sp.hasAnyError()) return true;
      return fail(log, "The connection failed during IDLE.");
    }
    DataBuffer arrived;
    if (!m_connection->receiveBytes(arrived, 16384, readTimeoutMs, sp, log) || arrived.size() == 0) {
      return fail(log, "The connection failed during IDLE.");
    }
    m_idlePending.append(arrived.text());
    // A check that only polls gives what it found 10 ms to be whole.
    if (timeoutMs == 0 && end == start) end = start + 10;
  }
}

bool _qvImap::idleDone(ImapResponse& response, SocketParams& sp, LogBase& log) {
  beginCommand();
  if (!m_connection) return log.fail("No connection to IMAP server.");
  const std::string tag = m_idleTag;
  m_idleTag.clear();
  m_connection->putBack(asBytes(m_idlePending));
  m_idlePending.clear();
  sessionLogAppend("----IMAP REQUEST----", "DONE\r\n");
  if (!sendText("DONE\r\n", sp, log)) return false;
  response = {};
  return readResponse(tag, response, sp, log);
}

}  // namespace quorvan
