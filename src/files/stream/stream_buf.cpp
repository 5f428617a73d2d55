#include "files/stream/stream_buf.h"

#include "core/log_base.h"
#include "files/stream/abortable_wait.h"
#include "runtime/progress_monitor.h"

namespace quorvan {
namespace {

constexpr uint32_t writerWaitMs = 2000;

}  // namespace

bool _qvStreamBuf::appendBytes(ByteView bytes, _qvIoParams& io, LogBase& log) {
  std::unique_lock lock{m_mutex};
  m_unread.append(bytes);
  m_changed.notify_all();

  // A script that writes everything before it reads would otherwise wait for itself at every write.
  const bool runsAsTask = io.progressMonitor && io.progressMonitor->isAsync();
  if (m_isUnattended && !runsAsTask) return true;

  const auto hasRoom = [&] { return m_unread.size() <= highWaterMark; };
  const size_t queued = m_unread.size();
  const WaitResult result = waitAbortably(lock, m_changed, writerWaitMs, hasRoom, io, log);
  m_isUnattended = result == WaitResult::TimedOut && m_unread.size() >= queued;
  return result != WaitResult::Aborted;
}

void _qvStreamBuf::closeWriting(DataBuffer lastBytes) {
  const std::lock_guard lock{m_mutex};
  if (m_unread.empty()) {
    m_unread = std::move(lastBytes);
  } else {
    m_unread.append(lastBytes);
  }
  m_isClosed = true;
  m_changed.notify_all();
}

void _qvStreamBuf::closeFailed() {
  const std::lock_guard lock{m_mutex};
  m_isClosed = true;
  m_isCutShort = true;
  m_changed.notify_all();
}

StreamFailure _qvStreamBuf::readBytes(DataBuffer& out, size_t maxSize, uint32_t timeoutMs, _qvIoParams& io,
                                      LogBase& log) {
  std::unique_lock lock{m_mutex};
  if (m_isReaderWaiting) {
    log.logError("Error: Another thread is waiting on the same stream data.");
    return StreamFailure::Other;
  }

  const auto hasNews = [&] { return !m_unread.empty() || m_isClosed; };
  m_isReaderWaiting = true;
  const WaitResult result = waitAbortably(lock, m_changed, timeoutMs, hasNews, io, log);
  m_isReaderWaiting = false;

  if (result == WaitResult::Aborted) return StreamFailure::Aborted;
  if (result == WaitResult::TimedOut) return StreamFailure::TimedOut;
  if (m_unread.empty() && m_isCutShort) {
    m_isFailureReported = true;
    log.logError("The writer of the stream failed before the end of its data: what was read is incomplete.");
    return StreamFailure::Other;
  }
  if (m_unread.empty()) return StreamFailure::Ended;

  take(out, maxSize);
  return StreamFailure::None;
}

void _qvStreamBuf::take(DataBuffer& out, size_t maxSize) {
  if (out.empty() && m_unread.size() <= maxSize && !out.isSecure()) {
    out.swapWith(m_unread);
  } else {
    const size_t count = std::min(maxSize, m_unread.size());
    out.append(m_unread.view().first(count));
    m_unread.removeHead(count);
  }
  m_isUnattended = false;
  m_changed.notify_all();
}

bool _qvStreamBuf::hasUnreadData() const {
  const std::lock_guard lock{m_mutex};
  return !m_unread.empty();
}

bool _qvStreamBuf::isEndOfStream() const {
  const std::lock_guard lock{m_mutex};
  return m_isClosed && m_unread.empty() && (!m_isCutShort || m_isFailureReported);
}

}  // namespace quorvan
