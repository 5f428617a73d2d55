// The FTP protocol engine (RFC 959, with RFC 2228 and RFC 4217 for TLS, RFC 2428 for EPSV and EPRT, and
// RFC 3659 for SIZE, MDTM and MLSD): one control connection, and a data connection for each transfer.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/data_buffer.h"
#include "net/connection/socket2.h"
#include "net/tls/session_info.h"
#include "transfer/ftp/ftp_listing.h"

namespace quorvan {

class _clsTls;
class _qvDataSource;
class _qvOutput;
class LogBase;
class SocketParams;

// One reply of the control channel, fed line by line (RFC 959 section 4.2). A line inside a multi-line reply
// that starts with another code is text, and a reply larger than 1 MiB or longer than 10,000 lines is
// refused.
class FtpReplyReader {
public:
  enum class Step { More, Done, Failed };
  static constexpr size_t maxReplySize = 1 << 20;
  static constexpr size_t maxReplyLines = 10'000;

  // `line` ends with its LF, unless the connection ended first.
  Step addLine(std::string_view line, LogBase& log);

  int status() const { return m_status; }
  const std::string& text() const { return m_text; }

private:
  bool m_first = true;
  int m_status = 0;
  std::string m_text;
};

// The address of a PASV or EPSV reply. Failures are logged.
struct FtpPassiveAddress {
  std::string host;  // empty for EPSV: the control connection's peer
  int port = 0;
};
std::optional<FtpPassiveAddress> parsePasvReply(std::string_view reply, LogBase& log);
std::optional<int> parseEpsvReply(std::string_view reply, LogBase& log);

// Names in the XML listings, with the five characters that XML reserves escaped.
std::string ftpXmlEscaped(std::string_view text);

// A name from a listing as the argument of a command, naming that entry of the current directory. A name that
// begins with a blank, "~" or "-" goes as "./" and the name: proftpd takes blanks alone for no argument and
// pyftpdlib refuses an argument that begins with one, vsftpd and proftpd read a leading "~" as a home
// directory, and a leading "-" reads as an option of LIST.
std::string listedNameArgument(std::string_view name);
// The argument of "LIST" that asks for every name of `folder` (empty: the current one), hidden ones included:
// the option "-a" and the folder named explicitly after it.
std::string hiddenNamesListArgument(std::string_view folder);
// Whether the folder `folder` is listed from within it, since LIST could read its name as a pattern or split
// it at a blank.
bool listedFromWithin(std::string_view folder);
// Whether the answer to "LIST -a" (`text`, sent with `argument`) shows the folder's hidden names: its parsed
// names hold "." itself, as "ls -a" lists it, or a name that begins with a dot, as "ls -A" lists them. An
// answer that names only the argument itself (pyftpdlib lists a file "-a ." for "LIST -a .") shows neither.
bool listsHiddenNames(std::string_view text, std::string_view argument, LogBase& log);
// How a LIST of a folder shows the names (their last level) that MLSD may call folders. MLSD may type a link
// by what it leads to ("type=dir" for a link to ".."), and LIST shows the link itself, but only in Unix form.
struct ListShownFolders {
  std::unordered_set<std::string> noFolder;  // shown in Unix form as a link or a file, under every reading
  std::unordered_set<std::string> folders;   // shown in Unix form as a folder
};
ListShownFolders namesListShows(const FtpListing& list);
// The longer readings of a link's LIST line, whose name was read up to its first " -> ": the line cut at each
// further " -> ", then the whole line. A name may hold " -> " itself (pyftpdlib lists a link ".a -> b" to f
// as ".a -> b -> f"), so where the server refuses the first reading one of these may be the name.
std::vector<std::string> longerLinkNames(const FtpEntry& entry);
// Whether a name that MLSD calls a folder is entered: true where LIST shows it as a folder in Unix form,
// false (logged) where it shows it as a link or a file, and nothing (logged, with `path`) where LIST gives no
// line of Unix form for it, so that it cannot be told from a link: the walk fails rather than leave it out.
std::optional<bool> entersMlsdFolder(const ListShownFolders& shown, const std::string& name,
                                     std::string_view path, LogBase& log);
// Whether a LIST answer's first entry is the listed folder itself: a folder (no link) named ".".
bool beginsWithOwnFolder(std::string_view text, LogBase& log);
// Whether a listing of `folder` (or of a pattern in it) is a single name that may be the line of a file that
// `folder` itself is, rather than of what it holds.
bool mayBeFileItself(std::string_view text, std::string_view folder, LogBase& log);

// `bytes`, which are not all ASCII, as text in `charset` (a property's value, "ansi" included), or nothing,
// with a log line naming `property` and the charset, when they are not all text in it. Under "utf-8" the
// names are taken as they stand, so that a walk saves every name the server sends as it is.
std::optional<std::string> ftpTextIn(ByteView bytes, std::string_view charset, std::string_view property,
                                     LogBase& log);

// 127.0.0.1, 10/8, 172.16/12 and 192.168/16; text that is not a dotted address counts as routable.
bool isUnroutableIpv4(std::string_view address);

// What the engine borrows from its owner for each call: the connection settings, and where progress goes.
struct FtpCall {
  _clsTls& settings;
  SocketParams& sp;
  LogBase& log;
  bool quiet = false;
};

// The engine behind `Ftp2`.
class _qvFtp2 {
public:
  _qvFtp2();
  ~_qvFtp2();

  // Settings (the owner's properties)
  std::string hostname;
  int port = 21;
  bool ssl = false;
  bool authTls = false;
  bool authSsl = false;
  std::string username = "anonymous";
  DataBuffer password = DataBuffer::secure();
  std::string account;
  bool passive = true;
  bool passiveUseHostAddr = true;
  bool useEpsv = false;
  bool useEpsvChosen = false;
  bool autoSetUseEpsv = false;
  int activePortRangeStart = 0;
  int activePortRangeEnd = 0;
  std::string forcePortIpAddress;
  std::string dataProtection = "control";
  std::string commandCharset = "ansi";
  std::string dirListingCharset = "ansi";
  uint32_t idleTimeoutMs = 60'000;
  uint32_t readTimeoutMs = 60'000;
  bool keepSessionLog = false;
  bool restartNext = false;
  bool preferNlst = false;
  // For the next listing alone: `listLiteral` lists the pattern as one folder, its name never read as a
  // pattern; `matchLocally` lists the pattern's folder and matches its names here, as for a BSD-44 server.
  bool listLiteral = false;
  bool matchLocally = false;
  // For the next listing alone: by LIST, the names that a server hides (those that begin with a dot) are
  // asked for too, as "LIST -a", where the server takes that (see fetchListing).
  bool listHidden = false;
  bool autoXcrc = false;
  uint32_t allocateSize = 0;
  int crlfMode = 0;
  int64_t progressMonSize = 0;
  // The size that SIZE gave just before a download, for the next download alone; -1 when none.
  int64_t knownRemoteSize = -1;
  bool largeFileMeasures = false;
  bool microsoftTlsWorkaround = false;
  std::string listPattern = "*";

  // What the session learned
  std::string greeting;
  std::string featText;
  std::string systText;
  std::string lastReply;
  std::string sessionLog;
  int lastStatus = 0;  // of the last reply read; 0 after a command that was refused unsent
  bool connectVerified = false;
  bool loginVerified = false;
  bool partialTransfer = false;
  bool hasMdtm = false, hasMfmt = false, hasMlsd = false, hasSize = false, hasXcrc = false, hasModeZ = false,
       hasUtf8 = false, hasRestStream = false;
  bool bsd44 = false;
  // The server refused "LIST -a", or answered it with no "." where LIST listed names, so that the option
  // is not sent again in the session.
  bool dashARefused = false;
  // A plain "LIST" of the current folder listed no "." in the session, so that a "LIST -a" answer holding "."
  // is the option taken, not a folder named as the argument listed the plain way.
  bool plainListOmitsDot = false;
  // The format of the session's last LIST answer that held an entry, -1 before any: an empty listing shows
  // no form of its own.
  int listedFormat = -1;
  // Whether the last listing asked for with `listHidden` (each of them, for a pattern's wildcard folders) was
  // a "LIST -a" that the server took, as the "." it listed shows, so that no hidden name was left out.
  bool hiddenNamesShown = false;
  bool modeZ = false;
  bool explicitTls = false;
  int64_t nextDownloadStart = -1;  // set by "NextDownloadStartLoc"
  // Read from other threads while a transfer runs.
  std::atomic<int64_t> bytesReceived = 0;
  std::atomic<int64_t> bytesSent = 0;
  std::atomic<uint32_t> downloadRate = 0;
  std::atomic<uint32_t> uploadRate = 0;
  int lastTransferStatus = 0;
  // The last transfer command was answered 1xx, so that its data phase began and a later failure is that
  // of the transfer, not a refusal of the command.
  bool lastTransferOpened = false;
  // What a listing whose final reply failed had received before it, as text; empty after any other.
  std::string unfinishedListing;
  bool addressInUse = false;  // the last RETR was answered 425 "Address already in use"
  std::string lastTransferReply;
  int setTimeMethod = 0;  // 1 MDTM, 2 SITE UTIME

  FtpListing listing;
  bool dirCacheFresh = false;
  // The folder a call began in, where the call left the session elsewhere and could not take it back (the
  // server refused the CWD back): before the next command that may act in the current folder, the session
  // enters it again by this absolute path, and that command fails while the server still refuses it. A CWD to
  // an absolute path, a new connection or a disconnect ends it.
  std::optional<std::string> strandedFrom;
  // After a way back to `folder` failed: logs it, and has the next command re-enter `folder` first.
  void leftAwayFrom(const std::string& folder, LogBase& log);

  // The control connection
  // Through an FTP proxy when `ftpProxy` is given: the login then names the server (`loginProxy`).
  [[nodiscard]] bool connect(FtpCall call, const HostPort* ftpProxy = nullptr);
  [[nodiscard]] bool login(FtpCall call);
  [[nodiscard]] bool afterLogin(FtpCall call);
  void disconnect(bool sendQuit, LogBase& log);
  bool isConnected(LogBase& log);
  // AUTH TLS or SSL, then the handshake with `serverName`, then PBSZ and PROT.
  [[nodiscard]] bool authTlsUpgrade(FtpCall call, std::string_view serverName);
  [[nodiscard]] bool clearControlChannel(FtpCall call);

  [[nodiscard]] bool sendCommand(std::string_view command, std::optional<std::string_view> argument,
                                 FtpCall call);
  // The bytes that sendCommand would write for the command, or a failure when it would refuse it.
  [[nodiscard]] bool commandWire(std::string_view command, std::optional<std::string_view> argument,
                                 std::string& line, DataBuffer& wire, FtpCall call);
  [[nodiscard]] bool readReply(int& status, std::string& reply, FtpCall call);
  [[nodiscard]] bool simpleCommand(std::string_view command, std::optional<std::string_view> argument,
                                   int low, int high, int& status, std::string& reply, FtpCall call);
  // A refused CWD or MKD of an absolute path is not tried again without its "/".
  [[nodiscard]] bool pathCommand(std::string_view command, std::string_view path, FtpCall call);
  // `relativeRetry`: a 550 to CWD or MKD of an absolute path is tried once more without its "/", for the
  // folder that a caller names (ChangeRemoteDir, CreateRemoteDir) and no other.
  [[nodiscard]] bool pathCommand(std::string_view command, std::string_view path, bool relativeRetry,
                                 FtpCall call);
  // CWD to a folder read from PWD, as every way back is: a refusal is never retried relative to wherever the
  // session is, and PWD must then name `folder`, or the way back has failed.
  [[nodiscard]] bool changeBackTo(const std::string& folder, FtpCall call);
  [[nodiscard]] bool setTransferMode(bool binary, bool remember, FtpCall call);
  [[nodiscard]] bool feat(FtpCall call, std::string& reply);
  std::optional<std::string> pwd(FtpCall call);
  std::optional<std::string> syst(FtpCall call);

  // Transfers
  // One attempt; `downloadToOutput` makes a second one when the server's data port was still busy.
  [[nodiscard]] bool download(std::string_view remotePath, _qvOutput& output, FtpCall call);
  [[nodiscard]] bool downloadToOutput(std::string_view remotePath, _qvOutput& output, FtpCall call);
  // With `root`, the local name came from the server: it is written under `root` as a name from outside is
  // (a link at the name replaced, a link on the way refused), where a caller's own name follows its links.
  [[nodiscard]] bool downloadToFile(std::string_view remotePath, std::string_view localPath, FtpCall call,
                                    std::optional<std::string_view> root = std::nullopt);
  // `sentBefore` is what earlier parts of one upload sent, which `bytesSent` goes on from.
  [[nodiscard]] bool upload(bool append, std::string_view remotePath, _qvDataSource& source,
                            std::optional<uint64_t> sourceSize, FtpCall call, int64_t sentBefore = 0);
  std::optional<int64_t> sizeOf(std::string_view remotePath, FtpCall call);
  std::optional<QuorvanSysTime> mdtm(std::string_view remotePath, FtpCall call);
  [[nodiscard]] bool setRemoteFileTime(const QuorvanSysTime& time, std::string_view remotePath, FtpCall call);

  // Listings
  [[nodiscard]] bool fetchListing(std::string_view pattern, bool& allowMlsd, bool rawOnly, std::string& text,
                                  FtpCall call);
  [[nodiscard]] bool checkDirCache(bool& allowMlsd, FtpCall call);
  // Settles an NLST entry's type by trying to enter it.
  bool probeIsDirectory(int index, FtpCall call);
  // Whether `path` (a command's argument) is a folder, by entering it and coming back; nothing when the
  // current folder is not known, so that there is no way back.
  std::optional<bool> entersFolder(std::string_view path, FtpCall call);
  // Lists a pattern whose folder part holds a wildcard, where the server does not expand it: the folders that
  // match each level are listed in turn, each by its own name taken literally, no deeper than the pattern's
  // levels and at most `mostWildListings` listings, and the files found are named with their folders, as a
  // server that expands it names them.
  static constexpr size_t mostWildListings = 10'000;
  [[nodiscard]] bool fetchWildFolders(std::string_view pattern, bool& allowMlsd, FtpCall call);
  [[nodiscard]] bool fetchNlstXml(std::string_view pattern, std::string& xml, FtpCall call);
  void writeXmlListing(std::string& xml, FtpCall call);

  Socket2* control() { return m_control.get(); }
  void setListPattern(std::string_view pattern);
  void logSession(std::string_view text);

private:
  struct DataChannel;
  friend class KeepAlive;

  bool ensureConnected(LogBase& log);
  bool reenterStrandedFolder(FtpCall call);
  bool readLine(std::string& line, std::chrono::steady_clock::time_point deadline, FtpCall call);
  bool prepControlChannel(FtpCall call);
  bool readLateReply(FtpCall call);
  bool consumeIntermediate(FtpCall call);
  bool ensureCorrectMode(FtpCall call);
  bool protectData(bool& protect, FtpCall call);
  Ref<Socket2> openPassive(FtpCall call);
  Ref<Socket2> dataConnect(const std::string& host, int port, FtpCall call);
  bool openActive(FtpCall call);
  Ref<Socket2> acceptActive(int& status, std::string& reply, bool& replied, FtpCall call);
  bool startTransfer(std::string_view command, std::string_view argument, std::optional<int64_t> restartAt,
                     int direction, DataChannel& channel, FtpCall call);
  // `ended`: the transfer was aborted or has failed, and only its replies remain to be read (see
  // readOwedReplies).
  bool readFinalReply(DataChannel& channel, FtpCall call, int pendingNoops = 0, bool ended = false);
  bool readOwedReplies(DataChannel& channel, int pendingNoops, bool ended, FtpCall call);
  void settleFailedTransfer(DataChannel& channel, FtpCall call);
  void explainTlsDataRefusal(const DataChannel& channel, bool duringHandshake, FtpCall call);
  class KeepAlive;
  void drainAfterFailedSetup(FtpCall call);
  std::string_view commandWord(std::string_view line) const;

  Ref<Socket2> m_control;
  Ref<Socket2> m_listener;
  TlsSessionInfo m_tlsSession;
  bool m_replyOwed = false;     // a command went out, and its reply was not read
  bool m_controlTls13 = false;  // no session of the control connection can be offered to data connections
  bool m_serverBinary = false;
  bool m_binaryWanted = true;
  bool m_pbszSent = false;
  int m_protLevel = 0;  // 0 not sent, 'C' or 'P' once sent
  int m_dataConnections = 0;
  std::string m_indirectIp;

public:
  bool binaryWanted() const { return m_binaryWanted; }
  void wantBinary(bool binary) { m_binaryWanted = binary; }
};

}  // namespace quorvan
