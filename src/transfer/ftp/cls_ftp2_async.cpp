// Transfers that run on a thread of the library's pool while the caller goes on.
#include "core/ascii.h"
#include "files/io/file_source.h"
#include "runtime/tasks/cls_task.h"
#include "runtime/tasks/thread_pool.h"
#include "transfer/ftp/ftp_call.h"

namespace quorvan {
namespace {

constexpr std::string_view busyText = "Asynchronous FTP operation already in progress.";

}  // namespace

// The pool's job for one transfer. Its reference keeps the object alive until the transfer is over, even when
// the application has let go of it; and however the job ends, run or discarded by a pool that shuts down
// first, the object is marked idle again. The pool keeps its accounts by task; this one only stands for the
// job.
class ClsFtp2::AsyncTransfer final : public _qvPoolJob {
public:
  AsyncTransfer(ClsFtp2& ftp, AsyncKind kind) : _qvPoolJob{makeRef<ClsTask>()}, m_ftp{&ftp}, m_kind{kind} {}
  ~AsyncTransfer() override { m_ftp->m_asyncBusy = false; }

  void run() override { m_ftp->runAsync(m_kind); }

private:
  const Ref<ClsFtp2> m_ftp;
  const AsyncKind m_kind;
};

bool ClsFtp2::AsyncGetFileStart(Text remotePath, Text localPath) {
  return startAsync("AsyncGetFileStart", AsyncKind::Get, remotePath, localPath);
}

bool ClsFtp2::AsyncPutFileStart(Text localPath, Text remotePath) {
  return startAsync("AsyncPutFileStart", AsyncKind::Put, remotePath, localPath);
}

bool ClsFtp2::AsyncAppendFileStart(Text localPath, Text remotePath) {
  return startAsync("AsyncAppendFileStart", AsyncKind::Append, remotePath, localPath);
}

// While a transfer runs it holds the lock, so a method is turned away before it would wait for the lock. The
// refusal is logged under the lock when the lock is free; otherwise the transfer holds it, which never writes
// the object's log, and the log guards itself.
bool ClsFtp2::refusedWhileBusy(std::string_view method) {
  if (!m_asyncBusy) return false;
  const bool locked = tryEnterCriticalSection();
  _qvLogger& log = getLog();
  log.enterMethod(method, _qvErrorLog::Preamble::Full);
  log.logError(busyText);
  log.leaveContext();
  if (locked) leaveCriticalSection();
  return true;
}

bool ClsFtp2::startAsync(std::string_view method, AsyncKind kind, Text remotePath, Text localPath) {
  if (refusedWhileBusy(method)) return false;
  MethodFrame call{*this, method};
  LogBase& log = call.log();
  if (m_asyncBusy) return log.fail(busyText);
  // The job takes a reference, which an object on the stack must never be given.
  if (getRefCount() == 0)
    return log.fail("This object must be held by a reference to run a transfer on a thread.");
  if (kind != AsyncKind::Append) {
    log.logData("remoteFilepath", remotePath.view());
    log.logData("localFilepath", localPath.view());
  }
  m_asyncRemotePath = remotePath.getUtf8();
  m_asyncLocalPath = localPath.getUtf8();
  m_asyncLog.clearLog();
  m_asyncLog.setDebugLogFilePath(getLog().getDebugLogFilePath());
  m_asyncLog.setVerbose(log.isVerbose());
  if (kind == AsyncKind::Get) {
    m_engine.bytesReceived = 0;
    m_engine.downloadRate = 0;
  } else {
    m_engine.bytesSent = 0;
    m_engine.uploadRate = 0;
  }
  if (kind != AsyncKind::Put) (void)m_asyncEvents.PercentDone(0);
  // Cleared here and not on the pool's thread, so that an abort asked as soon as this returns is kept.
  m_asyncEvents.clearAbortRequest();
  m_asyncSuccess = false;
  m_asyncBusy = true;
  if (_qvThreadPool::getThreadPool().queueJob(std::make_unique<AsyncTransfer>(*this, kind), log)) return true;
  // The job that was not queued has already marked the object idle.
  return log.fail("Failed to start thread");
}

// On the pool's thread, under the object's lock for the whole transfer, so that no other method can use the
// engine meanwhile. The silent listener reports to nobody; it carries the abort and the percent done.
void ClsFtp2::runAsync(AsyncKind kind) {
  static constexpr std::string_view names[] = {"AsyncGetFile", "AsyncPutFile", "AsyncAppendFile"};
  const CritSecExitor lock{*this};
  m_asyncLog.enterMethod(names[static_cast<int>(kind)], _qvErrorLog::Preamble::Full);
  bool success = false;
  try {
    ProgressMonitor monitor{&m_asyncEvents, 100};
    SocketParams sp{&monitor};
    const FtpCall call{*this, sp, m_asyncLog};
    const std::string_view remote = trimmed(m_asyncRemotePath, blankChars);
    if (kind == AsyncKind::Get) {
      m_engine.bytesReceived = 0;
      (void)m_asyncEvents.PercentDone(0);
      success = (autoGetSizeForProgress(call, remote) || !sp.hasAnyError()) &&
                m_engine.downloadToFile(remote, m_asyncLocalPath, call);
    } else {
      m_engine.bytesSent = 0;
      if (kind == AsyncKind::Append) (void)m_asyncEvents.PercentDone(0);
      _qvFileDataSource source;
      // As PutFile does, a file without a size is still sent.
      std::optional<uint64_t> size;
      if (source.openAnySourceFile(m_asyncLocalPath, m_asyncLog) &&
          source.measureIfRegular(size, m_asyncLog)) {
        if (size) monitor.progressReset(static_cast<int64_t>(*size));
        success = m_engine.upload(kind == AsyncKind::Append, remote, source, size, call) &&
                  source.keptItsSize(size, m_asyncLog);
      }
    }
    if (success) monitor.consumeRemaining();
  } catch (const std::exception& error) {
    m_asyncLog.logError(error.what());
    success = false;
  }
  if (success) {
    m_asyncLog.logInfo("Success.");
  } else {
    m_asyncLog.logError("Failed.");
  }
  m_asyncLog.leaveContext();
  m_asyncSuccess = success;
}

}  // namespace quorvan
