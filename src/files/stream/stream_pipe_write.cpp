#include <utility>

#include "core/log_base.h"
#include "files/stream/abortable_wait.h"
#include "files/stream/stream_pipe.h"

namespace quorvan {
namespace {

constexpr uint32_t sinkWaitMs = 5000;

}  // namespace

bool StreamPipe::writeIntoStream(ByteView bytes, _qvIoParams& io, LogBase& log) {
  Lock lock{m_mutex};

  // The side is chosen after the wait: bytes written just before a pump starts must not bypass it.
  if (!writesSourceSide() && !awaitSink(lock, io, log)) return false;
  return writesSourceSide() ? writeSourceSide(lock, bytes, io, log) : writeSinkSide(lock, bytes, io, log);
}

bool StreamPipe::writeStreamBytes(ByteView bytes, _qvIoParams& io, LogBase& log) {
  Lock lock{m_mutex};
  return awaitSink(lock, io, log) && writeSinkSide(lock, bytes, io, log);
}

bool StreamPipe::closeWriting(LogBase& log) {
  Lock lock{m_mutex};
  m_state.isWriteClosed = true;
  if (m_state.isRunning) {
    ensureBuffer(m_state.sourceBuffer)->closeWriting();
    return true;
  }

  lock.unlock();
  return endSink(SinkEnd::Plain, log);
}

bool StreamPipe::closeSink(bool isComplete, LogBase& log) {
  return endSink(isComplete ? SinkEnd::Complete : SinkEnd::Failed, log);
}

bool StreamPipe::endSink(SinkEnd end, LogBase& log) {
  const bool isComplete = end == SinkEnd::Complete;
  Lock lock{m_mutex};
  const bool ensuresFile = isComplete && !m_state.isSinkClosed;
  const std::shared_ptr<StreamSinkFile> file = ensuresFile ? sinkFile() : m_state.sinkFile;
  lock.unlock();

  // The file is whole before anyone can see that the sink is closed.
  _qvIoParams io;
  const bool isWhole = !file || ((!ensuresFile || file->write({}, io, log)) && file->close(isComplete, log));
  if (!isWhole) writeFailure = StreamFailure::Other;

  lock.lock();
  m_state.isSinkClosed = true;
  m_state.sinkFile.reset();
  if (m_state.sinkBuffer) {
    if (end == SinkEnd::Failed) {
      m_state.sinkBuffer->closeFailed();
    } else {
      m_state.sinkBuffer->closeWriting();
    }
  }
  m_changed.notify_all();
  return isWhole;
}

// Also ends when a pump starts meanwhile.
bool StreamPipe::awaitSink(Lock& lock, _qvIoParams& io, LogBase& log) {
  const bool wasRunning = m_state.isRunning;
  const auto isReady = [&] {
    return isSinkSet() || m_state.isSinkClosed || (m_state.isRunning && !wasRunning);
  };

  const WaitResult result = waitAbortably(lock, m_changed, sinkWaitMs, isReady, io, log);
  if (result == WaitResult::Ready) return true;

  log.logError("No stream sink.");
  return concludeWrite(result == WaitResult::Aborted ? StreamFailure::Aborted : StreamFailure::Other);
}

bool StreamPipe::writeSinkSide(Lock& lock, ByteView bytes, _qvIoParams& io, LogBase& log) {
  if (m_state.isSinkClosed) {
    log.logError("Stream already closed.");
    return concludeWrite(StreamFailure::Ended);
  }

  const std::shared_ptr<StreamSinkFile> file = sinkFile();
  const Buffer buffer = file ? nullptr : ensureReadBackBuffer();
  const bool isRunning = m_state.isRunning;
  lock.unlock();

  if (buffer && !buffer->appendBytes(bytes, io, log)) return concludeWrite(StreamFailure::Aborted);
  if (file && !file->write(bytes, io, log)) {
    return concludeWrite(io.isAborted(log) ? StreamFailure::Aborted : StreamFailure::Other);
  }

  numSent += static_cast<int64_t>(bytes.size());
  if (!isRunning) numReceived += static_cast<int64_t>(bytes.size());
  return concludeWrite(StreamFailure::None);
}

bool StreamPipe::writeSourceSide(Lock& lock, ByteView bytes, _qvIoParams& io, LogBase& log) {
  if (m_state.isWriteClosed) {
    log.logError("Stream has already ended.");
    return concludeWrite(StreamFailure::Ended);
  }

  const Buffer buffer = ensureBuffer(m_state.sourceBuffer);
  lock.unlock();

  numReceived += static_cast<int64_t>(bytes.size());
  return concludeWrite(buffer->appendBytes(bytes, io, log) ? StreamFailure::None : StreamFailure::Aborted);
}

std::shared_ptr<StreamSinkFile> StreamPipe::sinkFile() {
  if (!m_state.sinkFile && !m_settings.sinkFile.empty()) {
    using Mode = StreamSinkFile::Mode;
    const Mode mode = m_settings.sinkFileAppend ? Mode::Append
                      : m_state.isRunning       ? Mode::WholeOnly
                                                : Mode::InPlace;
    m_state.sinkFile = std::make_shared<StreamSinkFile>(m_settings.sinkFile, mode);
  }
  return m_state.sinkFile;
}

bool StreamPipe::concludeWrite(StreamFailure failure) {
  writeFailure = failure;
  return failure == StreamFailure::None;
}

}  // namespace quorvan
