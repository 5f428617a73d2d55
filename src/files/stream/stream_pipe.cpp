#include "files/stream/stream_pipe.h"

#include <utility>

#include "core/log_base.h"
#include "files/stream/stream_files.h"

namespace quorvan {

bool StreamPipe::isEndOfStream() const {
  if (m_heldBack.getViewSize() > 0) return false;

  const std::lock_guard lock{m_mutex};
  if (m_state.isSinkReadBack) return m_state.sinkBuffer->isEndOfStream();
  if (m_state.isRunning || (m_isProducer && isSinkSet())) return m_state.isSinkClosed;
  if (m_isProducer) return !m_state.sourceBuffer || m_state.sourceBuffer->isEndOfStream();
  return m_state.isSourceEnded && m_state.takenFromSource.empty();
}

bool StreamPipe::isDataAvailable() const {
  if (m_heldBack.getViewSize() > 0) return true;

  const std::lock_guard lock{m_mutex};
  const Buffer& buffer =
      readsSinkSide() || (m_isProducer && isSinkSet()) ? m_state.sinkBuffer : m_state.sourceBuffer;
  return buffer && buffer->hasUnreadData();
}

bool StreamPipe::readsWithoutWaiting() const {
  if (isDataAvailable() || isEndOfStream()) return true;
  const std::lock_guard lock{m_mutex};
  return !readsSinkSide() && !(m_isProducer && isSinkSet()) && m_state.sourceFile != nullptr;
}

bool StreamPipe::isWriteClosed() const {
  const std::lock_guard lock{m_mutex};
  return m_state.isWriteClosed;
}

int64_t StreamPipe::getStreamLength() {
  LogNull quiet;
  Lock lock{m_mutex};
  const std::shared_ptr<StreamSourceFile> file =
      m_settings.source.path.empty() ? nullptr : openSourceFile(lock, quiet);
  if (!file) return m_settings.declaredLength;

  const size_t heldBack = readsSinkSide() ? m_state.takenFromSource.size() : m_heldBack.getViewSize();
  return static_cast<int64_t>(file->bytesLeft() + heldBack);
}

StreamSettings StreamPipe::settings() const {
  const std::lock_guard lock{m_mutex};
  return m_settings;
}

void StreamPipe::setSourceBytes(DataBuffer bytes) {
  const std::lock_guard lock{m_mutex};
  m_state.sourceFile.reset();
  ensureBuffer(m_state.sourceBuffer)->closeWriting(std::move(bytes));
}

// The two locks are taken one after the other, so two streams may link to each other at the same moment.
void StreamPipe::setSinkStream(StreamPipe& other) {
  Buffer shared;
  {
    const std::lock_guard lock{other.m_mutex};
    other.m_state.sourceFile.reset();
    shared = other.ensureBuffer(other.m_state.sourceBuffer);
  }

  const std::lock_guard lock{m_mutex};
  m_state.sinkFile.reset();
  m_state.sinkBuffer = shared;
  m_state.isSinkReadBack = false;
  m_changed.notify_all();
}

void StreamPipe::setSourceStream(StreamPipe& other) {
  Buffer shared;
  {
    const std::lock_guard lock{other.m_mutex};
    other.m_state.sinkFile.reset();
    other.m_state.isSinkReadBack = false;
    shared = other.ensureBuffer(other.m_state.sinkBuffer);
    if (other.m_state.isSinkClosed) shared->closeWriting();
  }

  const std::lock_guard lock{m_mutex};
  m_state.sourceFile.reset();
  m_state.sourceBuffer = shared;
  m_changed.notify_all();
}

bool StreamPipe::hasSource() const {
  const std::lock_guard lock{m_mutex};
  return isSourceSet();
}

bool StreamPipe::sourceFileKeptItsSize(LogBase& log) const {
  std::shared_ptr<StreamSourceFile> file;
  {
    const std::lock_guard lock{m_mutex};
    file = m_state.sourceFile;
  }
  return !file || file->keptItsSize(log);
}

bool StreamPipe::hasSink() const {
  const std::lock_guard lock{m_mutex};
  return isSinkSet();
}

void StreamPipe::closeSourceFile() {
  const std::lock_guard lock{m_mutex};
  m_state.sourceFile.reset();
}

void StreamPipe::reset() {
  const std::lock_guard lock{m_mutex};
  m_state = {};
  m_heldBack.clear();
  numReceived = 0;
  numSent = 0;
  readFailure = StreamFailure::None;
  writeFailure = StreamFailure::None;
}

bool StreamPipe::startRunning(bool ensureBuffers) {
  const std::lock_guard lock{m_mutex};
  if (m_state.isRunning) return false;

  if (!readsSinkSide()) m_state.takenFromSource.append(m_heldBack.takeAll());
  m_state.isRunning = true;
  if (ensureBuffers && !isSourceSet()) ensureBuffer(m_state.sourceBuffer);
  if (ensureBuffers && !isSinkSet()) ensureReadBackBuffer();
  m_changed.notify_all();
  return true;
}

void StreamPipe::stopRunning() {
  const std::lock_guard lock{m_mutex};
  m_state.isRunning = false;
}

void StreamPipe::beginProducer() {
  const std::lock_guard lock{m_mutex};
  m_isProducer = true;
  if (!isSinkSet()) ensureBuffer(m_state.sourceBuffer);
}

void StreamPipe::endProducer() {
  const std::lock_guard lock{m_mutex};
  if (!isSinkSet() && m_state.sourceBuffer) m_state.sourceBuffer->closeWriting();
}

StreamPipe::Buffer StreamPipe::ensureBuffer(Buffer& slot) {
  if (!slot) {
    slot = std::make_shared<_qvStreamBuf>();
    m_changed.notify_all();
  }
  return slot;
}

StreamPipe::Buffer StreamPipe::ensureReadBackBuffer() {
  if (!m_state.sinkBuffer) {
    m_state.isSinkReadBack = true;
    ensureBuffer(m_state.sinkBuffer);
    if (m_state.isSinkClosed) m_state.sinkBuffer->closeWriting();
  }
  return m_state.sinkBuffer;
}

}  // namespace quorvan
