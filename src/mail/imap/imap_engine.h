#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/data_buffer.h"
#include "net/connection/socket2.h"
#include "net/socket/answer_deadline.h"

namespace quorvan {

class _clsTls;

// The answer to one command: its untagged responses in order, each with its literals in place (a literal
// {n} is followed by CRLF and its n bytes), and the tagged completion.
struct ImapResponse {
  ImapResponse() = default;
  ImapResponse(const ImapResponse&) = default;
  ImapResponse(ImapResponse&&) noexcept = default;
  ImapResponse& operator=(const ImapResponse&) = default;

  // What was held goes with the assignment: `response = {}` gives back the room of the lines, where a
  // string's own move assignment from a short string keeps its room.
  ImapResponse& operator=(ImapResponse&& other) noexcept {
    ImapResponse taken{std::move(other)};
    std::swap(tagged, taken.tagged);
    std::swap(continuation, taken.continuation);
    std::swap(m_text, taken.m_text);
    std::swap(m_ends, taken.m_ends);
    return *this;
  }

  // The untagged responses as views of `m_text`, in order.
  class Lines {
  public:
    class iterator {
    public:
      iterator(const ImapResponse& response, size_t index) : m_response{&response}, m_index{index} {}
      std::string_view operator*() const { return m_response->untagged(m_index); }
      iterator& operator++() {
        ++m_index;
        return *this;
      }
      bool operator!=(const iterator& other) const { return m_index != other.m_index; }

    private:
      const ImapResponse* m_response;
      size_t m_index;
    };
    explicit Lines(const ImapResponse& response) : m_response{response} {}
    iterator begin() const { return {m_response, 0}; }
    iterator end() const { return {m_response, m_response.untaggedCount()}; }

  private:
    const ImapResponse& m_response;
  };

  size_t untaggedCount() const { return m_ends.size(); }
  // The bytes of the untagged responses together.
  size_t untaggedBytes() const { return m_text.size(); }
  std::string_view untagged(size_t index) const {
    const size_t start = index == 0 ? 0 : m_ends[index - 1];
    return std::string_view{m_text}.substr(start, m_ends[index] - start);
  }
  Lines lines() const { return Lines{*this}; }
  void addUntagged(std::string&& line);

  std::string tagged;        // the completion line, without CRLF
  std::string continuation;  // the last "+" line, when the server asked for more

  // "OK", "NO", "BAD", or empty when no completion arrived.
  std::string_view status() const;
  bool isOk() const { return status() == "OK"; }
  // Every line, each ending in CRLF, for a raw command.
  std::string text() const;
  // The same with the bytes of each literal shown as " ... ", for LastResponse.
  std::string shownText() const;
  // The text of `shownText`, made in the room of the lines when none holds a literal, so that a long answer
  // is not held twice; the response is left empty. After `makeRoomForShownText` the room is there already,
  // and nothing is copied.
  std::string takeShownText();
  void makeRoomForShownText();

private:
  // The untagged responses end to end, and where each ends: a short response costs its bytes and one
  // number, not a string of its own.
  std::string m_text;
  std::vector<size_t> m_ends;
};

// One argument of a command: plain text sent as it stands, or bytes sent as a literal after the server's
// continuation.
struct ImapArg {
  std::string text;
  bool literal = false;
};

// Where the bytes of one literal go instead of the response line: the first literal of an untagged response
// that follows "BODY[] ", so that a message fetched whole is read once, straight into the buffer where it
// stays. The line then holds an empty literal in its place.
struct LiteralSink {
  DataBuffer* target = nullptr;
  bool taken = false;
  // The index among the untagged responses of the one whose literal it took.
  std::optional<size_t> line;
};

// The IMAP engine: one connection, the tags, the command lines and the response reader that counts literals,
// so that the bytes of a literal are never read as lines.
class _qvImap {
public:
  ~_qvImap();

  [[nodiscard]] bool connectToImapServer(std::string_view host, int port, bool tls, _clsTls& settings,
                                         std::string& greeting, SocketParams& sp, LogBase& log);
  // The greeting on a connection that is made already.
  [[nodiscard]] bool openOn(Ref<Socket2> connection, std::string& greeting, SocketParams& sp, LogBase& log);
  // STARTTLS and the handshake; `response` is the server's answer to STARTTLS, empty when none came.
  [[nodiscard]] bool startTls(std::string_view host, _clsTls& settings, ImapResponse& response,
                              SocketParams& sp, LogBase& log);
  bool isConnected(LogBase& log) const;
  void closeSocket();
  bool isServerCertVerified() const;
  const Ref<Socket2>& connection() const { return m_connection; }
  // The socket that holds an SSH tunnel, through which every later connection runs; made on first use.
  Socket2& tunnelSocket();
  void dropTunnel();

  // Sends the command made of the arguments, waiting for "+" before each literal, and reads its response.
  // A command that went out and whose response was cut short closes the connection, so that no later
  // command reads the rest. An abort is heeded before each part goes out (the bytes of a literal may be
  // stopped after any chunk) and while the response is awaited; with `replyDecides`, whose command stores or
  // changes something on the server, not once the whole command has gone: its response then decides.
  [[nodiscard]] bool command(std::string_view name, const std::vector<ImapArg>& args, ImapResponse& response,
                             SocketParams& sp, LogBase& log, std::string_view loggedAs = {},
                             bool replyDecides = false);
  // A command line passed through as the caller wrote it.
  [[nodiscard]] bool rawCommand(std::string_view line, ImapResponse& response, SocketParams& sp,
                                LogBase& log);

  // SASL: sends the AUTHENTICATE line, then answers each challenge through `answer` until the tagged
  // completion. `answer` gets the decoded challenge and returns the response, or null to cancel. A server
  // that asks for more challenges than the mechanism has is answered with a cancel, and the call fails.
  [[nodiscard]] bool authenticate(std::string_view mechanism, std::string_view initial,
                                  const std::function<std::optional<std::string>(ByteView)>& answer,
                                  ImapResponse& response, SocketParams& sp, LogBase& log);

  // Reads one response line with its literals, or the lines up to a completion with `tag`. The answer as a
  // whole has a deadline (`AnswerDeadline`) besides the idle timeout of each wait, so that a server that
  // trickles it fails in bounded time.
  [[nodiscard]] bool readResponse(std::string_view tag, ImapResponse& response, SocketParams& sp,
                                  LogBase& log, bool stopAtContinuation = false);
  // Reads one response with its literals and holds it to the grammar. Every
  // failure closes the connection: this is where the reader gives up, and nothing after it is read.
  [[nodiscard]] bool readLineWithLiterals(std::string& out, SocketParams& sp, LogBase& log);
  // The same exit for a command's own reader, which gives up on a response (`line`) whose values it cannot
  // read: the connection closes, so that nothing the server sent after it is read as a later answer.
  bool refuseAnswer(std::string_view line, LogBase& log, std::string_view why);

  // Command text, which an abort never cuts short.
  [[nodiscard]] bool sendText(std::string_view text, SocketParams& sp, LogBase& log);

  // IDLE (RFC 2177): starts it and waits for the continuation; a tagged answer refuses it.
  [[nodiscard]] bool idleStart(ImapResponse& response, SocketParams& sp, LogBase& log);
  // The complete lines pushed within `timeoutMs` of the call, and those that follow within 1 ms of each
  // other, for at most `readTimeoutMs` past it. A line that has only partly arrived by then waits for the
  // next check, whatever keeps arriving of it. The lines of one check are the untagged responses of `lines`;
  // a check ends once they hold 256 MiB, and what comes after waits for the next check.
  [[nodiscard]] bool idleCheck(uint32_t timeoutMs, ImapResponse& lines, SocketParams& sp, LogBase& log);
  [[nodiscard]] bool idleDone(ImapResponse& response, SocketParams& sp, LogBase& log);
  bool idling() const { return !m_idleTag.empty(); }
  std::string nextTag();

  void sessionLogAppend(std::string_view heading, std::string_view text);
  void clearSessionLog() { m_sessionLog.clear(); }

  // Called as each command begins, before anything of it is checked or sent, and as DONE ends an IDLE: the
  // client forgets the answer it shows, so that a command whose answer never comes shows none.
  std::function<void()> commandBegins;

  bool keepSessionLog = false;
  std::string sessionLog() const { return m_sessionLog; }
  std::string lastCommand;
  std::string lastIntermediateResponse;
  uint32_t readTimeoutMs = 60000;
  // The messages of the selected mailbox: each EXISTS response sets it and each EXPUNGE, or each UID of a
  // VANISHED response (RFC 7162), lowers it, in the answer of any command; 0 while none is selected.
  uint32_t numMessages = 0;
  // Whether a mailbox is selected, or a selection is under way, so that EXISTS and EXPUNGE responses speak
  // of one. The client clears it when a selection fails.
  bool mailboxSelected = false;
  // How many times the messages of the session may have been renumbered: each EXPUNGE and each VANISHED
  // response, and each selection or its end. A sequence number taken at one count may name another message
  // at a later one.
  uint64_t renumberings = 0;
  // Set for one command by `LiteralSinkScope`.
  LiteralSink* literalSink = nullptr;

  // The messages that a FETCH or STORE names, by number or by UID, and how many FETCH responses of each have
  // come: those are the command's content, up to a few per message.
  class AskedMessages {
  public:
    // From the set as the command line writes it; false for a set that this reading does not take.
    bool assign(std::string_view set, bool byUid);
    void clear();
    bool active() const { return m_active; }
    bool byUid() const { return m_byUid; }
    bool holds(uint32_t id) const;
    // Counts one more response of a message and tells whether it is content: one of the first few of that
    // message, which is one of the first `mailboxSize` distinct messages of the answer. `named` is whether
    // `id` is as the set names messages; otherwise it is the sequence number that the response begins with
    // (a response of a command by UID whose first line shows no UID, which a server may write after a
    // literal), counted apart. `grown` is set to the bytes of room that the count took.
    bool note(uint32_t id, bool named, uint32_t mailboxSize, uint64_t& grown);

  private:
    // Two bits a message, 128 messages a page, and how many distinct messages they hold.
    struct Tally {
      std::unordered_map<uint32_t, std::array<uint64_t, 4>> seen;
      uint32_t distinct = 0;
    };
    bool m_active = false;
    bool m_byUid = false;
    // Sorted, apart and not touching.
    std::vector<std::pair<uint32_t, uint32_t>> m_ranges;
    Tally m_named;
    Tally m_bySequence;
  };

private:
  // The deadline of the answer being read, made by the outermost reader; `counted` is what has come of it.
  class AnswerScope {
  public:
    AnswerScope(_qvImap& engine, SocketParams& sp);
    ~AnswerScope();
    AnswerScope(const AnswerScope&) = delete;
    AnswerScope& operator=(const AnswerScope&) = delete;

  private:
    _qvImap& m_engine;
    std::optional<AnswerDeadline> m_own;
  };
  // One command from its line to its completion, across its continuations: the lines of all its answers
  // count toward one bound. For a FETCH or STORE the FETCH responses of the messages that it names are its
  // content, which that bound does not count.
  class CommandScope {
  public:
    CommandScope(_qvImap& engine, std::string_view name, const std::vector<ImapArg>& args);
    ~CommandScope();
    CommandScope(const CommandScope&) = delete;
    CommandScope& operator=(const CommandScope&) = delete;

  private:
    _qvImap& m_engine;
  };
  void answerReceived(uint64_t bytes);
  // `partial` more bytes of the answer have come, which a later `answerReceived` counts.
  void answerArriving(uint64_t partial);
  // Logs why a read of the answer failed where its own time was up.
  void noteIfTooSlow(LogBase& log) const;

  // One line with its CRLF, read in pieces so that a long one moves the answer's deadline on as it comes.
  std::optional<std::string> receiveLine(SocketParams& sp, LogBase& log);
  bool receiveLiteral(uint64_t count, std::string& out, SocketParams& sp, LogBase& log);
  bool receiveLiteral(uint64_t count, DataBuffer& out, SocketParams& sp, LogBase& log);
  // Appends what arrives next of a literal of which `count` bytes are still to come, never more.
  bool receiveLiteralPiece(uint64_t count, DataBuffer& out, SocketParams& sp, LogBase& log);
  bool takesSink(std::string_view lineSoFar, std::string_view segment) const;
  bool sendLiteral(std::string_view bytes, SocketParams& sp, LogBase& log);
  // Closes the connection when a line that answers a command is already here before one is sent.
  bool answerHeldBeforeSending(LogBase& log);
  bool fail(LogBase& log, std::string_view why);
  void beginCommand() {
    if (commandBegins) commandBegins();
  }
  // Whether the response that `line` starts is content of the command's answer, which its bound does not
  // count; each such response of a message is counted in `m_asked`.
  bool contentResponse(std::string_view line);
  // Takes the count of an EXISTS response, `line` with its CRLF, as the mailbox's size, and lowers
  // `numMessages` by one for an EXPUNGE response and by the number of UIDs of a VANISHED response.
  void noteMailboxSize(std::string_view line, LogBase& log);

  Ref<Socket2> m_connection;
  Ref<Socket2> m_tunnel;
  AnswerDeadline* m_answer = nullptr;
  uint64_t m_answerBytes = 0;
  // The bytes of the answer's lines outside its literals, which are held to a bound of their own: those of
  // the command's answers together while a `CommandScope` lives.
  uint64_t m_answerLineBytes = 0;
  // The bytes that the answer keeps, its lines and the literals that no sink takes, which are held to what
  // can reach the caller: those of the command's answers together while a `CommandScope` lives.
  uint64_t m_answerHeldBytes = 0;
  // Whether the answer goes to the caller whole, as a raw command's does.
  bool m_rawAnswer = false;
  bool m_inCommand = false;
  AskedMessages m_asked;
  // The messages of the selected mailbox, as its EXISTS responses last said (none before a selection): no
  // FETCH or STORE answer names more of them as its content.
  uint32_t m_mailboxSize = 0;
  char m_tag[4] = {'a', 'a', 'a', 'a'};
  std::string m_sessionLog;
  std::string m_idleTag;
  std::string m_idlePending;
};

// Points the engine's literal sink at `sink` while it lives.
class LiteralSinkScope {
public:
  LiteralSinkScope(_qvImap& engine, LiteralSink& sink) : m_engine{engine} { engine.literalSink = &sink; }
  ~LiteralSinkScope() { m_engine.literalSink = nullptr; }
  LiteralSinkScope(const LiteralSinkScope&) = delete;
  LiteralSinkScope& operator=(const LiteralSinkScope&) = delete;

private:
  _qvImap& m_engine;
};

}  // namespace quorvan
