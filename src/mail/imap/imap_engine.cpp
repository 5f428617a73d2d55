#include "mail/imap/imap_engine.h"

#include <algorithm>
#include <cstring>

#include "core/ascii.h"
#include "core/crit_sec.h"
#include "core/data_buffer_view.h"
#include "core/log_base.h"
#include "mail/imap/imap_response_grammar.h"
#include "mail/imap/imap_value.h"
#include "net/socket/answer_deadline.h"
#include "net/socket/cls_tls.h"
#include "net/socket/sliced_wait.h"
#include "net/socket/socket_params.h"
#include "runtime/progress_monitor.h"
#include "text/codecs/content_coding.h"

namespace quorvan {

namespace {

// A SEARCH, SORT or THREAD answer for a mailbox of ten million messages is one line of about 100 MB; the
// limit only stops a server that never ends its line.
constexpr size_t kMaxLine = size_t{256} << 20;
// The lines of one command's answers together, outside the bytes of their literals and the FETCH responses
// of a FETCH, are held to the same bound: the largest such answer a real server sends is one line, and what
// is kept of an answer grows at most four times as fast as its lines, so a server that sends untagged
// responses without end is stopped in bounded memory.
constexpr size_t kMaxAnswerLines = kMaxLine;
// A line is read in pieces of what earns an idle timeout; a literal in pieces of what arrives, up to 1 MiB.
constexpr size_t kLinePiece = AnswerDeadline::bytesPerIdleTimeout;
constexpr size_t kLiteralChunk = 1 << 20;
constexpr std::string_view kLiteralCut = "The IMAP response ended inside a literal.";

// The literal announced at the end of a line: {n} or {n+}.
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

// "* n FETCH ", the start of a FETCH response.
bool startsFetchResponse(std::string_view line) {
  if (!line.starts_with("* ")) return false;
  line.remove_prefix(2);
  const size_t digits = line.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string_view::npos) return false;
  line.remove_prefix(digits);
  return line.size() > 7 && line[0] == ' ' && equalsIgnoreCase(line.substr(1, 5), "FETCH") && line[6] == ' ';
}

// The set of a FETCH or STORE, by UID or not, as the members send them (the set is the first argument) or a
// raw command line does ("FETCH" and the rest, or "UID" and the rest).
struct NamedSet {
  std::string_view set;
  bool byUid = false;
};

std::optional<NamedSet> namedSet(std::string_view name, const std::vector<ImapArg>& args) {
  if (args.empty() || args[0].literal) return std::nullopt;
  std::string_view rest = args[0].text;
  bool byUid = false;
  if (equalsIgnoreCase(name, "UID")) {
    const size_t space = rest.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    name = rest.substr(0, space);
    rest.remove_prefix(space + 1);
    byUid = true;
  } else if (beginsWithIgnoreCase(name, "UID ")) {
    name.remove_prefix(4);
    byUid = true;
  }
  if (!equalsIgnoreCase(name, "FETCH") && !equalsIgnoreCase(name, "STORE")) return std::nullopt;
  return NamedSet{rest.substr(0, rest.find(' ')), byUid};
}

// A number of 1 to 2^32 - 1 written in full, or nothing.
std::optional<uint32_t> messageNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > 10 || digits[0] == '0' || !consistsOf(digits, isDigit))
    return std::nullopt;
  uint64_t n = 0;
  for (const char c : digits) n = n * 10 + static_cast<uint64_t>(c - '0');
  if (n > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(n);
}

// The message of a FETCH response that starts `line`: its number, or for a command by UID the UID that its
// first line gives (RFC 3501 section 6.4.8 has every such response carry it).
std::optional<uint32_t> fetchedMessage(std::string_view line, bool byUid) {
  line.remove_prefix(2);
  const size_t end = line.find(' ');
  if (!byUid) return messageNumber(line.substr(0, end));
  for (size_t at = line.find('(', end); at != std::string_view::npos && at + 5 < line.size();
       at = line.find_first_of("( ", at + 1)) {
    if (!equalsIgnoreCase(line.substr(at + 1, 4), "UID ")) continue;
    const std::string_view digits = line.substr(at + 5);
    return messageNumber(digits.substr(0, digits.find_first_not_of("0123456789")));
  }
  return std::nullopt;
}

// The FETCH responses of one message that are content: its data, and another with other items or a flag
// change, as RFC 3501 section 7.4.2 allows. Past them every response of it counts toward the answer's bound.
constexpr unsigned kResponsesPerMessage = 3;
// The room that one page of counts takes, which counts toward the bound as the lines do, so that responses
// for messages far apart cost no more than their lines may.
constexpr uint64_t kSeenPageRoom = 96;
// A literal that a FETCH asked for may be the whole of a large message; one response's literals together
// are held to this, checked from the sizes they announce before any byte of them is read.
constexpr uint64_t kMaxResponseLiterals = uint64_t{4} << 30;
// What one command's answer may hold, its lines and the literals that it keeps together, whatever the mailbox
// is said to hold: no more than can reach the caller. A member's answer reaches it at most as one Buffer of
// 4 GiB, the largest that JavaScript takes; a raw command's answer as one string, of at most 2^29 - 24 UTF-16
// units, which bytes never outnumber.
constexpr uint64_t kMaxHeldAnswer = uint64_t{4} << 30;
constexpr uint64_t kMaxHeldRawAnswer = (uint64_t{1} << 29) - 24;

// The challenges of each mechanism that `authenticate` answers: DIGEST-MD5 sends its proof in a second one,
// and NTLM its own message after the empty first.
unsigned saslRounds(std::string_view mechanism) {
  if (mechanism == "DIGEST-MD5" || mechanism == "NTLM") return 2;
  return 1;
}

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

std::string_view ImapResponse::status() const {
  const size_t space = tagged.find(' ');
  if (space == std::string::npos) return {};
  std::string_view rest = std::string_view{tagged}.substr(space + 1);
  const size_t end = rest.find(' ');
  rest = rest.substr(0, end);
  if (equalsIgnoreCase(rest, "OK")) return "OK";
  if (equalsIgnoreCase(rest, "NO")) return "NO";
  if (equalsIgnoreCase(rest, "BAD")) return "BAD";
  return {};
}

void ImapResponse::addUntagged(std::string&& line) {
  // The first is moved, not copied: a message fetched whole is often the only one.
  if (m_text.empty()) {
    m_text = std::move(line);
  } else {
    m_text += line;
  }
  m_ends.push_back(m_text.size());
}

std::string ImapResponse::text() const {
  std::string out;
  out.reserve(m_text.size() + 2 * m_ends.size() + tagged.size() + 2);
  for (const std::string_view line : lines()) {
    out += line;
    out += "\r\n";
  }
  out += tagged;
  out += "\r\n";
  return out;
}

namespace {

// A literal's announcement "{n}" or "{n+}" followed by CRLF, at `at`; its count, and where its bytes begin.
std::optional<std::pair<uint64_t, size_t>> literalAt(std::string_view line, size_t at) {
  size_t i = at + 1;
  uint64_t n = 0;
  const size_t digits = i;
  while (i < line.size() && isDigit(line[i]) && i - digits < 19)
    n = n * 10 + static_cast<uint64_t>(line[i++] - '0');
  if (i == digits) return std::nullopt;
  if (i < line.size() && line[i] == '+') ++i;
  if (line.substr(i, 3) != "}\r\n") return std::nullopt;
  return std::pair{n, i + 3};
}

}  // namespace

std::string ImapResponse::shownText() const {
  std::string out;
  const auto add = [&](std::string_view line) {
    // A quoted string holds no CRLF, so the first "{n}" CRLF outside a literal announces one.
    size_t pos = 0;
    for (size_t brace = line.find('{'); brace != std::string_view::npos; brace = line.find('{', brace + 1)) {
      const std::optional<std::pair<uint64_t, size_t>> literal = literalAt(line, brace);
      if (!literal) continue;
      out.append(line.substr(pos, literal->second - 2 - pos));
      out += " ... ";
      pos = std::min<uint64_t>(literal->second + literal->first, line.size());
      brace = pos == 0 ? 0 : pos - 1;
    }
    out.append(line.substr(pos));
    out += "\r\n";
  };
  // At most the bytes of the lines: reserved once, so that the text is never copied as it grows.
  out.reserve(m_text.size() + 2 * m_ends.size() + tagged.size() + 2);
  for (const std::string_view line : lines()) add(line);
  add(tagged);
  return out;
}

namespace {

// A line without a literal is shown as it stands.
bool holdsLiteral(std::string_view line) {
  for (size_t brace = line.find('{'); brace != std::string_view::npos; brace = line.find('{', brace + 1))
    if (literalAt(line, brace)) return true;
  return false;
}

}  // namespace

void ImapResponse::makeRoomForShownText() {
  m_text.reserve(m_text.size() + 2 * m_ends.size() + tagged.size() + 2);
}

std::string ImapResponse::takeShownText() {
  bool literals = false;
  for (const std::string_view line : lines()) literals = literals || holdsLiteral(line);
  // The completion line is short and has room of its own: it is shown apart and added at the end.
  ImapResponse completion;
  completion.tagged = std::move(tagged);
  std::string shownCompletion = completion.shownText();
  size_t markers = 0;
  if (literals) {
    // The bytes of each literal go first, from the front, so that every line moves down or stays; the CRLF
    // after its announcement is left as a mark of where " ... " goes. Outside a literal a line holds no
    // CRLF, so the marks are the only ones.
    size_t to = 0;
    size_t start = 0;
    for (size_t& end : m_ends) {
      const std::string_view line = std::string_view{m_text}.substr(start, end - start);
      size_t pos = 0;
      const auto keep = [&](size_t from, size_t length) {
        std::memmove(m_text.data() + to, m_text.data() + start + from, length);
        to += length;
      };
      for (size_t brace = line.find('{'); brace != std::string_view::npos;
           brace = line.find('{', brace + 1)) {
        const std::optional<std::pair<uint64_t, size_t>> literal = literalAt(line, brace);
        if (!literal) continue;
        keep(pos, literal->second - pos);
        ++markers;
        pos = std::min<uint64_t>(literal->second + literal->first, line.size());
        brace = pos == 0 ? 0 : pos - 1;
      }
      keep(pos, line.size() - pos);
      start = end;
      end = to;
    }
    m_text.resize(to);
  }
  // Each line moves up by what the lines before it gain, its CRLF and three bytes for each mark, so moving
  // them from the last keeps every byte in place until it has moved.
  const size_t count = m_ends.size();
  std::string shown = std::move(m_text);
  const size_t lineBytes = shown.size();
  shown.resize(lineBytes + 2 * count + 3 * markers);
  char* const text = shown.data();
  size_t to = shown.size();
  for (size_t i = count; i-- > 0;) {
    const size_t start = i == 0 ? 0 : m_ends[i - 1];
    size_t from = m_ends[i];
    text[--to] = '\n';
    text[--to] = '\r';
    while (from > start) {
      size_t mark = from;
      while (mark - start >= 2 && !(text[mark - 2] == '\r' && text[mark - 1] == '\n')) --mark;
      if (mark - start < 2) mark = start;
      const size_t length = from - mark;
      to -= length;
      std::memmove(text + to, text + mark, length);
      if (mark == start) break;
      to -= 5;
      std::memcpy(text + to, " ... ", 5);
      from = mark - 2;
    }
  }
  shown += shownCompletion;
  *this = {};
  return shown;
}

_qvImap::~_qvImap() {
  closeSocket();
}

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

void _qvImap::sessionLogAppend(std::string_view heading, std::string_view text) {
  if (!keepSessionLog) return;
  if (!heading.empty()) {
    if (!m_sessionLog.empty() && m_sessionLog.back() != '\n') m_sessionLog += "\r\n";
    m_sessionLog += heading;
    m_sessionLog += "\r\n";
  }
  m_sessionLog += text;
}

bool _qvImap::fail(LogBase& log, std::string_view why) {
  sessionLogAppend("----ERROR----", why);
  closeSocket();
  return log.fail(why);
}

void _qvImap::closeSocket() {
  if (m_connection) m_connection->sockCloseNoLogging();
  m_connection = nullptr;
  m_idleTag.clear();
  m_idlePending.clear();
}

Socket2& _qvImap::tunnelSocket() {
  if (!m_tunnel) m_tunnel = makeRef<Socket2>();
  return *m_tunnel;
}

void _qvImap::dropTunnel() {
  closeSocket();
  if (m_tunnel) m_tunnel->sshCloseTunnel();
  m_tunnel = nullptr;
}

bool _qvImap::isConnected(LogBase& log) const {
  return m_connection && m_connection->isConnected(log);
}

bool _qvImap::isServerCertVerified() const {
  return m_connection && m_connection->isServerCertVerified();
}

bool _qvImap::connectToImapServer(std::string_view host, int port, bool tls, _clsTls& settings,
                                  std::string& greeting, SocketParams& sp, LogBase& log) {
  closeSocket();
  Ref<Socket2> connection = m_tunnel && m_tunnel->usingSshTunnel() ? m_tunnel : makeRef<Socket2>();
  if (!connection->socket2Connect({std::string{host}, port}, tls, settings, readTimeoutMs, sp, log)) {
    return log.fail("Failed to connect to the IMAP server.");
  }
  sessionLogAppend("----INFO----", "Connected to " + std::string{host} + "\r\n");
  return openOn(std::move(connection), greeting, sp, log);
}

bool _qvImap::openOn(Ref<Socket2> connection, std::string& greeting, SocketParams& sp, LogBase& log) {
  m_connection = std::move(connection);
  m_mailboxSize = 0;
  numMessages = 0;
  mailboxSelected = false;
  ++renumberings;
  // Commands are small writes that each wait for an answer.
  m_connection->setTcpNoDelay(true, log);
  std::string line;
  sessionLogAppend("----IMAP RESPONSE----", {});
  if (!readLineWithLiterals(line, sp, log)) return log.fail("Failed to read the IMAP greeting.");
  greeting = line;
  log.logData("greeting", line);
  if (beginsWithIgnoreCase(line, "* BYE")) return fail(log, "The IMAP server refused the connection.");
  if (!beginsWithIgnoreCase(line, "* OK") && !beginsWithIgnoreCase(line, "* PREAUTH")) {
    return fail(log, "The IMAP greeting is not an OK.");
  }
  return true;
}

bool _qvImap::startTls(std::string_view host, _clsTls& settings, SocketParams& sp, LogBase& log) {
  ImapResponse response;
  if (!command("STARTTLS", {}, response, sp, log)) return false;
  if (!response.isOk()) return fail(log, "The IMAP server refused STARTTLS.");
  // Bytes that arrived behind the reply were sent before the handshake and cannot be trusted.
  if (m_connection->hasBufferedData()) return fail(log, "Data arrived ahead of the TLS handshake.");
  if (!m_connection->convertToTls(host, settings, readTimeoutMs, sp, log)) {
    return fail(log, "The TLS handshake after STARTTLS failed.");
  }
  return true;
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

_qvImap::CommandScope::CommandScope(_qvImap& engine, std::string_view name, const std::vector<ImapArg>& args)
    : m_engine{engine} {
  engine.m_inCommand = true;
  engine.m_asked.clear();
  // A selection starts from none: its own EXISTS responses tell the size of the mailbox that it selects.
  const std::string_view word = name.substr(0, name.find(' '));
  for (const std::string_view leaves : {"SELECT", "EXAMINE", "CLOSE", "UNSELECT", "LOGOUT"}) {
    if (!equalsIgnoreCase(word, leaves)) continue;
    engine.m_mailboxSize = 0;
    engine.numMessages = 0;
    engine.mailboxSelected = equalsIgnoreCase(word, "SELECT") || equalsIgnoreCase(word, "EXAMINE");
    ++engine.renumberings;
  }
  // A set that is not read here ("$" of RFC 5182) names nothing, and every response counts.
  if (const std::optional<NamedSet> named = namedSet(name, args))
    (void)engine.m_asked.assign(named->set, named->byUid);
  engine.m_answerLineBytes = 0;
  engine.m_answerHeldBytes = 0;
}

_qvImap::CommandScope::~CommandScope() {
  m_engine.m_inCommand = false;
  m_engine.m_asked.clear();
}

bool _qvImap::AskedMessages::assign(std::string_view set, bool byUid) {
  clear();
  for (size_t pos = 0; pos <= set.size();) {
    const size_t comma = std::min(set.find(',', pos), set.size());
    const std::string_view piece = set.substr(pos, comma - pos);
    pos = comma + 1;
    const size_t colon = piece.find(':');
    const auto end = [](std::string_view text) -> std::optional<uint32_t> {
      if (text == "*") return UINT32_MAX;
      return messageNumber(text);
    };
    const std::optional<uint32_t> first = end(piece.substr(0, colon));
    const std::optional<uint32_t> last =
        colon == std::string_view::npos ? first : end(piece.substr(colon + 1));
    if (!first || !last) {
      clear();
      return false;
    }
    m_ranges.emplace_back(std::min(*first, *last), std::max(*first, *last));
  }
  std::sort(m_ranges.begin(), m_ranges.end());
  size_t kept = 0;
  for (const auto& range : m_ranges) {
    if (kept > 0 && uint64_t{range.first} <= uint64_t{m_ranges[kept - 1].second} + 1) {
      m_ranges[kept - 1].second = std::max(m_ranges[kept - 1].second, range.second);
    } else {
      m_ranges[kept++] = range;
    }
  }
  m_ranges.resize(kept);
  m_active = true;
  m_byUid = byUid;
  return true;
}

void _qvImap::AskedMessages::clear() {
  m_active = false;
  m_ranges.clear();
  m_named = {};
  m_bySequence = {};
}

bool _qvImap::AskedMessages::holds(uint32_t id) const {
  const auto after = std::upper_bound(m_ranges.begin(), m_ranges.end(), id,
                                      [](uint32_t n, const auto& range) { return n < range.first; });
  return after != m_ranges.begin() && id <= std::prev(after)->second;
}

bool _qvImap::AskedMessages::note(uint32_t id, bool named, uint32_t mailboxSize, uint64_t& grown) {
  Tally& tally = named ? m_named : m_bySequence;
  const auto [page, added] = tally.seen.try_emplace(id / 128);
  grown = added ? kSeenPageRoom : 0;
  uint64_t& word = page->second[(id % 128) / 32];
  const unsigned shift = (id % 32) * 2;
  const auto before = static_cast<unsigned>((word >> shift) & 3);
  // A message past as many as the mailbox holds is never counted, so none of its responses is content.
  if (before == 0) {
    if (tally.distinct >= mailboxSize) return false;
    ++tally.distinct;
  }
  if (before < 3) word += uint64_t{1} << shift;
  return before < kResponsesPerMessage;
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

// Every FETCH response begins with its message's sequence number; a command by UID names the message by
// the UID on its first line, and one whose first line shows none is counted by that number. Either way the
// messages of the answer are at most as many as the mailbox holds, whatever "*" or a range names.
bool _qvImap::contentResponse(std::string_view line) {
  if (!m_asked.active() || !startsFetchResponse(line)) return false;
  const std::optional<uint32_t> number = fetchedMessage(line, false);
  const std::optional<uint32_t> uid = m_asked.byUid() ? fetchedMessage(line, true) : number;
  if (!number || (uid && !m_asked.holds(*uid))) return false;
  uint64_t grown = 0;
  const bool content = m_asked.note(uid.value_or(*number), uid.has_value(), m_mailboxSize, grown);
  m_answerLineBytes += grown;
  return content;
}

namespace {

// The number of UIDs of a VANISHED response's set ("3,5:9"), or null when the text is no such set. The sum
// stops at `most`, which is as many as a mailbox can lose.
std::optional<uint64_t> uidsInSet(std::string_view set, uint64_t most) {
  uint64_t count = 0;
  for (std::string_view rest = set; count < most;) {
    const size_t comma = rest.find(',');
    const std::string_view element = rest.substr(0, comma);
    const size_t colon = element.find(':');
    const std::optional<uint32_t> first = messageNumber(element.substr(0, colon));
    const std::optional<uint32_t> last =
        colon == std::string_view::npos ? first : messageNumber(element.substr(colon + 1));
    if (!first || !last) return std::nullopt;
    count += uint64_t{std::max(*first, *last)} - std::min(*first, *last) + 1;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return std::min(count, most);
}

}  // namespace

void _qvImap::noteMailboxSize(std::string_view line, LogBase& log) {
  if (!line.starts_with("* ")) return;
  line.remove_prefix(2);
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return;
  const std::string_view first = line.substr(0, space);
  // The UIDs of messages expunged, where QRESYNC is on (RFC 7162, section 3.2.10); those of VANISHED
  // (EARLIER) were gone before, and are no change.
  if (equalsIgnoreCase(first, "VANISHED")) {
    std::string_view set = line.substr(space + 1);
    if (set.ends_with("\r\n")) set.remove_suffix(2);
    if (set.starts_with('(')) return;
    ++renumberings;
    const std::optional<uint64_t> gone = uidsInSet(set, numMessages);
    if (!gone) {
      log.logError("A VANISHED response holds no set of UIDs; the size of the mailbox is not changed.");
      return;
    }
    if (mailboxSelected) numMessages -= static_cast<uint32_t>(*gone);
    return;
  }
  // Each EXPUNGE removes one message, in the answer of whatever command it comes (RFC 3501, section 7.4.1).
  if (equalsIgnoreCase(line.substr(space), " EXPUNGE\r\n")) {
    ++renumberings;
    const std::optional<uint32_t> number = messageNumber(first);
    if (!number || !mailboxSelected) return;
    if (*number > numMessages) {
      log.logError("The server expunged message " + std::string{first} + " of a mailbox of " +
                   std::to_string(numMessages) + " messages; the size is not changed.");
      return;
    }
    --numMessages;
    return;
  }
  if (!equalsIgnoreCase(line.substr(space), " EXISTS\r\n")) return;
  // Before any selection, no mailbox has a size.
  if (!mailboxSelected) return;
  if (first == "0") {
    m_mailboxSize = 0;
    numMessages = 0;
  } else if (const std::optional<uint32_t> count = messageNumber(first)) {
    m_mailboxSize = *count;
    numMessages = *count;
  }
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

bool _qvImap::command(std::string_view name, const std::vector<ImapArg>& args, ImapResponse& response,
                      SocketParams& sp, LogBase& log, std::string_view loggedAs, bool replyDecides) {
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

bool _qvImap::idleStart(ImapResponse& response, SocketParams& sp, LogBase& log) {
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
