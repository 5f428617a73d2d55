#include <algorithm>
#include <utility>

#include "core/log_base.h"
#include "files/stream/abortable_wait.h"
#include "files/stream/stream_pipe.h"

namespace quorvan {
namespace {

constexpr uint32_t leastSourceWaitMs = 250;

}  // namespace

ReceiveResult StreamPipe::readIntoDb(DataBuffer& out, _qvIoParams& io, LogBase& log) {
  if (m_heldBack.readToDb(std::min(m_heldBack.getViewSize(), effectiveChunkSize()), out)) {
    return concludeRead(StreamFailure::None, isEndOfStream(), io);
  }
  return _rumReceiveBytes(out, readTimeoutMs, io, log);
}

void StreamPipe::putBack(ByteView bytes) {
  m_heldBack.putBack(bytes);
}

void StreamPipe::putBack(DataBuffer&& bytes) {
  m_heldBack.putBack(std::move(bytes));
}

size_t StreamPipe::takeHeld(size_t count, DataBuffer& out) {
  const CritSecExitor lock{m_heldBack};
  const size_t size = std::min(count, m_heldBack.getViewSize());
  return size != 0 && m_heldBack.readToDb(size, out) ? size : 0;
}

ReceiveResult StreamPipe::_rumReceiveBytes(DataBuffer& out, uint32_t timeoutMs, _qvIoParams& io,
                                           LogBase& log) {
  Lock lock{m_mutex};

  // The side is chosen after the wait: a reader that came just before the pump must not take the pump's
  // input.
  if (!readsSinkSide() && !awaitSource(lock, timeoutMs, io, log)) return ReceiveResult::Failed;
  return readsSinkSide() ? readSinkSide(lock, out, timeoutMs, io, log)
                         : readSourceSide(lock, out, timeoutMs, io, log);
}

ReceiveResult StreamPipe::readFromSource(DataBuffer& out, uint32_t timeoutMs, _qvIoParams& io, LogBase& log) {
  Lock lock{m_mutex};
  if (!awaitSource(lock, timeoutMs, io, log)) return ReceiveResult::Failed;
  return readSourceSide(lock, out, timeoutMs, io, log);
}

// Also ends when a pump starts meanwhile.
bool StreamPipe::awaitSource(Lock& lock, uint32_t timeoutMs, _qvIoParams& io, LogBase& log) {
  const bool wasRunning = m_state.isRunning;
  const auto isReady = [&] {
    return isSourceSet() || m_state.isSourceEnded || (m_state.isRunning && !wasRunning);
  };

  const WaitResult result =
      waitAbortably(lock, m_changed, std::max(timeoutMs, leastSourceWaitMs), isReady, io, log);
  if (result == WaitResult::Ready) return true;

  readFailure = result == WaitResult::Aborted ? StreamFailure::Aborted : StreamFailure::NoSource;
  return log.fail("No stream source.");
}

ReceiveResult StreamPipe::readSourceSide(Lock& lock, DataBuffer& out, uint32_t timeoutMs, _qvIoParams& io,
                                         LogBase& log) {
  if (!m_state.takenFromSource.empty()) {
    out.append(m_state.takenFromSource);
    m_state.takenFromSource.clearWithDeallocate();
    return concludeRead(StreamFailure::None, m_state.isSourceEnded, io);
  }
  if (m_state.isSourceEnded) return concludeRead(StreamFailure::Ended, true, io);

  const bool readsFile = m_state.sourceFile || !m_settings.source.path.empty();
  const std::shared_ptr<StreamSourceFile> file = readsFile ? openSourceFile(lock, log) : nullptr;
  const Buffer buffer = readsFile ? nullptr : m_state.sourceBuffer;
  if (!file && !buffer) return concludeRead(StreamFailure::Other, false, io);

  lock.unlock();
  const size_t before = out.size();
  StreamFailure failure = StreamFailure::Aborted;
  if (io.abortCheck(log)) {
    log.logError("Source read aborted by application callback.");
  } else {
    failure = file ? file->read(out, effectiveChunkSize(), log)
                   : buffer->readBytes(out, effectiveChunkSize(), timeoutMs, io, log);
  }
  const bool hasEnded = file ? file->hasEnded() : buffer->isEndOfStream();
  lock.lock();

  // After a reset meanwhile, this was no longer the stream's source.
  if (file ? file == m_state.sourceFile : buffer == m_state.sourceBuffer) {
    const auto count = static_cast<int64_t>(out.size() - before);
    m_state.isSourceEnded = hasEnded;
    numReceived += count;
    if (!m_state.isRunning) numSent += count;
  }
  return concludeRead(failure, hasEnded, io);
}

ReceiveResult StreamPipe::readSinkSide(Lock& lock, DataBuffer& out, uint32_t timeoutMs, _qvIoParams& io,
                                       LogBase& log) {
  const Buffer buffer = ensureReadBackBuffer();
  lock.unlock();

  const StreamFailure failure = buffer->readBytes(out, SIZE_MAX, timeoutMs, io, log);
  return concludeRead(failure, buffer->isEndOfStream(), io);
}

// Opening a FIFO waits for its writer, so the lock is released. A failed open is tried again by the next
// read.
std::shared_ptr<StreamSourceFile> StreamPipe::openSourceFile(Lock& lock, LogBase& log) {
  if (m_state.sourceFile) return m_state.sourceFile;

  const SourceFileChoice choice = m_settings.source;
  lock.unlock();
  std::shared_ptr<StreamSourceFile> opened = StreamSourceFile::open(choice, log);
  lock.lock();

  if (!m_state.sourceFile) m_state.sourceFile = std::move(opened);
  return m_state.sourceFile;
}

size_t StreamPipe::effectiveChunkSize() const {
  const uint32_t size = chunkSize;
  return size == 0 ? defaultChunkSize : size;
}

ReceiveResult StreamPipe::concludeRead(StreamFailure failure, bool hasEnded, _qvIoParams& io) {
  readFailure = failure;
  if (failure == StreamFailure::TimedOut) io.setTimedOut();

  if (failure != StreamFailure::None && failure != StreamFailure::Ended) return ReceiveResult::Failed;
  return hasEnded || failure == StreamFailure::Ended ? ReceiveResult::Ended : ReceiveResult::Received;
}

}  // namespace quorvan
