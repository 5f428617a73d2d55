// The transfers and listings that run over data connections, and the replies that they are owed.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <unordered_set>
#include <utility>

#include "core/ascii.h"
#include "core/log_base.h"
#include "crypto/hash/crc32.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "files/io/data_source.h"
#include "files/io/file_output.h"
#include "files/io/memory_output.h"
#include "files/io/output.h"
#include "net/socket/cls_tls.h"
#include "net/socket/socket_params.h"
#include "platform/clock.h"
#include "runtime/progress_monitor.h"
#include "text/convert/encoding_convert.h"
#include "transfer/ftp/ftp_engine.h"
#include "transfer/ftp/ftp_outputs.h"
#include "transfer/resume_sizes.h"

#include <chrono>
#include <thread>

namespace quorvan {
namespace {

// The size in a RETR reply such as "150 Opening BINARY mode data connection for x (1234 bytes)."
std::optional<int64_t> announcedSize(std::string_view reply) {
  size_t end = reply.find("bytes)");
  if (end == std::string_view::npos) end = reply.find("Bytes)");
  if (end == std::string_view::npos) return std::nullopt;
  const size_t open = reply.rfind('(', end);
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view digits = trimmed(reply.substr(open + 1, end - open - 1));
  int64_t size = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  if (ec != std::errc{} || ptr != digits.data() + digits.size() || size < 0) return std::nullopt;
  return size;
}

// Servers whose announced sizes are known not to count the bytes that come, or a reply that names a versioned
// file ("FILE.TXT;3"), whose size is that of another thing.
bool sizeIsUnreliable(std::string_view reply, std::string_view greeting, std::string_view syst) {
  constexpr std::string_view servers[] = {
      "SecurePortal2000",    " TANDEM",         "One Communications FTP Server",
      "EdiBasic FTP Server", "Oracle Internet", " EC/FTP server"};
  for (const std::string_view server : servers) {
    if (containsSubstringNoCase(greeting, server)) return true;
  }
  if (containsSubstringNoCase(syst, "UNIX TCPware") || containsSubstring(syst, "UNIX Cway")) return true;
  if (const size_t at = toLowerAscii(reply).find("opening data connection for");
      at != std::string_view::npos) {
    const std::string_view name = trimmedLeft(reply.substr(at + 27), " \t\r\n");
    if (name.substr(0, name.find(' ')).find(';') != std::string_view::npos) return true;
  }
  return false;
}

// The byte count and the rate of the transfer under way, which other threads read while it runs. The count
// goes on from `before`; the rate is what this part moved over the time since its data began to move.
class LiveCount {
public:
  LiveCount(std::atomic<int64_t>& bytes, std::atomic<uint32_t>& rate, int64_t before = 0)
      : m_bytes{bytes}, m_rate{rate}, m_before{before}, m_startMs{platform::monotonicMs()} {
    m_bytes = before;
    m_rate = 0;
  }

  void add(size_t count) { set(m_bytes - m_before + static_cast<int64_t>(count)); }

  // The bytes this part moved.
  void set(int64_t bytes) {
    m_bytes = m_before + bytes;
    const uint64_t elapsedMs = std::max<uint64_t>(platform::monotonicMs() - m_startMs, 1);
    const uint64_t rate = static_cast<uint64_t>(std::max<int64_t>(bytes, 0)) * 1000 / elapsedMs;
    m_rate = static_cast<uint32_t>(std::min<uint64_t>(rate, INT32_MAX));
  }

private:
  std::atomic<int64_t>& m_bytes;
  std::atomic<uint32_t>& m_rate;
  const int64_t m_before;
  const uint64_t m_startMs;
};

}  // namespace

// With LargeFileMeasures, a NOOP on the control connection every minute of a long transfer keeps firewalls
// from closing it; the replies are read after the transfer's own.
class _qvFtp2::KeepAlive {
public:
  KeepAlive(_qvFtp2& engine, FtpCall call)
      : m_engine{engine}, m_call{call}, m_last{std::chrono::steady_clock::now()} {}

  void tick() {
    if (!m_engine.largeFileMeasures || !m_engine.m_control) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_last < std::chrono::seconds(60)) return;
    m_last = now;
    Unabortable write;
    if (m_engine.m_control->sendString("NOOP\r\n", m_engine.idleTimeoutMs, write, m_call.log)) ++m_pending;
  }
  int pending() const { return m_pending; }

private:
  _qvFtp2& m_engine;
  FtpCall m_call;
  std::chrono::steady_clock::time_point m_last;
  int m_pending = 0;
};

struct _qvFtp2::DataChannel {
  Ref<Socket2> connection;
  bool protect = false;
  int status = 0;  // the transfer command's reply
  std::string reply;
  bool replyRead = false;
  bool finalRead = false;  // a final reply came before the data, while waiting in active mode
};

bool _qvFtp2::startTransfer(std::string_view command, std::string_view argument,
                            std::optional<int64_t> restartAt, int direction, DataChannel& channel,
                            FtpCall call) {
  lastTransferOpened = false;
  if (!ensureConnected(call.log)) return false;
  // The command that the data connection is for would be refused unsent (see sendCommand): so is the
  // transfer, before a data connection is asked for.
  {
    std::string line;
    DataBuffer wire;
    if (!commandWire(command, argument, line, wire, call)) return false;
  }
  if (!protectData(channel.protect, call)) return false;
  // An HTTP proxy carries connections out, never in.
  if (!passive && !call.settings.get_HttpProxyHostname().isEmpty() &&
      call.settings.get_HttpProxyPort() != 0) {
    call.log.logInfo("Forcing passive mode because an HTTP proxy is used.");
    passive = true;
  }
  const auto setupFailed = [&] {
    call.log.logError(direction == 1   ? "Failed to setup data connection for upload."
                      : direction == 2 ? "Failed to setup data connection for download."
                                       : "Failed to setup data connection for dir listing.");
    return false;
  };
  // A reply to PORT or PASV may still come after a failed setup, and is read before the next command; one
  // that was refused unsent (lastStatus 0) has none to come.
  Ref<Socket2> passiveConnection;
  if (!passive && !openActive(call)) {
    // 421 to PORT: the server will not connect out, so passive mode is used from now on.
    if (!passive) {
      setupFailed();
      if (!call.sp.aborted && m_control && lastStatus > 0 && lastStatus < 400) drainAfterFailedSetup(call);
      return false;
    }
    call.log.logInfo("Trying passive mode instead..");
  }
  if (passive) {
    passiveConnection = openPassive(call);
    if (!passiveConnection) {
      call.log.logError("Failed to setup passive data socket");
      setupFailed();
      if (!call.sp.aborted && lastStatus > 0 && lastStatus < 400) drainAfterFailedSetup(call);
      return false;
    }
  }
  if (restartAt) {
    int status = 0;
    std::string reply;
    if (!simpleCommand("REST", std::to_string(*restartAt), 300, 399, status, reply, call)) {
      if (passiveConnection) passiveConnection->sockCloseNoLogging();
      if (m_listener) m_listener->sockCloseNoLogging(), m_listener = nullptr;
      return call.log.fail("The server refused REST.");
    }
  }
  if (!sendCommand(command, argument, call)) return false;

  if (passive) {
    channel.connection = passiveConnection;
  } else {
    channel.connection = acceptActive(channel.status, channel.reply, channel.replyRead, call);
    if (channel.replyRead && channel.status >= 200) channel.finalRead = true;
    if (!channel.connection) {
      if (direction != 3) call.log.logError("Failed to complete data connection.");
      if (channel.replyRead) {
        lastTransferStatus = channel.status;
        lastTransferReply = channel.reply;
        lastTransferOpened = channel.status < 200;
        if (direction == 2)
          addressInUse =
              channel.status == 425 && containsSubstringNoCase(channel.reply, "Address already in use");
      }
      settleFailedTransfer(channel, call);
      return false;
    }
  }
  channel.connection->setMaxReadIdleMs(readTimeoutMs);
  // A listing is no file's bytes, so that a walk's progress, which counts the files' own, leaves it out.
  channel.connection->setCountsProgress(direction != 3);
  if (!channel.replyRead) {
    if (!readReply(channel.status, channel.reply, call)) {
      channel.connection->sockCloseNoLogging();
      call.log.logError("Failed to read the transfer command's reply.");
      settleFailedTransfer(channel, call);
      return false;
    }
    channel.replyRead = true;
    if (channel.status >= 200) channel.finalRead = true;
  }
  lastTransferStatus = channel.status;
  lastTransferReply = channel.reply;
  lastTransferOpened = channel.status < 200;
  // 1xx opens the data phase; a final reply before any data is an answer of its own.
  const bool dataFollows = channel.status < 200 || (channel.finalRead && channel.status < 300 && !passive);
  if (!dataFollows) {
    channel.connection->sockCloseNoLogging();
    if (direction == 2) {
      addressInUse =
          channel.status == 425 && containsSubstringNoCase(channel.reply, "Address already in use");
      call.log.logError("Failed due to status code.");
    }
    call.log.logDataLong("statusCode", channel.status);
    call.log.logData("statusReply", channel.reply);
    return false;
  }
  if (channel.protect) {
    // The control connection's session is offered again, as for the same server on another port: servers
    // may demand that, to know that the data connection is ours.
    TlsSessionInfo resume = m_tlsSession;
    resume.port = channel.connection->getTarget().port;
    if (call.log.isVerbose()) call.log.logDataBool("resumableTlsSession", resume.isResumable());
    call.sp.tlsSessionToResume = &resume;
    // With the option set, the data connections of a Microsoft server that fails TLS 1.2 on them go with
    // TLS 1.0, as long as the application's setting names a range that holds it: the default does not
    // (RFC 8996), and the range is narrowed, never widened to SSL 3.0 where the setting leaves that out.
    SslProtocol& protocol = call.settings.tlsSettings().sslProtocol;
    const SslProtocol saved = protocol;
    if (microsoftTlsWorkaround && containsSubstring(greeting, "Microsoft") &&
        (protocol == SslProtocol::Ssl30OrHigher || protocol == SslProtocol::Tls10OrHigher)) {
      if (call.log.isVerbose())
        call.log.logInfo("Using TLS 1.0 for the data connection of this Microsoft FTP server.");
      protocol = protocol == SslProtocol::Ssl30OrHigher ? SslProtocol::Tls10OrLower : SslProtocol::Tls10;
    }
    const bool ok =
        channel.connection->convertToTls(hostname, call.settings, idleTimeoutMs, call.sp, call.log);
    protocol = saved;
    call.sp.tlsSessionToResume = nullptr;
    if (!ok) {
      logSession("Failed to convert data connection to TLS.\r\n");
      explainTlsDataRefusal(channel, true, call);
      channel.connection->sockCloseNoLogging();
      if (direction == 1 && static_cast<int>(call.sp.connectFailReason) == 103)
        call.log.logError(
            "An FTP server might abort the TLS handshake if the upload targets a remote file that cannot be "
            "overwritten because it is in use or permissions prevent overwriting.");
      call.log.logError("Failed to convert data connection to TLS");
      settleFailedTransfer(channel, call);
      return false;
    }
  }
  return true;
}

// Servers may demand that a data connection resume the control connection's TLS session, to know that it is
// ours, and refuse it otherwise: at its handshake, or after it with 522 (vsftpd's require_ssl_reuse) or 425.
// The TLS 1.3 client keeps no session to resume, so only TLS 1.2 on the control connection can satisfy them.
void _qvFtp2::explainTlsDataRefusal(const DataChannel& channel, bool duringHandshake, FtpCall call) {
  if (!channel.protect || !m_controlTls13) return;
  const bool saysReuse = containsSubstringNoCase(channel.reply, "reuse");
  if (!duringHandshake && !saysReuse && channel.status != 425 && channel.status != 426 &&
      channel.status != 522)
    return;
  call.log.logError(
      std::string{saysReuse ? "The server requires" : "The server may require"} +
      " the control connection's TLS session on data connections, which this client resumes in TLS 1.2 "
      "only: set SslProtocol = \"TLS 1.2\" for this server.");
}

// What the server still owes for a transfer command: its 1xx when that was not read, its final reply, and the
// replies to keep-alive NOOPs, which may come before or after the transfer's own. Only the transfer's judges
// it: a 200 is taken for the transfer's only when nothing else came. An abort stays asked for and would cut
// every read short, so a transfer that has ended (aborted or failed) has them read without it, within the
// closing wait; an abort asked for while they are awaited ends the transfer in the same way. When they do not
// all come, the control connection is closed: a late one would be taken for the answer to the next command.
bool _qvFtp2::readOwedReplies(DataChannel& channel, int pendingNoops, bool ended, FtpCall call) {
  int wanted = (channel.finalRead ? 0 : 1) + pendingNoops;
  std::optional<std::pair<int, std::string>> transfer;
  if (channel.finalRead) transfer.emplace(channel.status, channel.reply);
  std::optional<std::pair<int, std::string>> noopLike;
  const uint32_t saved = idleTimeoutMs;
  const uint32_t closingWait = idleTimeoutMs >= 1 && idleTimeoutMs <= 3000 ? idleTimeoutMs : 3000;
  SocketParams unabortable{nullptr};
  const FtpCall settling{call.settings, unabortable, call.log, call.quiet};
  if (ended) idleTimeoutMs = closingWait;
  while (wanted > 0) {
    int status = 0;
    std::string reply;
    if (!readReply(status, reply, ended ? settling : call)) {
      if (ended || !call.sp.aborted || !m_control) break;
      ended = true;
      idleTimeoutMs = closingWait;
      continue;
    }
    if (status >= 100 && status <= 199) continue;
    --wanted;
    if (status == 200 && pendingNoops > 0 && !noopLike) {
      noopLike.emplace(status, reply);
      continue;
    }
    if (!transfer) transfer.emplace(status, std::move(reply));
  }
  idleTimeoutMs = saved;
  if (!transfer) transfer = noopLike;
  if (transfer) {
    channel.status = transfer->first;
    channel.reply = transfer->second;
    channel.finalRead = true;
  }
  if (wanted == 0 && transfer) return true;
  if (m_control) {
    call.log.logError("Closing the control connection...");
    disconnect(false, call.log);
  }
  return false;
}

bool _qvFtp2::readFinalReply(DataChannel& channel, FtpCall call, int pendingNoops, bool ended) {
  const bool complete = readOwedReplies(channel, pendingNoops, ended, call);
  if (!channel.finalRead) return call.log.fail("No final status reply.");
  lastTransferStatus = channel.status;
  lastTransferReply = channel.reply;
  if (channel.status >= 400) explainTlsDataRefusal(channel, false, call);
  if (!complete) return call.log.fail("Filed to get large file measure NOOP reply.");
  return channel.status >= 200 && channel.status <= 299;
}

// A transfer that failed after its command was sent, before its final reply was read: the data connection is
// already closed, which tells the server to give up, and what it owes is read.
void _qvFtp2::settleFailedTransfer(DataChannel& channel, FtpCall call) {
  if (channel.finalRead || !m_control) return;
  const LogContextExitor context{call.log, "readRepliesAfterFailedDataConn"};
  (void)readOwedReplies(channel, 0, true, call);
}

bool _qvFtp2::download(std::string_view remotePath, _qvOutput& output, FtpCall call) {
  const LogContextExitor context{call.log, "downloadToOutput2", !call.quiet || call.log.isVerbose()};
  addressInUse = false;
  const int64_t sizeFromServer = std::exchange(knownRemoteSize, -1);
  if (!ensureConnected(call.log)) return false;
  partialTransfer = false;
  lastTransferStatus = 0;
  lastTransferReply.clear();
  if (!ensureCorrectMode(call)) return false;
  std::optional<int64_t> restartAt;
  bool resumed = false;
  if (restartNext) {
    restartNext = false;
    if (const std::optional<uint64_t> at = output.getPosition(); at && *at > 0) restartAt = *at;
    resumed = restartAt.has_value();
  } else if (nextDownloadStart >= 0) {
    restartAt = nextDownloadStart;
    nextDownloadStart = -1;
  }
  // A name of blanks is a name: only an empty one names nothing.
  if (remotePath.empty()) return call.log.fail("Filename name is empty or NULL");
  // A server sends nothing for a REST beyond the end of the file, and calls that done: what the output holds
  // is not a part of that file. In ASCII mode the two sizes need not agree.
  if (resumed && m_binaryWanted) {
    const std::optional<int64_t> remoteSize =
        sizeFromServer >= 0 ? std::optional{sizeFromServer} : sizeOf(remotePath, call);
    if (remoteSize && !copyFitsSource(ResumeTarget::Local, static_cast<uint64_t>(*restartAt),
                                      static_cast<uint64_t>(*remoteSize), call.log))
      return false;
  }

  DataChannel channel;
  if (!startTransfer("RETR", remotePath, restartAt, 2, channel, call)) return false;

  LiveCount counted{bytesReceived, downloadRate};
  call.sp.initFlags();
  // The data is always read to its end. What the server said of the size, in its 150 reply or else in its
  // answer to SIZE, serves progress, and in binary mode fewer bytes than that fail the download.
  int64_t expected = -1;  // -1 when the server said nothing that counts
  if (const std::optional<int64_t> announced = announcedSize(channel.reply); announced && !modeZ) {
    const int64_t total = restartAt && !containsSubstringNoCase(greeting, " ProFTPD ")
                              ? std::max<int64_t>(*announced - *restartAt, 0)
                              : *announced;
    expected = total;
    if (call.sp.progressMonitor && total > 0) call.sp.progressMonitor->progressReset(total);
  } else {
    if (!restartAt && !modeZ) expected = sizeFromServer;
    if (call.sp.progressMonitor && progressMonSize > 0)
      call.sp.progressMonitor->progressReset(progressMonSize);
  }
  if (!m_binaryWanted || listing.format == static_cast<int>(FtpListingFormat::OpenVms) ||
      sizeIsUnreliable(channel.reply, greeting, systText))
    expected = -1;
  // MODE Z inflates, and ASCII mode may convert line ends, on the way to the caller's output.
  std::optional<OutputPipeCrlf> crlf;
  if (!m_binaryWanted && crlfMode != 0) crlf.emplace(output, crlfMode);
  _qvOutput& plainTarget = crlf ? static_cast<_qvOutput&>(*crlf) : output;
  std::optional<InflatingOutput> inflating;
  if (modeZ) inflating.emplace(plainTarget);
  _qvOutput& target = inflating ? static_cast<_qvOutput&>(*inflating) : plainTarget;
  if (const int throttle = call.settings.get_BandwidthThrottleDown(); throttle > 0)
    channel.connection->setBandwidthThrottleDown(throttle);
  KeepAlive keepAlive{*this, call};
  target.setObserver([&](ByteView) { keepAlive.tick(); });
  // Counted as the bytes arrive, before they count as progress.
  channel.connection->setReceiveObserver([&](ByteView bytes) { counted.add(bytes.size()); });
  const bool received =
      channel.connection->receiveUntilClosedToOutput(target, 0, readTimeoutMs, call.sp, call.log) &&
      (!inflating || inflating->finish(call.log)) && (!crlf || crlf->finish(call.sp, call.log));
  channel.connection->setReceiveObserver({});
  counted.set(static_cast<int64_t>(channel.connection->getBytesReceived()));
  const bool aborted = call.sp.aborted;
  const bool fatal = call.sp.fatalError;
  const bool dataFailed =
      !received || target.writeFailed() || output.writeFailed() || call.sp.timedOut || aborted || fatal;
  if (dataFailed) {
    partialTransfer = true;
    if (output.writeFailed()) call.log.logError("Failed to send received data to output.");
    if (fatal) call.log.logError("Data read fatal error.");
    if (call.sp.timedOut) call.log.logError("Timeout while receiving data to output.");
    if (aborted) call.log.logError("Data read aborted by application");
  }
  channel.connection->sockClose({.maxWaitMs = 100}, nullptr, call.log);
  call.sp.initFlags();
  const bool finalOk = readFinalReply(channel, call, keepAlive.pending(), aborted);
  if (aborted || call.sp.aborted)
    return call.log.fail("Returning false because application aborted the download.");
  if (!finalOk) {
    call.log.logError("Reply status code indicates an error.");
    return false;
  }
  if (fatal) return call.log.fail("Returning false because of fatal error on data socket.");
  if (dataFailed) return call.log.fail("The data connection failed, so the download is incomplete.");
  if (bytesReceived < expected) {
    partialTransfer = true;
    call.log.logDataLong("downloadedByteCount", bytesReceived);
    call.log.logDataLong("expectedByteCount", expected);
    return call.log.fail("Downloaded byte count less than expected byte count.");
  }
  return true;
}

bool _qvFtp2::downloadToOutput(std::string_view remotePath, _qvOutput& output, FtpCall call) {
  // Nothing reached the output before the refusal, so the second attempt starts as the first did.
  const bool resume = restartNext;
  const int64_t nextStart = nextDownloadStart;
  const int64_t size = knownRemoteSize;
  const bool ok = download(remotePath, output, call);
  if (ok || !addressInUse) return ok;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  call.log.logInfo("Retrying one time because problem may be temporary.");
  restartNext = resume;
  nextDownloadStart = nextStart;
  knownRemoteSize = size;
  return download(remotePath, output, call);
}

bool _qvFtp2::downloadToFile(std::string_view remotePath, std::string_view localPath, FtpCall call,
                             std::optional<std::string_view> root) {
  const LogContextExitor context{call.log, "downloadToFile", !call.quiet || call.log.isVerbose()};
  // What SIZE said is for this download alone, whether it starts or not.
  const int64_t size = std::exchange(knownRemoteSize, -1);
  if (!ensureConnected(call.log)) return false;
  call.log.logData("localFilePath", localPath);
  const bool exists = FileSys::fileExists(localPath);
  if (!exists) restartNext = false;
  // A name from the server appends to no file that a link there names: the download starts anew, in place
  // of the link.
  platform::FileStatus status;
  if (root && restartNext && !platform::fileStatus(localPath, platform::Links::Keep, status) &&
      status.kind == platform::FileKind::Symlink) {
    call.log.logInfo("A symbolic link stands at the file's name: the download starts anew in its place.");
    restartNext = false;
  }
  if (exists)
    call.log.logInfo(restartNext ? "Resuming transfer to local file" : "Replacing existing local file");
  if (restartNext) call.log.logInfo("Opening local file for append...");
  OutputFile file;
  // A resumed download appends to what is there; a fresh one goes to a neighbour that takes the file's place
  // only once the whole file has arrived, so the local file is left alone until the server has answered.
  const bool opened = restartNext ? (root ? FileSys::appendOutsideName(*root, localPath, file, call.log)
                                          : file.openForAppend(localPath, call.log))
                      : root      ? FileSys::createOutsideName(*root, localPath, file, call.log)
                                  : file.create(localPath, call.log);
  if (!opened) return false;
  // A server whose data port is still busy answers 425: the download is tried again, each time from what the
  // local file holds by then.
  const bool resume = restartNext;
  bool ok = false;
  for (int attempt = 0; attempt < 6; ++attempt) {
    restartNext = resume;
    knownRemoteSize = size;
    ok = download(remotePath, file, call);
    if (ok || !addressInUse) break;
    if (!resume && !file.resetOutput(call.log)) break;
    call.log.logInfo("Retrying because problem may be temporary.");
    bool aborted = false;
    for (int wait = 0; wait < 100 && !aborted; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      aborted = call.sp.abortCheck(call.log);
    }
    if (aborted) break;
  }
  restartNext = false;
  if (!ok) {
    if (file.isInPlace()) {
      (void)file.commit(call.log);
    } else {
      file.abandon();
    }
    return false;
  }
  if (!file.commit(call.log)) return false;
  if (!hasMdtm && !call.quiet) {
    call.log.logInfo("MDTM is not supported by this FTP server.");
    call.log.logInfo("Cannot maintain the last-modified date/time automatically.");
  }
  if (hasMdtm && !containsSubstringNoCase(call.log.getOptions(), "NoPreserveFileTime") &&
      !containsSubstringNoCase(call.log.getOptions(), "NO_SET_LOCAL_FILE_TIME")) {
    if (const std::optional<QuorvanSysTime> when = mdtm(remotePath, call)) {
      const int64_t seconds = when->toUnixTime64();
      if (!(root ? FileSys::setOutsideFileTimes(*root, localPath, {seconds}, {seconds}, call.log)
                 : FileSys::setFileTimes(localPath, {seconds}, {seconds}, call.log)))
        call.log.logError("Unable to set file date/time");
    }
  }
  return true;
}

bool _qvFtp2::upload(bool append, std::string_view remotePath, _qvDataSource& source,
                     std::optional<uint64_t> sourceSize, FtpCall call, int64_t sentBefore) {
  const LogContextExitor context{call.log, "uploadFromDataSource", !call.quiet || call.log.isVerbose()};
  if (!ensureConnected(call.log)) return false;
  if (remotePath.empty()) return call.log.fail("Filename name is empty or NULL");
  // A failure before the server answers this upload is not the reply of the one before.
  lastTransferStatus = 0;
  lastTransferReply.clear();
  if (!ensureCorrectMode(call)) return false;

  // XCRC checks what the server holds against the whole source; an append adds to what was there.
  const bool checkCrc = autoXcrc && hasXcrc && !append;
  ZipCRC crc;
  uint64_t crcBytes = 0;
  if (checkCrc) {
    if (!call.quiet) call.log.logInfo("XCRC enabled for this upload.");
    crc.beginStream();
    source.setObserver([&](ByteView bytes) {
      crc.moreData(bytes);
      crcBytes += bytes.size();
    });
  }
  bool useAppend = append;
  if (restartNext) {
    restartNext = false;
    // Resume after what the server has; without a size start again from the first byte with STOR.
    const std::optional<int64_t> remoteSize = sizeOf(remotePath, call);
    if (remoteSize && *remoteSize > 0) {
      if (sourceSize &&
          !copyFitsSource(ResumeTarget::Remote, static_cast<uint64_t>(*remoteSize), *sourceSize, call.log))
        return false;
      if (sourceSize && static_cast<uint64_t>(*remoteSize) == *sourceSize)
        return call.log.fail("Already at end-of-file");
      // With XCRC the part that the server has is read too, so that the CRC covers the whole source.
      OutputNull skipped;
      const bool passed =
          checkCrc ? source.copyNToOutput(skipped, static_cast<uint64_t>(*remoteSize), call.sp, call.log)
                   : source.discardBytes(static_cast<uint64_t>(*remoteSize), call.sp, call.log);
      if (!passed) {
        return call.log.fail("Failed to discard 1st N bytes.", "discardSize", *remoteSize);
      }
      if (source.endOfStream()) return call.log.fail("Already at end-of-file");
      useAppend = true;
    } else {
      call.log.logInfo("Unable to get remote file size.  Setting resume position to 0.");
    }
  }
  if (allocateSize != 0) {
    int status = 0;
    std::string reply;
    const bool ok = simpleCommand("ALLO", std::to_string(allocateSize), 200, 299, status, reply, call);
    allocateSize = 0;
    if (!ok) return call.log.fail("ALLO command failed");
  }

  DataChannel channel;
  if (!startTransfer(useAppend ? "APPE" : "STOR", remotePath, std::nullopt, 1, channel, call)) {
    return false;
  }
  if (channel.finalRead) {
    // A final reply before any data is a success only when there was nothing to send.
    channel.connection->sockCloseNoLogging();
    return channel.status >= 200 && channel.status <= 299 && sourceSize == uint64_t{0};
  }
  LiveCount counted{bytesSent, uploadRate, sentBefore};
  call.sp.initFlags();
  // The data connection counts what it sends; a source that counted its bytes as well would count them twice.
  source.setProgressMode(false);
  if (const int throttle = call.settings.get_BandwidthThrottleUp(); throttle > 0)
    channel.connection->setBandwidthThrottleUp(throttle);
  KeepAlive keepAlive{*this, call};
  bool sent = false;
  if (modeZ) {
    // MODE Z (RFC 1950 framing, level 6) deflates the source on the way.
    if (!call.quiet) call.log.logInfo("Sending compressed...");
    FramedDeflater deflater{Framing::Zlib, 6};
    DataBuffer packed;
    sent = source.forEachChunk(
        [&](ByteView chunk) {
          packed.clear();
          deflater.write(chunk, packed);
          counted.add(chunk.size());
          keepAlive.tick();
          return packed.empty() || channel.connection->sendBytes(packed, idleTimeoutMs, call.sp, call.log);
        },
        call.sp, call.log);
    if (sent) {
      packed.clear();
      deflater.finish(packed);
      sent = channel.connection->sendBytes(packed, idleTimeoutMs, call.sp, call.log);
    }
  } else {
    if (!call.quiet) call.log.logInfo("Sending uncompressed...");
    sent = channel.connection->sendOnSocketFromSource(
        source,
        [&](ByteView chunk) {
          counted.add(chunk.size());
          keepAlive.tick();
          return true;
        },
        idleTimeoutMs, call.sp, call.log);
  }
  source.setObserver({});
  bool aborted = call.sp.aborted;
  if (aborted) call.log.logError("The FTP upload was aborted in an event callback.");
  if (!sent) {
    if (call.sp.socketErrorKind == SocketErrorKind::Reset) call.log.logError("Peer reset connection.");
    call.log.logError("Failed to upload data.");
    logSession("Failed to send data, closing data connection.\r\n");
  }
  // TLS ends with close_notify, and the server's own close is awaited before its reply is read.
  const uint32_t closingWait =
      !aborted || (idleTimeoutMs >= 1 && idleTimeoutMs <= 3000) ? idleTimeoutMs : 3000;
  call.sp.initFlags();
  channel.connection->sockClose({.maxWaitMs = closingWait}, nullptr, call.log);
  call.sp.initFlags();
  if (!call.quiet || call.log.isVerbose()) call.log.logInfo("Reading final response...");
  // A server that never answers the upload leaves the control connection out of step: it is dropped.
  const bool finalOk = readFinalReply(channel, call, keepAlive.pending(), aborted);
  aborted = aborted || call.sp.aborted;
  if (!sent) return false;
  if (!finalOk) return call.log.fail("The server's final reply indicates an error.");
  // After an abort nothing more is asked: the data went whole, and the server's reply says so.
  if (!checkCrc || aborted) return true;
  if (sourceSize && crcBytes != *sourceSize) {
    call.log.logInfo("The CRC of only a part of the source is known, so XCRC is not asked.");
    return true;
  }
  const uint32_t localCrc = crc.endStream();
  call.log.logDataHex32("localFileCrc", localCrc);
  std::string path{remotePath};
  if (path.find_first_of(" ,") != std::string::npos) path = "\"" + path + "\"";
  int status = 0;
  std::string reply;
  if (!simpleCommand("XCRC", path, 200, 299, status, reply, call)) return call.log.fail("XCRC failed");
  const size_t blank = reply.find(' ');
  const std::string_view value =
      blank == std::string::npos ? std::string_view{} : trimmed(std::string_view{reply}.substr(blank));
  uint32_t remoteCrc = 0;
  const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), remoteCrc, 16);
  if (ec != std::errc{} || remoteCrc != localCrc) return call.log.fail("Local and remote CRCs do not match.");
  return true;
}

bool _qvFtp2::fetchListing(std::string_view patternIn, bool& allowMlsd, bool rawOnly, std::string& text,
                           FtpCall call) {
  const LogContextExitor context{call.log, "fetchDirListing", !call.quiet || call.log.isVerbose()};
  text.clear();
  unfinishedListing.clear();
  if (!ensureConnected(call.log)) return false;
  const bool literal = std::exchange(listLiteral, false);
  const bool hidden = std::exchange(listHidden, false);
  hiddenNamesShown = false;
  // Whether the names that begin with a dot are asked for: by the caller, or since the name part of a pattern
  // matched here begins with one.
  bool listsHidden = hidden;
  // A folder listed by its name keeps that name as it stands, blanks and "**" included.
  // A line break in the caller's pattern fails the call, whether or not the pattern itself is sent.
  if (holdsLineBreak(patternIn))
    return call.log.fail("The pattern holds a CR, LF or NUL byte, so it is not listed.");
  std::string pattern{patternIn};
  if (!literal) {
    for (size_t at; (at = pattern.find("**")) != std::string::npos;) pattern.erase(at, 1);
    pattern = trimmed(pattern, blankChars);
  }
  const std::string asked = pattern;
  // pure-ftpd splits LIST's argument at blanks ("sub x/*" lists "sub" and "x/*"), so a pattern that holds one
  // has its folder listed and its names matched here, from within that folder where its name holds the blank.
  const bool local = std::exchange(matchLocally, false) || bsd44 ||
                     (!rawOnly && pattern.find_first_of(" \t") != std::string::npos);
  bool mlsd = allowMlsd && hasMlsd && !rawOnly;
  if (literal) {
    // One folder by its name: MLSD, where there is one, reads no pattern in it.
  } else if (pattern == "*") {
    if (containsSubstring(greeting, "tnftpd") || containsSubstring(systText, "tnftpd")) pattern = ".";
  } else if (!ftpHasWildcard(pattern) && !pattern.empty()) {
    mlsd = false;
  }
  const bool wholeFolder = literal || pattern.empty() || pattern == "*" || pattern == "*.*" || pattern == ".";
  // Where the server does not apply the pattern (it drops it, MLSD takes none, or it refuses the listing of
  // one), the pattern's folder is listed and its names are matched here: `matchHere` is the name part.
  std::string argument;
  std::string matchHere;
  const size_t slash = pattern.rfind('/');
  const auto listFolderOfPattern = [&]() -> bool {
    if (slash == std::string::npos) {
      argument.clear();
      matchHere = pattern;
    } else {
      argument = slash == 0 ? "/" : pattern.substr(0, slash);
      matchHere = pattern.substr(slash + 1);
    }
    if (ftpHasWildcard(argument))
      return call.log.fail("A wildcard in the folder of the pattern cannot be matched here.");
    // "*" is still matched here, since it leaves the hidden names; "*.*" names the whole folder.
    if (matchHere == "*.*") matchHere.clear();
    return true;
  };
  // Whether `argument` names a folder to list, rather than a pattern for the server.
  bool folderArgument = false;
  if (literal) {
    argument = pattern;
    folderArgument = true;
  } else if (!wholeFolder) {
    if (local) {
      if (!rawOnly && ftpHasWildcard(pattern.substr(0, slash == std::string::npos ? 0 : slash)))
        return fetchWildFolders(pattern, allowMlsd, call);
      if (!listFolderOfPattern()) return false;
      folderArgument = true;
      listsHidden = hidden || ftpLevelNamesHidden(matchHere);
    } else {
      argument = pattern;
      if (ftpHasWildcard(pattern) && mlsd) {
        call.log.logInfo("MLSD is only used for full directory listings.  Using LIST instead...");
        mlsd = false;
      }
    }
  } else if (pattern == ".") {
    argument = pattern;
  }
  std::string command = mlsd ? "MLSD" : preferNlst ? "NLST" : "LIST";
  // LIST and NLST may read their argument as a pattern (pure-ftpd and proftpd glob it, so that a folder named
  // "*" lists every folder's contents, and pure-ftpd lists "sub/.." as a folder that is not the caller's), so
  // a folder whose name holds a wildcard, an escape or a ".." level is listed from within it: CWD into it, a
  // listing with no argument, and CWD back. MLSD reads no pattern.
  const bool fromWithin =
      folderArgument && command != "MLSD" && !argument.empty() && listedFromWithin(argument);
  bool refusedPattern = false;
  bool listInstead = false;
  // Whether this attempt sends "-a" before the argument, and whether the server refused it.
  bool dashA = false;
  bool dashARefusal = false;
  bool dashATransient = false;
  // Whether the last "LIST -a" answer showed the hidden names, and its text.
  bool hiddenListed = false;
  std::string dashAText;

  const auto attempt = [&](const std::string& cmd, bool& retry) -> bool {
    retry = false;
    dirCacheFresh = false;
    listing.clear();
    unfinishedListing.clear();
    if (!m_serverBinary && !setTransferMode(true, false, call)) return false;
    DataChannel channel;
    // A folder, or a pattern's folder part, that begins with "-" would be read as an option of LIST or NLST
    // (pure-ftpd lists "-d" as the current folder), so it goes as "./-d". A bare pattern is the caller's own.
    const bool optionLike = argument.starts_with('-') &&
                            (folderArgument || refusedPattern || argument.find('/') != std::string::npos);
    const std::string sent = dashA        ? hiddenNamesListArgument(argument)
                             : optionLike ? "./" + argument
                                          : argument;
    if (!startTransfer(cmd, sent, std::nullopt, 3, channel, call)) {
      // A refusal of the option (5xx), or a folder the server does not find, is answered by the listing
      // without it. Any other 4xx is a transient failure of this listing, never a refusal of the option: it
      // is tried once more, and then fails the listing.
      if (dashA && channel.status >= 400 && channel.status < 600) {
        if (channel.status >= 500 || containsSubstringNoCase(channel.reply, "No such file") ||
            containsSubstringNoCase(channel.reply, "No files found")) {
          dashARefusal = true;
        } else {
          dashATransient = true;
          call.log.logError(
              "The server failed \"LIST -a\" for now, so the listing does not stand for every name.");
        }
        return false;
      }
      // A 550 to the listing of a pattern or a name tells nothing of which files it names (pyftpdlib
      // refuses every pattern; pure-ftpd answers "Can't check for file existence" to NLST of one), so the
      // folder is listed instead and the names matched here. A raw listing cannot be matched, so it fails.
      if (channel.status == 550 && !argument.empty() && matchHere.empty() && argument == pattern &&
          !wholeFolder) {
        const bool wildFolder = ftpHasWildcard(argument.substr(0, slash == std::string::npos ? 0 : slash));
        // A server that expands the folder part by LIST (pure-ftpd) is asked by LIST, as the other members
        // ask it, so that NLST names the files they name.
        if (wildFolder && !rawOnly && cmd == "NLST") {
          call.log.logInfo("The server refused NLST of the pattern: listing it by LIST instead.");
          retry = true;
          listInstead = true;
          return false;
        }
        if (wildFolder && !rawOnly) {
          call.log.logInfo("The server refused the listing of the pattern: matching its folders here.");
          return fetchWildFolders(pattern, allowMlsd, call);
        }
        if (rawOnly)
          return call.log.fail(
              "The server refused the listing of the pattern, so no file is known to match it.");
        call.log.logInfo("The server refused the listing of the pattern: listing its folder instead.");
        if (!listFolderOfPattern()) return false;
        retry = true;
        refusedPattern = true;
        return false;
      }
      // proftpd answers an NLST that matches nothing "450 No files found", or of a name it lacks "450 ...: No
      // such file or directory", and pyftpdlib MLSD of a folder it lacks "501 No such directory": no file
      // matches, as another server's empty listing says.
      // A folder named to the listing that the server refuses is not known to be empty: the listing fails,
      // unless the refusal says the folder holds no file (proftpd's NLST of an empty folder).
      const bool noFiles = channel.status == 450 && containsSubstringNoCase(channel.reply, "No files found");
      if (folderArgument && !noFiles && channel.status >= 400 && channel.status < 600) {
        call.log.logData("folder", argument);
        return call.log.fail("The server refused the listing of the folder, so its names are not known.");
      }
      if (channel.status == 550 || noFiles ||
          (channel.status == 450 && containsSubstringNoCase(channel.reply, "No such file")) ||
          (channel.status == 501 && cmd == "MLSD" && containsSubstringNoCase(channel.reply, "No such"))) {
        dirCacheFresh = !rawOnly;
        return true;
      }
      retry = cmd == "MLSD" && channel.status == 500;
      return false;
    }
    DataBuffer bytes;
    OutputDataBuffer out{bytes};
    call.sp.initFlags();
    // One byte more than a listing may hold tells a listing that passes the bound from one that ends there.
    const bool read = channel.connection->receiveUntilClosedToOutput(out, FtpListing::mostBytes + 1,
                                                                     readTimeoutMs, call.sp, call.log);
    const bool tooLong = bytes.size() > FtpListing::mostBytes;
    const bool dataFailed = !read || tooLong || call.sp.timedOut || call.sp.aborted || call.sp.fatalError;
    if (call.sp.aborted) call.log.logError("LIST aborted by application.");
    if (call.sp.fatalError) call.log.logInfo("LIST read fatal error");
    if (call.sp.timedOut) call.log.logInfo("LIST read timeout");
    channel.connection->sockClose({.maxWaitMs = 100}, nullptr, call.log);
    const bool aborted = call.sp.aborted;
    call.sp.initFlags();
    // A listing cut short has ended as an aborted one has: its reply is owed within the closing wait.
    const bool replyOk = readFinalReply(channel, call, 0, aborted || tooLong);
    if (tooLong) return call.log.fail("The directory listing did not end: it passed 64 MiB.");
    if (!channel.finalRead) return call.log.fail("Failed to read control channel final reply.");
    if (call.sp.aborted) return call.log.fail("LIST aborted by application.");
    const bool finalOk = replyOk ||
                         (channel.status == 450 && containsSubstring(channel.reply, "No such file")) ||
                         (channel.status == 550 && (containsSubstringNoCase(channel.reply, "not exist") ||
                                                    containsSubstringNoCase(channel.reply, "cannot find")));
    // A "LIST -a" whose transfer failed (a 4xx after its "150", or a data connection cut short) failed for
    // now, as one answered 4xx at once: it is asked once more (see listOnce).
    if (dashA && !aborted &&
        ((!finalOk && channel.status >= 400 && channel.status < 500) || (finalOk && dataFailed))) {
      dashATransient = true;
      call.log.logError(
          "The server failed \"LIST -a\" for now, so the listing does not stand for every name.");
    }
    if (!finalOk) {
      // The names that came before the failure are kept apart, never taken for the listing: a caller may
      // still learn from them that a name exists.
      if (!modeZ && !bytes.empty()) {
        for (uint8_t& b : bytes)
          if (b == 0) b = ' ';
        if (is7bit(bytes.text())) {
          unfinishedListing = bytes.text();
        } else if (auto decoded = ftpTextIn(bytes, dirListingCharset, "DirListingCharset", call.log)) {
          unfinishedListing = std::move(*decoded);
        }
      }
      return call.log.fail("Final reply indicates an error.");
    }
    if (dataFailed)
      return call.log.fail("The listing's data connection failed, so the listing is incomplete.");
    if (modeZ) {
      if (!call.quiet) {
        call.log.logInfo("Received a MODE Z compressed directory listing.");
        call.log.logDataLong("CompressedSize", static_cast<int64_t>(bytes.size()));
      }
      logSession("Received a MODE Z compressed directory listing.\r\n");
      std::optional<DataBuffer> inflated =
          inflateBytes(bytes, Framing::Zlib, FtpListing::mostBytes, call.log);
      if (!inflated) return call.log.fail("Decompress directory listing failed.");
      bytes = std::move(*inflated);
    }
    for (uint8_t& b : bytes)
      if (b == 0) b = ' ';
    if (is7bit(bytes.text())) {
      text = bytes.text();
    } else if (auto decoded = ftpTextIn(bytes, dirListingCharset, "DirListingCharset", call.log)) {
      text = std::move(*decoded);
    } else {
      return call.log.fail("The directory listing is not all text in its charset, so it is not read.");
    }
    bytes.clearWithDeallocate();
    if (dashA) hiddenListed = listsHiddenNames(text, sent, call.log);
    logSession(text.size() < 512'000 ? text : "RAW DIRECTORY LISTING TOO LARGE FOR THE SESSION LOG...\r\n");
    // Each entry takes a line, so a count of lines bounds the entries before any is made.
    const size_t lines = static_cast<size_t>(std::ranges::count(text, '\n'));
    if (lines > FtpListing::mostEntries) {
      call.log.logDataLong("lines", static_cast<int64_t>(lines));
      return call.log.fail("The directory listing did not end: it passed 500,000 entries.");
    }
    if (!rawOnly) {
      listing.reserve(lines);
      if (cmd == "MLSD" && !containsSubstring(text, "IC Control#")) {
        parseMlsdListing(text, listing, call.log);
      } else if (cmd == "NLST") {
        parseNlstListing(text, listing, call.log);
      } else {
        FtpListContext ctx;
        ctx.pattern = asked;
        parseListListing(text, ctx, listing, call.quiet, call.log);
        if (listing.count() > 0) listedFormat = listing.format;
      }
      // Names under an argument sent as "./-d" come as "./-d/a.txt": they are the caller's "-d/a.txt".
      if (optionLike)
        for (int i = 0; i < listing.count(); ++i)
          if (FtpEntry* entry = listing.at(i); entry->name.starts_with("./-")) entry->name.erase(0, 2);
      if (!matchHere.empty())
        keepMatching(listing, argument, matchHere);
      else if (!literal)
        leaveDotFolders(listing, asked);
      // A name refused and then found as a folder was an empty or unreadable folder, as a 550 says.
      if (refusedPattern && !ftpHasWildcard(matchHere) && listing.count() == 1 && listing.at(0)->isDirectory)
        listing.clear();
      dirCacheFresh = true;
    }
    return true;
  };
  // LIST leaves out the names that begin with a dot at vsftpd, proftpd and pure-ftpd, which list them for
  // "LIST -a" followed by the folder, with "." and ".." ("ls -a") or without them ("ls -A"). The answer is
  // taken for the folder's every name where it lists "." or a hidden name; one that shows neither may come
  // from a server that ignores the option (proftpd's "ListOptions strict") or reads it as part of a name
  // (pyftpdlib takes "-a ./sub" for one name), so the folder is listed again by LIST alone. A server that
  // refused the option, or whose LIST then lists otherwise, is not asked with it again in the session; one
  // whose two answers agree may have had no hidden name to show, and is asked again at the next folder.
  // A server that reads "-a ." or "-a ./sub" as one name (pyftpdlib) lists an entry of its current folder
  // whose name begins with "-a", and only such an entry: every argument that the option's writer forms begins
  // with "-a ." or "-a /", and opens the entry named by the argument's first level ("-a ." for "-a ./sub",
  // "-a " for "-a /top/sub"). Such a name begins with no dot, so the current folder's plain listing shows it.
  // An answer that shows hidden names stands for the folder's every name where that listing holds no such
  // name, or where the answer begins with the folder "." and the server's plain listings do not, as no
  // folder listed the plain way does (only a first entry proves it: a later line may be the second line of a
  // name that holds a line break, and a link may read as "."). Otherwise the argument is listed again as the
  // name it would be read as ("./-a ."): a server that read it so gives the same answer, whatever the names
  // in that folder; one that took the option lists another folder, or nothing.
  const auto optionTaken = [&](const std::string& cmd, bool& retry) -> std::optional<bool> {
    const std::string sent = hiddenNamesListArgument(argument);
    const std::string_view readAsName = trimmedRight(std::string_view{sent}.substr(0, sent.find('/')), " ");
    const bool dotListed = beginsWithOwnFolder(text, call.log);
    if (dotListed && plainListOmitsDot) return true;
    FtpListing shown = std::move(listing);
    std::string shownText = std::move(text);
    const std::string savedArgument = argument;
    const std::string savedMatch = std::exchange(matchHere, std::string{});
    const bool savedRefused = std::exchange(refusedPattern, false);
    const bool savedFolder = std::exchange(folderArgument, false);
    // The plain listing of `plain` ("" for the current folder) into `text`.
    const auto listPlain = [&](const std::string& plain) -> bool {
      argument = plain;
      dashA = false;
      text.clear();
      const bool ok = attempt(cmd, retry);
      argument = savedArgument;
      dashA = true;
      return ok;
    };
    const auto restore = [&]() {
      matchHere = savedMatch;
      refusedPattern = savedRefused;
      folderArgument = savedFolder;
      listing = std::move(shown);
      text = std::move(shownText);
    };
    if (!listPlain("")) return restore(), std::nullopt;
    FtpListing names;
    parseListListing(text, FtpListContext{}, names, true, call.log);
    bool optionName = false, plainDot = false;
    for (const FtpEntry& entry : names.entries()) {
      optionName = optionName || trimmedRight(std::string_view{entry.name}, " ") == readAsName;
      plainDot = plainDot || entry.name == ".";
    }
    if (!plainDot) plainListOmitsDot = true;
    if (!optionName || (dotListed && !plainDot)) return restore(), true;
    if (!listPlain("./" + sent)) return restore(), std::nullopt;
    const bool readAsNamed = text == shownText;
    restore();
    if (!readAsNamed) return true;
    call.log.logInfo("The server read \"LIST -a\" as a name of the current folder: listing by LIST alone.");
    return false;
  };
  const auto listOnce = [&](const std::string& cmd, bool& retry) -> bool {
    dashA = listsHidden && cmd == "LIST" && (folderArgument || argument.empty()) && !dashARefused;
    if (!dashA) return attempt(cmd, retry);
    dashARefusal = false;
    dashATransient = false;
    hiddenListed = false;
    text.clear();
    bool ok = attempt(cmd, retry);
    if (!ok && dashATransient) {
      dashATransient = false;
      text.clear();
      ok = attempt(cmd, retry);
      if (!ok && dashATransient)
        return call.log.fail("\"LIST -a\" failed twice, so the folder's every name is not known.");
    }
    if (ok && hiddenListed) {
      const std::optional<bool> taken = optionTaken(cmd, retry);
      if (!taken) return false;
      if (*taken) {
        hiddenNamesShown = true;
        return true;
      }
      // The folder goes by LIST alone, and the option stays for folders that hold no such name.
      dashA = false;
      text.clear();
      return attempt(cmd, retry);
    }
    if (!ok && !dashARefusal) return false;
    dashAText = ok ? std::move(text) : std::string{};
    dashA = false;
    text.clear();
    if (!attempt(cmd, retry)) return false;
    if (!text.empty() && (dashARefusal || text != dashAText)) {
      call.log.logInfo("The server does not list hidden names for \"LIST -a\": listing by LIST alone.");
      dashARefused = true;
    }
    return true;
  };
  const auto attempts = [&]() -> bool {
    bool retry = false;
    if (listOnce(command, retry)) return true;
    if (!retry) return false;
    if (refusedPattern) return listOnce(command, retry);
    if (listInstead) return listOnce("LIST", retry);
    if (!listOnce(preferNlst ? "NLST" : "LIST", retry)) return false;
    allowMlsd = false;
    return true;
  };
  if (!fromWithin) {
    if (!attempts()) return false;
    // An answer that holds nothing for a pattern in a folder is confirmed by entering that folder, unless
    // MLSD listed the folder itself (it refuses one that is not there): vsftpd and proftpd list a folder that
    // does not exist, or a pattern in one, as empty, and proftpd answers NLST of it "No files found". A
    // folder that is not there fails the listing, as its refusal would.
    // A folder that is a file is answered with that file's own line by LIST and NLST (proftpd, pure-ftpd and
    // pyftpdlib list "a.txt/*" as "a.txt"), which a folder holding only a file of its own name also gives:
    // such an answer is confirmed the same way.
    const bool byMlsd = folderArgument && command == "MLSD" && allowMlsd;
    if ((text.empty() || (!byMlsd && slash != std::string::npos && slash > 0 &&
                          mayBeFileItself(text, pattern.substr(0, slash), call.log))) &&
        !literal && !byMlsd && slash != std::string::npos && slash > 0) {
      const std::string folder = pattern.substr(0, slash);
      if (!ftpHasWildcard(folder)) {
        const bool fresh = dirCacheFresh;
        const std::optional<bool> entered = entersFolder(listedNameArgument(folder), call);
        if (!entered) return false;
        if (!*entered) {
          call.log.logData("folder", folder);
          return call.log.fail("The folder of the pattern could not be entered, so its names are not known.");
        }
        dirCacheFresh = fresh;
      }
    }
    return true;
  }
  const std::optional<std::string> here = pwd(call);
  if (!here)
    return call.log.fail("The current folder is not known, so the folder is not listed from within it.");
  call.log.logData("listedFromWithin", argument);
  dirCacheFresh = false;
  listing.clear();
  // A CWD refused part way along a path of several levels may leave the server in one of them. A folder
  // named from the root is not tried again below the current one, which would list another folder.
  if (!pathCommand("CWD", argument, false, call)) {
    if (argument.find('/') != std::string::npos && !changeBackTo(*here, call)) leftAwayFrom(*here, call.log);
    return call.log.fail("The folder could not be entered, so its names are not known.");
  }
  argument.clear();
  const bool ok = attempts();
  // The way back goes whether the listing worked or not, and no abort cuts it short.
  Unabortable back;
  if (!changeBackTo(*here, FtpCall{call.settings, back, call.log, call.quiet})) {
    leftAwayFrom(*here, call.log);
    return call.log.fail("Could not change back to the folder the listing began in.");
  }
  return ok;
}

bool mayBeFileItself(std::string_view text, std::string_view folder, LogBase& log) {
  FtpListing names;
  parseListListing(text, FtpListContext{}, names, true, log);
  if (names.count() == 0) parseNlstListing(text, names, log);
  if (names.count() != 1 || names.at(0)->isDirectory) return false;
  const std::string_view name = names.at(0)->name;
  const std::string_view lastLevel = folder.substr(folder.rfind('/') + 1);
  return name == folder || name == lastLevel || name.substr(name.rfind('/') + 1) == lastLevel;
}

bool listsHiddenNames(std::string_view text, std::string_view argument, LogBase& log) {
  // Read as the listing parsers read the names, with no pattern, so that "." stays: a raw line that ends in
  // " ." may be a file named "x .".
  FtpListing names;
  parseListListing(text, FtpListContext{}, names, true, log);
  const std::string_view lastLevel = argument.substr(argument.rfind('/') + 1);
  if (names.count() == 1 && !names.at(0)->isDirectory &&
      (names.at(0)->name == argument || names.at(0)->name == lastLevel))
    return false;
  for (const FtpEntry& entry : names.entries())
    if (entry.name == "." || (entry.name.starts_with('.') && entry.name != "..")) return true;
  return false;
}

ListShownFolders namesListShows(const FtpListing& list) {
  ListShownFolders shown;
  for (const FtpEntry& entry : list.entries()) {
    if (entry.permType != "unix") continue;
    const std::string name = entry.name.substr(entry.name.rfind('/') + 1);
    if (entry.isDirectory && !entry.isSymbolicLink) {
      shown.folders.insert(name);
      continue;
    }
    shown.noFolder.insert(name);
    // The name of a link's line is read up to its first " -> ", but a name may hold one itself (pyftpdlib
    // lists a link "l -> x" to ../keep as "l -> x -> ../keep"): the link is shown under each reading.
    FtpEntry own = entry;
    own.name = name;
    for (std::string& reading : longerLinkNames(own)) shown.noFolder.insert(std::move(reading));
  }
  return shown;
}

std::vector<std::string> longerLinkNames(const FtpEntry& entry) {
  std::vector<std::string> readings;
  if (!entry.isSymbolicLink || entry.linkTarget.empty()) return readings;
  const std::string line = entry.name + " -> " + entry.linkTarget;
  for (size_t arrow = entry.name.size(); (arrow = line.find(" -> ", arrow + 1)) != std::string::npos;)
    readings.push_back(line.substr(0, arrow));
  readings.push_back(line);
  return readings;
}

std::optional<bool> entersMlsdFolder(const ListShownFolders& shown, const std::string& name,
                                     std::string_view path, LogBase& log) {
  // A folder's own line is read whole, so it comes first: a link's line may read, cut at one of its " -> ",
  // as the name of a folder beside it ("docs -> old" beside "docs").
  if (shown.folders.contains(name)) return true;
  if (shown.noFolder.contains(name)) {
    log.logInfo(
        "MLSD lists this name as a folder, but LIST shows it as a link or a file: it is not entered.");
    log.logDataQp("name", path);
    return false;
  }
  log.logDataQp("folder", path);
  (void)log.fail(
      "MLSD lists this name as a folder, but LIST shows no line of Unix form for it, so that it cannot be "
      "told "
      "from a link: it is not entered, and the walk fails.");
  return std::nullopt;
}

bool beginsWithOwnFolder(std::string_view text, LogBase& log) {
  // Each line is read alone, so that the first one that makes an entry is known to begin one: the server
  // writes it before any name, whatever line breaks a name holds.
  for (std::string_view rest = text; !rest.empty();) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    FtpListing one;
    parseListListing(line, FtpListContext{}, one, true, log);
    if (one.count() == 0) continue;
    const FtpEntry& entry = *one.at(0);
    return one.count() == 1 && entry.name == "." && entry.isDirectory && !entry.isSymbolicLink &&
           line.find_first_of("\r\n") == std::string_view::npos;
  }
  return false;
}

bool listedFromWithin(std::string_view folder) {
  // pure-ftpd also splits LIST's argument at blanks, so that "LIST ./ x" lists nothing.
  if (folder.find_first_of("*?[]\\ \t") != std::string_view::npos) return true;
  for (std::string_view rest = folder;;) {
    const size_t slash = rest.find('/');
    if (rest.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) return false;
    rest.remove_prefix(slash + 1);
  }
}

bool _qvFtp2::fetchWildFolders(std::string_view pattern, bool& allowMlsd, FtpCall call) {
  const std::string root = pattern.starts_with('/') ? "/" : "";
  std::vector<std::string_view> levels;
  for (std::string_view rest = pattern.substr(root.size()); !rest.empty();) {
    const size_t slash = rest.find('/');
    if (slash != 0) levels.push_back(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  }
  if (levels.empty()) return call.log.fail("The pattern names no file.");
  // The folders are told from the files by LIST or MLSD, whatever the call lists by.
  const bool savedNlst = preferNlst;
  preferNlst = false;
  size_t listings = 0;
  // A level that begins with a dot is matched against the folder's hidden names too.
  bool anyHidden = false, allShown = true;
  // A folder is listed by the name the server gave it, never read again as a pattern, so that a folder named
  // "*" or "[a]" is that folder alone.
  const auto listFolder = [&](const std::string& folder, std::string_view level) -> bool {
    if (call.sp.abortCheck(call.log)) return call.log.fail("LIST aborted by application.");
    if (++listings > mostWildListings) {
      call.log.logDataLong("listings", static_cast<int64_t>(listings - 1));
      return call.log.fail("Matching the pattern's folders passed 10,000 listings.");
    }
    listLiteral = true;
    listHidden = ftpLevelNamesHidden(level);
    std::string text;
    const std::string name = folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
    const bool wanted = listHidden;
    if (!fetchListing(name.empty() ? name : listedNameArgument(name), allowMlsd, false, text, call))
      return false;
    if (wanted) {
      anyHidden = true;
      allShown = allShown && hiddenNamesShown;
    }
    return true;
  };
  const auto run = [&]() -> bool {
    // Each folder ends with '/', but for the current one, which is empty.
    std::vector<std::string> folders{root};
    // The plain levels before the first wildcard are the caller's path and are taken as given; a plain level
    // after one is looked for in each folder found, since a folder that lacks it is no match, not a failure.
    bool pastWildcard = false;
    for (size_t i = 0; i + 1 < levels.size(); ++i) {
      std::vector<std::string> next;
      const bool wild = ftpHasWildcard(levels[i]);
      std::string plain;
      if (!wild)
        for (size_t k = 0; k < levels[i].size(); ++k) {
          if (levels[i][k] == '\\' && k + 1 < levels[i].size()) ++k;
          plain += levels[i][k];
        }
      if (!wild && !pastWildcard) {
        for (const std::string& folder : folders) next.push_back(folder + plain + "/");
      } else {
        pastWildcard = true;
        for (const std::string& folder : folders) {
          if (!listFolder(folder, levels[i])) return false;
          std::vector<std::string> matches;
          for (const FtpEntry& entry : listing.entries()) {
            const std::string_view name = std::string_view{entry.name}.substr(entry.name.rfind('/') + 1);
            if (!entry.isDirectory || entry.isSymbolicLink || name.empty() || name == "." || name == ".." ||
                (wild ? !ftpWildcardMatch(levels[i], name) : name != plain))
              continue;
            matches.emplace_back(name);
          }
          // MLSD may type a link by what it leads to ("type=dir" for a link to ".."): a folder is entered
          // only where LIST, which shows the link itself, lists it as a folder too.
          if (!matches.empty() && allowMlsd && hasMlsd) {
            bool noMlsd = false;
            listLiteral = true;
            listHidden = ftpLevelNamesHidden(levels[i]);
            std::string text;
            const std::string name = folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
            if (!fetchListing(name.empty() ? name : listedNameArgument(name), noMlsd, false, text, call))
              return false;
            const ListShownFolders shown = namesListShows(listing);
            bool unknown = false;
            std::erase_if(matches, [&](const std::string& match) {
              const std::optional<bool> enter = entersMlsdFolder(shown, match, folder + match, call.log);
              unknown = unknown || !enter;
              return !enter.value_or(false);
            });
            if (unknown) return false;
          }
          for (const std::string& match : matches) {
            if (next.size() >= FtpListing::mostEntries)
              return call.log.fail("The listing did not end: it passed 500,000 entries.");
            next.push_back(folder + match + "/");
          }
        }
      }
      folders = std::move(next);
    }
    FtpListing found;
    for (const std::string& folder : folders) {
      if (!listFolder(folder, levels.back())) return false;
      keepMatching(listing, folder, levels.back());
      for (FtpEntry entry : listing.entries()) {
        if (folder.empty() || !entry.name.starts_with(folder))
          entry.name = folder + entry.name.substr(entry.name.rfind('/') + 1);
        if (static_cast<size_t>(found.count()) >= FtpListing::mostEntries)
          return call.log.fail("The listing did not end: it passed 500,000 entries.");
        found.add(std::move(entry));
      }
    }
    listing = std::move(found);
    return true;
  };
  const bool ok = run();
  preferNlst = savedNlst;
  listLiteral = false;
  listHidden = false;
  hiddenNamesShown = ok && anyHidden && allShown;
  dirCacheFresh = ok;
  return ok;
}

bool _qvFtp2::checkDirCache(bool& allowMlsd, FtpCall call) {
  if (dirCacheFresh) return true;
  if (call.log.isVerbose()) call.log.logInfo("FTP directory cache not fresh.  Fetching dir listing...");
  std::string text;
  return fetchListing(listPattern, allowMlsd, false, text, call);
}

bool _qvFtp2::probeIsDirectory(int index, FtpCall call) {
  FtpEntry* entry = listing.at(index);
  if (!entry) return false;
  if (entry->typeKnown()) return entry->isDirectory;
  const std::optional<bool> folder = entersFolder(listedNameArgument(entry->name), call);
  if (!folder) return false;
  if ((entry = listing.at(index))) (*folder ? entry->isDirectory : entry->isFile) = true;
  return *folder;
}

std::optional<bool> _qvFtp2::entersFolder(std::string_view path, FtpCall call) {
  // Back to where PWD says we were, not "..", which ends elsewhere after a link.
  const std::optional<std::string> here = pwd(call);
  if (!here) {
    call.log.logError("The current folder is not known, so the entry is not tried by entering it.");
    return std::nullopt;
  }
  if (!pathCommand("CWD", path, call)) return false;
  dirCacheFresh = false;
  if (!changeBackTo(*here, call)) leftAwayFrom(*here, call.log);
  return true;
}

std::string hiddenNamesListArgument(std::string_view folder) {
  // Bare "LIST -a" is a listing of the file "-a" where there is one (proftpd), and "-a ./" lists nothing at
  // pure-ftpd: the current folder is ".", and any other goes "./"-led unless it is absolute, so that no name
  // can begin with the option's dash and the option is never read as the start of a name.
  if (folder.empty() || folder == ".") return "-a .";
  if (folder.starts_with('/') || folder.starts_with("./")) return "-a " + std::string{folder};
  return "-a ./" + std::string{folder};
}

std::string listedNameArgument(std::string_view name) {
  // A leading "~" reads as a home folder, a leading "-" as an option of LIST, and a leading blank is taken
  // off by servers that trim the argument (proftpd takes blanks alone for none).
  if (name.empty() || name.starts_with('~') || name.starts_with('-') || name.starts_with(' '))
    return "./" + std::string{name};
  return std::string{name};
}

bool _qvFtp2::fetchNlstXml(std::string_view pattern, std::string& xml, FtpCall call) {
  const bool savedNlst = preferNlst;
  preferNlst = true;
  bool noMlsd = false;
  std::string text;
  const bool ok = fetchListing(pattern, noMlsd, false, text, call);
  preferNlst = savedNlst;
  if (!ok) return false;
  xml = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<nlst>\r\n";
  for (const FtpEntry& entry : listing.entries()) {
    const std::string_view name = trimmed(entry.name);
    if (!name.empty()) xml += "<e>" + ftpXmlEscaped(name) + "</e>\r\n";
  }
  xml += "</nlst>\r\n";
  return true;
}

void _qvFtp2::writeXmlListing(std::string& xml, FtpCall call) {
  xml = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<remoteDir>\r\n";
  // The probe of an NLST entry lists again, so walk a copy of the entries.
  const std::vector<FtpEntry> entries = listing.entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    FtpEntry entry = entries[i];
    if (!entry.typeKnown()) {
      FtpListing saved = listing;
      listing = FtpListing{};
      listing.add(entry);
      entry.isDirectory = probeIsDirectory(0, call);
      entry.isFile = !entry.isDirectory;
      listing = std::move(saved);
    }
    const QuorvanSysTime t = QuorvanSysTime::fromUnixTime(entry.lastModified.unixTime).toLocalSysTime();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    char fields[128];
    std::snprintf(fields, sizeof fields, "y=\"%d\" m=\"%d\" d=\"%d\" hh=\"%d\" mm=\"%d\" ss=\"%d\"", t.year,
                  t.month, t.day, t.hour, t.minute, t.second);
    if (entry.isDirectory) {
      if (entry.name == "." || entry.name == "..") continue;
      xml += "  <dir lastModTime=\"" + std::string{stamp} + "\" " + fields + ">" + ftpXmlEscaped(entry.name) +
             "</dir>\r\n";
    } else {
      xml += "  <file>\r\n    <name>" + ftpXmlEscaped(entry.name) + "</name>\r\n    <size>" +
             std::to_string(entry.size) + "</size>\r\n    <lastModTime full=\"" + stamp + "\" " + fields +
             " />\r\n  </file>\r\n";
    }
  }
  xml += "</remoteDir>\r\n";
}

}  // namespace quorvan
