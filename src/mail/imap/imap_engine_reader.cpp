// The answer reader: lines and their literals, held to their bounds, their deadline and the grammar.
#include "mail/imap/imap_engine.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/log_base.h"
#include "mail/imap/imap_internal.h"
#include "mail/imap/imap_response_grammar.h"
#include "net/socket/answer_deadline.h"
#include "net/socket/socket_params.h"

namespace quorvan {

using imap_internal::kMaxAnswerLines;
using imap_internal::kMaxLine;
using imap_internal::trailingLiteral;

namespace imap_internal {

std::optional<uint64_t> trailingLiteral(std::string_view line) {
  if (line.empty() || line.back() != '}') return std::nullopt;
  const size_t open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
  if (digits.empty() || digits.size() > 19 || !consistsOf(digits, isDigit)) return std::nullopt;
  uint64_t n = 0;
  for (const char c : digits) n = n * 10 + static_cast<uint64_t>(c - '0');
  return n;
}

}  // namespace imap_internal

namespace {

// A line is read in pieces of what earns an idle timeout; a literal in pieces of what arrives, up to 1 MiB.
constexpr size_t kLinePiece = AnswerDeadline::bytesPerIdleTimeout;
constexpr size_t kLiteralChunk = 1 << 20;
constexpr std::string_view kLiteralCut = "The IMAP response ended inside a literal.";
// A literal that a FETCH asked for may be the whole of a large message; one response's literals together
// are held to this, checked from the sizes they announce before any byte of them is read.
constexpr uint64_t kMaxResponseLiterals = uint64_t{4} << 30;
// What one command's answer may hold, its lines and the literals that it keeps together, whatever the mailbox
// is said to hold: no more than can reach the caller. A member's answer reaches it at most as one Buffer of
// 4 GiB, the largest that JavaScript takes; a raw command's answer as one string, of at most 2^29 - 24 UTF-16
// units, which bytes never outnumber.
constexpr uint64_t kMaxHeldAnswer = uint64_t{4} << 30;
constexpr uint64_t kMaxHeldRawAnswer = (uint64_t{1} << 29) - 24;

// The lists and quoted strings of a response line read in pieces between its literals, so that what follows
// a literal is held to the grammar (RFC 3501 section 9): a literal is a string, which a space, a ")" or the
// end of the line follows, and the line ends with every list closed. A server that sends more than the
// literal it announced breaks this with the rest of the message, whose lines would otherwise be read as
// responses.
class LineShape {
public:
  // A piece of the line up to a literal's announcement, or up to its end.
  void add(std::string_view piece) {
    for (size_t i = 0; i < piece.size(); ++i) {
      const char c = piece[i];
      if (m_quoted) {
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          m_quoted = false;
        }
      } else if (c == '"') {
        m_quoted = true;
      } else if (c == '(') {
        ++m_depth;
      } else if (c == ')' && --m_depth < 0) {
        m_broken = true;
      }
    }
  }
  // Whether the piece after a literal's bytes may follow them.
  static bool followsLiteral(std::string_view piece) {
    return piece.empty() || piece.front() == ' ' || piece.front() == ')';
  }
  // Whether the line read so far may go on with a literal, or end, here.
  bool closes(bool atEnd) const { return !m_broken && !m_quoted && (!atEnd || m_depth == 0); }

private:
  int64_t m_depth = 0;
  bool m_quoted = false;
  bool m_broken = false;
};

}  // namespace

_qvImap::AnswerScope::AnswerScope(_qvImap& engine, SocketParams& sp) : m_engine{engine} {
  if (engine.m_answer) return;
  m_own.emplace(engine.readTimeoutMs, sp);
  engine.m_answer = &*m_own;
  engine.m_answerBytes = 0;
  if (!engine.m_inCommand) {
    engine.m_answerLineBytes = 0;
    engine.m_answerHeldBytes = 0;
  }
}

_qvImap::AnswerScope::~AnswerScope() {
  if (m_own) m_engine.m_answer = nullptr;
}

// The bytes of a literal are read exactly as announced, so its size is the most that it earns.
void _qvImap::answerReceived(uint64_t bytes) {
  m_answerBytes += bytes;
  if (m_answer) m_answer->received(m_answerBytes);
}

void _qvImap::answerArriving(uint64_t partial) {
  if (m_answer) m_answer->received(m_answerBytes + partial);
}

std::optional<std::string> _qvImap::receiveLine(SocketParams& sp, LogBase& log) {
  const MatchMarkers crlf{asBytes(std::string_view{"\r\n"}), {}, kMaxLine};
  // A line that is here whole is taken as it stands.
  std::string line;
  if (m_connection->takeBufferedMatch(crlf, [&](ByteView bytes) { line.assign(asText(bytes)); })) return line;
  // The pieces gather where they arrive, and the line is copied out once, as the socket's own reader does.
  DataBuffer bytes;
  for (;;) {
    const size_t before = bytes.size();
    if (!m_connection->receiveBytes(bytes, kLinePiece, readTimeoutMs, sp, log) || bytes.size() == before)
      return std::nullopt;
    const size_t searched = before == 0 ? 0 : before - 1;
    const size_t end = bytes.text().find("\r\n", searched);
    if (end != std::string_view::npos) {
      // What follows the line is the start of the next read.
      m_connection->putBack(bytes.view().subspan(end + 2));
      bytes.resize(end + 2);
      return std::string{bytes.text()};
    }
    if (bytes.size() > kMaxLine) {
      log.logError("The IMAP server sent a response line longer than 256 MiB without ending it.");
      return std::nullopt;
    }
    answerArriving(bytes.size());
  }
}

void _qvImap::noteIfTooSlow(LogBase& log) const {
  if (!m_answer || !m_answer->hasPassed()) return;
  log.logError("The IMAP answer came too slowly: slower than 64 KiB per ReadTimeout after two ReadTimeouts.");
  log.logDataLong("idleTimeoutMs", readTimeoutMs);
}

bool _qvImap::receiveLiteral(uint64_t count, std::string& out, SocketParams& sp, LogBase& log) {
  // Memory grows as the bytes arrive, never from the announced size alone.
  DataBuffer piece;
  while (count > 0) {
    piece.clear();
    if (!receiveLiteralPiece(count, piece, sp, log)) return false;
    out.append(piece.text());
    count -= piece.size();
  }
  return true;
}

bool _qvImap::receiveLiteral(uint64_t count, DataBuffer& out, SocketParams& sp, LogBase& log) {
  // Straight into the buffer, which grows only as the bytes arrive.
  while (count > 0) {
    const size_t before = out.size();
    if (!receiveLiteralPiece(count, out, sp, log)) return false;
    count -= out.size() - before;
  }
  return true;
}

// Each piece counts for the answer's deadline as soon as it is here, so that a steady sender earns its time
// byte by byte, as a line's pieces do.
bool _qvImap::receiveLiteralPiece(uint64_t count, DataBuffer& out, SocketParams& sp, LogBase& log) {
  const size_t before = out.size();
  if (!m_connection->receiveBytes(out, static_cast<size_t>(std::min<uint64_t>(count, kLiteralChunk)),
                                  readTimeoutMs, sp, log) ||
      out.size() == before) {
    noteIfTooSlow(log);
    return log.fail("Failed while receiving IMAP response bytes.");
  }
  // What was buffered beyond the literal is the rest of the response.
  if (out.size() - before > count) {
    m_connection->putBack(out.view().subspan(before + count));
    out.resize(before + count);
  }
  answerReceived(out.size() - before);
  return true;
}

// Only an untagged response's literal that is the value of BODY[] goes to the sink, and only the first.
bool _qvImap::takesSink(std::string_view lineSoFar, std::string_view segment) const {
  if (!literalSink || !literalSink->target || literalSink->taken) return false;
  if (!(lineSoFar.empty() ? segment : lineSoFar).starts_with("* ")) return false;
  const size_t open = segment.rfind('{');
  return segment.substr(0, open).ends_with(" BODY[] ");
}

bool _qvImap::readLineWithLiterals(std::string& out, SocketParams& sp, LogBase& log) {
  if (!m_connection) return log.fail("No connection to IMAP server.");
  const AnswerScope answer{*this, sp};
  out.clear();
  LineShape shape;
  bool afterLiteral = false;
  bool hadLiteral = false;
  // The start of a response that holds a literal as the server sent it, for the log: its lines with the sizes
  // that their literals announced, without the literals' bytes, which a sink takes away.
  std::string arrived;
  // Whether the lines of this response count toward the answer's bound, which its first line tells.
  std::optional<bool> counted;
  // The bytes of this response outside its literals, which are held to the bound of one line whatever its
  // kind: the segments between literals are one line that the literals cut.
  uint64_t responseLineBytes = 0;
  uint64_t responseLiteralBytes = 0;
  // Every way out that gives up on the response closes the connection: what is left of it, and whatever a
  // server sends after it, must never be read as the answer to a later command.
  for (;;) {
    std::optional<std::string> line = receiveLine(sp, log);
    if (!line) {
      noteIfTooSlow(log);
      return fail(log, "Failed to get next response line from IMAP server.");
    }
    answerReceived(line->size());
    m_answerHeldBytes += line->size();
    // The FETCH responses of the messages that a FETCH or STORE names are what it asked for, as literals are:
    // a real server sends more than the bound of them for a long range of large structures. Responses of
    // other messages, and those of one message past the few that it may have, count. Each response has its
    // own bound still.
    if (!counted) {
      noteMailboxSize(*line, log);
      counted = !contentResponse(*line);
    }
    if (*counted) m_answerLineBytes += line->size();
    responseLineBytes += line->size();
    if (responseLineBytes > kMaxLine) {
      log.logDataLong("responseLineBytes", static_cast<int64_t>(responseLineBytes));
      return fail(log,
                  "The IMAP server sent a response of more than 256 MiB outside its literals; the answer is "
                  "refused and the connection closed.");
    }
    if (m_answerLineBytes > kMaxAnswerLines) {
      log.logDataLong("answerLineBytes", static_cast<int64_t>(m_answerLineBytes));
      return fail(log,
                  "The IMAP server sent more than 256 MiB of response lines without completing the command; "
                  "the answer is refused and the connection closed.");
    }
    // A whole line is progress, whatever its size: a server that reports how a long command goes keeps the
    // answer alive.
    if (m_answer) m_answer->progressed();
    line->resize(line->size() - 2);
    const std::optional<uint64_t> literal = trailingLiteral(*line);
    if ((literal || hadLiteral) && arrived.size() < 200) {
      arrived += std::string_view{*line}.substr(0, 200);
      arrived += "\r\n";
    }
    if (keepSessionLog) {
      sessionLogAppend({}, *line + "\r\n");
      if (literal) sessionLogAppend({}, "(" + std::to_string(*literal) + " bytes)\r\n");
    }
    if (literal || afterLiteral) {
      shape.add(std::string_view{*line}.substr(0, literal ? line->rfind('{') : line->size()));
      if ((afterLiteral && !LineShape::followsLiteral(*line)) || !shape.closes(!literal)) {
        log.logData("afterLiteral", std::string_view{*line}.substr(0, 200));
        return fail(log,
                    "The bytes after a literal do not close the IMAP response: the server sent more than it "
                    "announced, and the session is out of step.");
      }
    }
    afterLiteral = literal.has_value();
    hadLiteral = hadLiteral || afterLiteral;
    // What a literal announces is checked before any room is taken for it: in a response that counts, it
    // counts with the lines; in one that a command asked for, the literals together are held to 4 GiB.
    if (literal) {
      responseLiteralBytes += *literal;
      if (*counted) m_answerLineBytes += *literal;
      if (responseLiteralBytes > kMaxResponseLiterals) {
        log.logDataLong("literalBytes", static_cast<int64_t>(std::min<uint64_t>(*literal, INT64_MAX)));
        return fail(log,
                    "The IMAP server announced literals of more than 4 GiB in one response; the answer is "
                    "refused and the connection closed.");
      }
      if (m_answerLineBytes > kMaxAnswerLines) {
        log.logDataLong("answerLineBytes",
                        static_cast<int64_t>(std::min<uint64_t>(m_answerLineBytes, INT64_MAX)));
        return fail(
            log,
            "The IMAP server sent more than 256 MiB of response lines without completing the command; "
            "the answer is refused and the connection closed.");
      }
    }
    // What the answer keeps is held to what can reach the caller, checked before a literal is read.
    const bool sunk = literal && takesSink(out, *line);
    if (literal && !sunk) m_answerHeldBytes += *literal;
    if (const uint64_t bound = m_rawAnswer ? kMaxHeldRawAnswer : kMaxHeldAnswer; m_answerHeldBytes > bound) {
      log.logDataLong("answerBytes", static_cast<int64_t>(std::min<uint64_t>(m_answerHeldBytes, INT64_MAX)));
      log.logDataLong("maxAnswerBytes", static_cast<int64_t>(bound));
      return fail(
          log,
          "The IMAP server's answer holds more than can be handed to the caller; the answer is refused "
          "and the connection closed.");
    }
    if (sunk) {
      // The line keeps an empty literal where the bytes were.
      literalSink->taken = true;
      line->resize(line->rfind('{'));
      out += *line;
      out += "{0}\r\n";
      if (!receiveLiteral(*literal, *literalSink->target, sp, log)) return fail(log, kLiteralCut);
      continue;
    }
    // A long line is moved, not copied.
    if (out.empty()) {
      out = std::move(*line);
    } else {
      out += *line;
    }
    if (!literal) break;
    out += "\r\n";
    if (!receiveLiteral(*literal, out, sp, log)) return fail(log, kLiteralCut);
  }
  // A response that does not parse is not one that the server meant: a list or a quoted string left open, a
  // value where the grammar puts none, or, after a literal, the rest of a message whose size the server
  // miscounted. Whatever follows it may be the rest, and is never read.
  std::string badItem;
  if (!imapResponseHolds(out, hadLiteral, &badItem)) {
    log.logData("response", std::string_view{hadLiteral ? arrived : out}.substr(0, 200));
    // A known item whose value is wrong is what the server wrote, not the rest of a miscounted message.
    if (!badItem.empty()) {
      log.logData("item", badItem);
      return fail(log,
                  "A FETCH item of the IMAP response has a value that the grammar does not allow for it; the "
                  "session is out of step.");
    }
    return fail(log, hadLiteral
                         ? "The IMAP response around a literal does not hold to the grammar: the server sent "
                           "more than it announced, and the session is out of step."
                         : "The IMAP response does not hold to the grammar; the session is out of step.");
  }
  return true;
}

bool _qvImap::refuseAnswer(std::string_view line, LogBase& log, std::string_view why) {
  log.logData("response", line.substr(0, 200));
  return fail(log, std::string{why} + " The session is out of step.");
}

bool _qvImap::readResponse(std::string_view tag, ImapResponse& response, SocketParams& sp, LogBase& log,
                           bool stopAtContinuation) {
  // Every response up to the completion is one answer, with one deadline.
  const AnswerScope answer{*this, sp};
  const std::string prefix = std::string{tag} + " ";
  for (;;) {
    if (sp.isAborted(log)) {
      return fail(log, "Aborted when getting response lines from IMAP server.");
    }
    std::string line;
    if (!readLineWithLiterals(line, sp, log)) return false;
    if (line.starts_with(prefix)) {
      response.tagged = std::move(line);
      return true;
    }
    if (line.starts_with("+")) {
      // Only a command that waits to send more asks for a continuation; one it did not ask for means that the
      // server has lost count of the command (RFC 3501 section 7.5).
      if (!stopAtContinuation) {
        log.logData("unexpectedLine", line.substr(0, 200));
        return fail(log,
                    "The IMAP server asked for a continuation that no command waits to send; the session is "
                    "out of step.");
      }
      response.continuation = line;
      return true;
    }
    if (!line.starts_with("*")) {
      log.logData("unexpectedLine", line.substr(0, 200));
      if (line.empty()) continue;
      // Every response begins with "*", "+" or the tag (RFC 3501 section 2.2.2). Any other line is the rest
      // of something the session lost count of, and what follows it cannot be told from answers.
      return fail(log, "The IMAP server sent a line that begins no response; the session is out of step.");
    }
    if (literalSink && literalSink->taken && !literalSink->line) literalSink->line = response.untaggedCount();
    response.addUntagged(std::move(line));
  }
}

}  // namespace quorvan
