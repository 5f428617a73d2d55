#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/data_buffer.h"
#include "core/ref_counted_object.h"
#include "core/xstring.h"
#include "mail/smtppop/pop3_listing.h"
#include "net/connection/logged_socket2.h"

namespace quorvan {

class AnswerDeadline;
class _clsTls;
class ClsEmail;
class LogBase;
class ProgressMonitor;
class SocketParams;
class SshTransport;
class SystemCerts;

// The POP3 client engine (RFC 1939): one connection with implicit TLS or STLS, the login, and the caches of
// one session: the count and size from STAT, the sizes from LIST and the UIDLs. A session ends with QUIT,
// which is what commits deletions, or with a close, which drops them.
class Pop3 {
public:
  Pop3();
  ~Pop3();
  Pop3(const Pop3&) = delete;
  Pop3& operator=(const Pop3&) = delete;

  // Settings
  void setHostname(std::string_view host);
  const std::string& getHostname() const { return m_hostname; }
  void setUsername(std::string_view user);
  const std::string& getUsername() const { return m_username; }
  XString password = XString::secure();
  XString oauth2AccessToken = XString::secure();
  int port = 110;
  bool pop3Stls = false;
  bool popSsl = false;
  bool useApop = false;
  bool pop3Spa = false;
  uint32_t readTimeoutMs = 30000;
  Ref<SshTransport> sshTransport;  // connections run through this SSH tunnel when set
  uint32_t sendProgressAmount = 0;
  uint32_t responseProgressAmount = 0;
  void setLogFilePath(std::string_view path);
  const std::string& getLogFilePath() const { return m_connection.sessionLogPath; }

  // Session
  bool isConnected(LogBase& log) const { return m_connection.isConnected(log); }
  bool isAuthenticated() const { return m_authenticated; }
  uint32_t getSessionId() const { return m_authenticated ? m_sessionCounter : 0; }
  pop3::SessionLog sessionLog;
  bool isServerCertVerified() const;
  Ref<Socket2> socket() const { return m_connection.getSocket2(); }

  [[nodiscard]] bool pop3OpenConnection(_clsTls& settings, SocketParams& sp, LogBase& log);
  // The greeting and STLS on a connection that is made already, as one in a tunnel.
  [[nodiscard]] bool openOn(Ref<Socket2> connection, _clsTls& settings, SocketParams& sp, LogBase& log);
  [[nodiscard]] bool pop3Authenticate(std::string& lastResponse, SocketParams& sp, LogBase& log);
  [[nodiscard]] bool ensureTransactionState(_clsTls& settings, SocketParams& sp, LogBase& log);
  bool quit(SocketParams& sp, LogBase& log);
  void closePopConnection(LogBase& log);
  // Ends the session after its QUIT; `committed` when the server took it, with the deletions marked in it.
  void endAfterQuit(bool committed, LogBase& log);

  // Transaction commands: pop3_commands.cpp
  bool needStat() const { return !m_statKnown; }
  bool needListSizes() const { return !m_sizesKnown; }
  bool needUidls() const { return !m_uidlsKnown && !m_uidlUnsupported; }
  bool uidlRefused() const { return m_uidlUnsupported; }
  bool hasMarkedForDelete() const { return !m_markedForDelete.empty(); }
  bool isMarkedForDelete(int msgnum) const { return m_markedForDelete.contains(msgnum); }
  // How many times a close has dropped deletions that QUIT had not committed.
  uint32_t marksDropped() const { return m_marksDropped; }

  [[nodiscard]] bool popStat(SocketParams& sp, LogBase& log);
  int64_t getMailboxCount(SocketParams& sp, LogBase& log);
  std::optional<uint64_t> getMailboxSize(SocketParams& sp, LogBase& log);
  int64_t numMessages() const { return m_numMessages; }
  uint64_t mailboxSize() const { return m_mailboxSize; }
  [[nodiscard]] bool listAll(SocketParams& sp, LogBase& log);
  [[nodiscard]] bool listOne(int msgnum, SocketParams& sp, LogBase& log);
  int64_t getMsgSize(int msgnum) const;
  int64_t getMsgSizeFetch(int msgnum, SocketParams& sp, LogBase& log);
  [[nodiscard]] bool pop3_getAllUidls(bool& refused, SocketParams& sp, LogBase& log);
  // Each UIDL of the last listing once, where it first appears, in the order listed.
  void forEachListedUidl(const std::function<void(std::string_view)>& uidl) const {
    m_uidls.forEachFirst(uidl);
  }
  [[nodiscard]] bool uidlOne(int msgnum, SocketParams& sp, LogBase& log);
  int lookupMsgnumByUidl(std::string_view uidl) const;
  int msgnumByUidl(std::string_view uidl, bool& listingFetched, SocketParams& sp, LogBase& log);
  std::optional<std::string_view> getUidlByMsgnum(int msgnum) const { return m_uidls.uidlOf(msgnum); }

  // Whether the last fetchSingleFull read the whole message from the server and could not load it: the
  // session is sound, and a fetch on a new one would give the same message.
  bool lastMessageRefused() const { return m_lastMessageRefused; }
  Ref<ClsEmail> fetchSingleFull(int msgnum, bool unwrap, const Ref<SystemCerts>& certs, SocketParams& sp,
                                LogBase& log);
  Ref<ClsEmail> fetchSingleHeader(int numBodyLines, int msgnum, SocketParams& sp, LogBase& log);
  [[nodiscard]] bool fetchSingleMime(int msgnum, std::string& mime, SocketParams& sp, LogBase& log);
  [[nodiscard]] bool markForDelete(int msgnum, SocketParams& sp, LogBase& log);
  [[nodiscard]] bool rset(SocketParams& sp, LogBase& log);
  [[nodiscard]] bool noop(SocketParams& sp, LogBase& log);
  // The bytes of a raw command line in the charset (ANSI when none is named), or nothing, with a log line,
  // for a line break or text that the charset cannot carry. Read before anything is sent.
  static std::optional<DataBuffer> rawCommandBytes(const XString& command, std::string_view charset,
                                                   LogBase& log);
  // Sends `line`, the bytes that `rawCommandBytes` made of `command`. A RSET, DELE or QUIT that the server
  // takes changes the session's marks as the members of those commands do, and a QUIT ends the session.
  [[nodiscard]] bool sendRawCommand(const XString& command, ByteView line, XString& out, SocketParams& sp,
                                    LogBase& log);
  int64_t sumMessageSizes(const std::vector<int>& msgnums, int64_t sizeLimit) const;
  // The messages of the session in their order: the numbers that the last LIST named, less those that the
  // session has marked for deletion, and no more than STAT counted. STAT counts no marked message while the
  // numbers of the others stay, so a walk from 1 to the count would miss the last message and ask for the
  // marked one.
  std::vector<int> listedMessages() const;

  // The messages that a loop is about to fetch whole, in its order. When the server offers PIPELINING
  // (RFC 2449), their RETR commands go out a few ahead of their turn, so that the server works while this
  // side reads. `endPlan` reads and sets aside the answers still owed, so that the session and the deletions
  // marked in it stay; only an aborted call, or a connection that fails meanwhile, closes it.
  void planRetrieval(std::vector<int> msgnums, SocketParams& sp, LogBase& log);
  void endPlan(SocketParams& sp, LogBase& log);

private:
  enum class Check { Status, None };
  // Where a multi-line response has its status line: read apart before the rest, as the first line of the
  // text, or none, as the rest of a listing whose status line was read already.
  enum class StatusLine { Apart, First, None };

  // Command channel
  bool sendCommand(std::string_view command, std::string_view shown, SocketParams& sp, LogBase& log);
  bool sendSecret(std::string_view command, std::string_view shown, std::string_view fileNote,
                  SocketParams& sp, LogBase& log);
  // The same whether or not bytes have arrived, for a command sent while answers are owed.
  bool transmit(std::string_view command, std::string_view shown, std::string_view fileNote, SocketParams& sp,
                LogBase& log);
  // Ends the session over bytes that came before any command asked for them.
  bool unasked(LogBase& log);
  bool getOneLineResponse(std::string& out, Check check, SocketParams& sp, LogBase& log);
  bool getMultiLineResponse(std::string& out, StatusLine status, Check check, SocketParams& sp, LogBase& log);
  // The same, held as it came: a listing goes into its table from there, without a copy.
  bool getMultiLineResponse(pop3::ReplyText& out, StatusLine status, Check check, SocketParams& sp,
                            LogBase& log);
  // Closes the session after a line that is no reply where one belongs.
  bool outOfStep(std::string_view line, LogBase& log);
  // A status line of more is no POP3 reply, and the connection is given up.
  static constexpr size_t kMaxLineBytes = 1024 * 1024;
  // No multi-line answer, a message included, is held beyond this.
  static constexpr size_t kMaxAnswerBytes = 512 * 1024 * 1024;
  void recordReply(std::string_view text) { (sessionLog += "< ") += text; }
  // A multi-line answer goes into the session log without a copy of its own, as it may be as large as a
  // listing.
  void recordReply(const pop3::ReplyText& text) {
    sessionLog += "< ";
    sessionLog.append(text);
  }
  std::optional<std::string> receiveLine(SocketParams& sp, LogBase& log, size_t maxBytes = kMaxLineBytes);
  bool ioFailed(SocketParams& sp, LogBase& log);
  // `ioFailed` for a read of an answer, saying so where the answer took longer than its deadline allows.
  bool answerFailed(const AnswerDeadline& deadline, SocketParams& sp, LogBase& log);
  bool consumeCommandProgress(uint32_t amount, SocketParams& sp, LogBase& log);
  void logResponse(std::string_view text, SocketParams& sp, LogBase& log);

  // Session set-up
  bool startTls(_clsTls& settings, SocketParams& sp, LogBase& log);
  bool loginUserPass(std::string& lastResponse, SocketParams& sp, LogBase& log);
  bool authNtlm(std::string& lastResponse, SocketParams& sp, LogBase& log);
  bool xoauth2(bool twoSteps, std::string& lastResponse, SocketParams& sp, LogBase& log);
  bool openAndLogin(_clsTls& settings, std::string& lastResponse, SocketParams& sp, LogBase& log);
  void forgetSession();

  // Retrieval
  void parseSizes(const pop3::ReplyText& listing);
  bool offersPipelining(SocketParams& sp, LogBase& log);
  bool sendPlannedRetrs(SocketParams& sp, LogBase& log);
  bool fetchRetrOrTop(int msgnum, bool top, int numLines, DataBuffer& out, SocketParams& sp, LogBase& log);
  // The answer to a RETR or TOP, into `out`; with `keep` false it is read to its end and let go as it comes.
  bool receiveMessageData(int msgnum, DataBuffer& out, SocketParams& sp, LogBase& log, bool keep = true);
  Ref<ClsEmail> rawMimeToEmail(DataBuffer& data, bool headerOnly, int msgnum, bool unwrap,
                               const Ref<SystemCerts>& certs, SocketParams& sp, LogBase& log);
  bool ensureUidlFor(int msgnum, SocketParams& sp, LogBase& log);

  LoggedSocket2 m_connection;
  std::string m_hostname;
  std::string m_username;
  std::string m_greeting;
  uint32_t m_sessionCounter = 0;
  bool m_authenticated = false;
  bool m_uidlUnsupported = false;
  bool m_uidlsKnown = false;
  bool m_sizesKnown = false;
  bool m_statKnown = false;
  int64_t m_numMessages = 0;
  uint64_t m_mailboxSize = 0;
  // By message number, since a server may name any number up to the limit.
  pop3::UidlTable m_uidls;
  pop3::SizeTable m_sizes;
  std::unordered_set<int> m_markedForDelete;
  uint32_t m_marksDropped = 0;
  bool m_lastMessageRefused = false;
  std::deque<int> m_planned;               // RETRs still to be sent, in order
  std::deque<int> m_inFlight;              // RETRs sent whose answers are not read yet
  std::optional<bool> m_offersPipelining;  // learned by CAPA once a connection

  // What the logged-in session was made with; any change needs a new session.
  struct Identity {
    std::string host;
    std::string user;
    XString password = XString::secure();
    XString token = XString::secure();
    int port = 0;
    bool stls = false;
    bool implicitTls = false;
    bool apop = false;
    bool spa = false;
    bool operator==(const Identity&) const = default;
  } m_session;
  Identity currentIdentity() const;
};

}  // namespace quorvan
