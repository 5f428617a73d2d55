// Sending and receiving, on whatever layer is on top.
#include <algorithm>

#include "core/log_base.h"
#include "net/connection/socket2.h"
#include "runtime/progress_monitor.h"

namespace quorvan {
namespace {

constexpr size_t defaultChunkSize = 1024 * 1024;
constexpr size_t bulkReceiveSize = 256 * 1024;
constexpr size_t pacedChunkSize = 256 * 1024;
constexpr size_t minChunkSize = 1024;
constexpr uint32_t minCommandTimeoutMs = 3000;

// The generic interfaces may come with plain parameters, which have no room for the results.
class AsSocketParams {
public:
  explicit AsSocketParams(_qvIoParams& io)
      : m_given{dynamic_cast<SocketParams*>(&io)}, m_own{io.progressMonitor} {}

  SocketParams& operator*() { return m_given ? *m_given : m_own; }
  SocketParams* operator->() { return &**this; }

private:
  SocketParams* m_given;
  SocketParams m_own;
};

bool failWithoutConnection(std::string_view message, SocketParams& sp, LogBase& log) {
  sp.connectionClosed = true;
  return log.fail(message);
}

bool endedCleanly(const SocketParams& sp) {
  return sp.connectionClosed && !sp.fatalError && !sp.otherError;
}

}  // namespace

bool Socket2::sendBytes(ByteView bytes, uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  return sendBytesChunked(bytes, pacedChunkSize, timeoutMs, sp, log);
}

bool Socket2::sendString(std::string_view text, uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  return sendBytes(asBytes(text), timeoutMs, sp, log);
}

bool Socket2::sendFewBytes(ByteView bytes, uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  return sendBytes(bytes, timeoutMs == 0 ? 0 : std::max(timeoutMs, minCommandTimeoutMs), sp, log);
}

bool Socket2::sendBytesChunked(ByteView bytes, size_t chunkSize, uint32_t timeoutMs, SocketParams& sp,
                               LogBase& log) {
  const CritSecExitor lock{m_writeLock};
  sp.initFlags();
  chunkSize = chunkSize == 0 ? defaultChunkSize : std::max(chunkSize, minChunkSize);

  for (size_t sent = 0; sent < bytes.size(); sent += chunkSize) {
    if (sendChunk(bytes.subspan(sent, std::min(chunkSize, bytes.size() - sent)), timeoutMs, sp, log))
      continue;

    if (sent != 0) log.logDataLong("numBytesInEarlierChunks", static_cast<int64_t>(sent));
    return false;
  }
  return true;
}

bool Socket2::sendChunk(ByteView chunk, uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  const Ref<ByteStream> top = topLayer();
  if (!top) return failWithoutConnection("No socket exists for sending.", sp, log);
  if (sp.abortCheck(log)) return log.fail("Socket SendBytes2 aborted by application.");
  if (sp.socketDataReceiver && !passOnEarlyData(sp, log)) return false;
  if (!top->send(chunk, timeoutMs, sp, log)) return false;
  if (!m_countsProgress) return true;

  sp.aborted = sp.consumeProgress(chunk.size(), log);
  return !sp.aborted || log.fail("Socket send aborted by application");
}

bool Socket2::passOnEarlyData(SocketParams& sp, LogBase& log) {
  DataBuffer early;
  if (pollDataAvailable(sp, log) && receiveBytes(early, ByteStream::blockSize, pollOnly, sp, log)) {
    return sp.socketDataReceiver->onSocketData(early, sp, log) || log.fail("Aborting the send.");
  }

  sp.timedOut = false;
  return !sp.hasNonTimeoutError() || log.fail("Failed to receive TCP data while sending.");
}

bool Socket2::sendOnSocketFromSource(_qvDataSource& source, const std::function<bool(ByteView)>& afterChunk,
                                     uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "sendOnSocketFromSource"};
  const auto sendOne = [&](ByteView chunk) {
    if (!sendBytes(chunk, timeoutMs, sp, log))
      return static_cast<bool>(log.fail("Failed to send on socket from source."));
    return !afterChunk || afterChunk(chunk);
  };

  beginPerformanceChunk(Direction::Send);
  const bool sent = source.forEachChunk(sendOne, sp, log);
  endPerformanceChunk(Direction::Send, sp.progressMonitor);
  return sent;
}

bool Socket2::_writeBytes(ByteView bytes, _qvIoParams& io, LogBase& log) {
  // A very short time-out is given a second chance.
  constexpr uint32_t shortTimeoutMs = 1500;
  const uint32_t timeoutMs = m_idleTimeoutMs;
  return sendBytes(bytes, timeoutMs < shortTimeoutMs ? 2 * timeoutMs : timeoutMs, *AsSocketParams{io}, log);
}

bool Socket2::receiveFromLayers(DataBuffer& out, size_t wanted, uint32_t timeoutMs, SocketParams& sp,
                                LogBase& log) {
  const CritSecExitor lock{m_readLock};
  sp.initFlags();

  const Ref<ByteStream> top = topLayer();
  if (!top) return failWithoutConnection("No connection for receiving more data.", sp, log);

  const size_t start = out.size();
  if (!top->receive(out, wanted, timeoutMs, sp, log)) {
    if (sp.connectionClosed) m_endOfStream = true;
    return false;
  }

  const ByteView arrived = out.view().subspan(start);
  m_bytesReceived += arrived.size();
  if (m_receiveObserver) m_receiveObserver(arrived);
  if (sp.progressMonitor && m_countsProgress)
    sp.progressMonitor->consumeProgressNoHeartbeat(static_cast<int64_t>(arrived.size()));
  return true;
}

bool Socket2::receiveBytes(DataBuffer& out, size_t wanted, uint32_t timeoutMs, SocketParams& sp,
                           LogBase& log) {
  const CritSecExitor lock{m_readLock};
  sp.initFlags();
  return m_receiveBuffer.readToDb(m_receiveBuffer.getViewSize(), out) ||
         receiveFromLayers(out, wanted, timeoutMs, sp, log);
}

bool Socket2::receiveN(uint64_t count, DataBuffer& out, uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  const CritSecExitor lock{m_readLock};
  sp.initFlags();

  // The bulk is asked for exactly, so that no surplus has to be moved. Room is made only as bytes arrive.
  const uint64_t end = out.size() + count;
  while (m_receiveBuffer.getViewSize() + out.size() + ByteStream::blockSize / 4 <= end) {
    if (!receiveBytes(out, end - out.size(), timeoutMs, sp, log)) return false;
  }

  if (out.size() <= end) return rumReceiveN(end - out.size(), out, timeoutMs, sp, log);
  putBack(out.view().subspan(end));
  out.resize(end);
  return true;
}

bool Socket2::receiveUntilMatchDb(const MatchMarkers& markers, DataBuffer& out, uint32_t timeoutMs,
                                  SocketParams& sp, LogBase& log) {
  const CritSecExitor lock{m_readLock};
  sp.initFlags();
  if (markers.first.empty()) return log.fail("Match string is zero length.");

  return rumReceiveUntilMatchDb(markers, out, timeoutMs, sp, log) == ReceiveResult::Received;
}

std::optional<std::string> Socket2::receiveUntilMatchSb(std::string_view match, size_t maxSize,
                                                        uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  DataBuffer bytes;
  if (!receiveUntilMatchDb({asBytes(match), {}, maxSize}, bytes, timeoutMs, sp, log)) return std::nullopt;
  return std::string{bytes.text()};
}

bool Socket2::receiveUntilClosedToOutput(_qvOutput& output, uint64_t maxBytes, uint32_t timeoutMs,
                                         SocketParams& sp, LogBase& log) {
  const CritSecExitor lock{m_readLock};
  DataBuffer piece;

  for (uint64_t received = 0; maxBytes == 0 || received < maxBytes; received += piece.size()) {
    piece.clear();
    if (!receiveBytes(piece, bulkReceiveSize, timeoutMs, sp, log)) return endedCleanly(sp);
    if (!output.writeBytes(piece, sp, log)) return false;
  }
  return true;
}

bool Socket2::waitReadableSocket(uint32_t maxWaitMs, SocketParams& sp, LogBase& log) {
  sp.initFlags();
  if (m_receiveBuffer.getViewSize() != 0) return true;

  const Ref<ByteStream> top = topLayer();
  if (!top)
    return failWithoutConnection("Cannot wait for socket data: not connected (invalid socket)", sp, log);
  return top->waitReadable(maxWaitMs, sp, log);
}

bool Socket2::waitWriteableSocket(uint32_t maxWaitMs, SocketParams& sp, LogBase& log) {
  sp.initFlags();
  const Ref<QuorvanSocket> socket = getUnderlyingSocket();
  if (!socket) return failWithoutConnection("invalid socket, not ready for writing.", sp, log);
  return socket->waitWriteable(maxWaitMs, sp, log);
}

bool Socket2::hasBufferedData() const {
  const Ref<ByteStream> top = topLayer();
  return m_receiveBuffer.getViewSize() != 0 || (top && top->hasBufferedData());
}

void Socket2::bufferArrived() {
  const CritSecExitor lock{m_readLock};
  SocketParams own;
  LogNull quiet;
  DataBuffer piece;
  // Nothing waiting, or the end of the stream, leaves the buffer as it was: the next read reports the end.
  if (!receiveFromLayers(piece, ByteStream::blockSize, pollOnly, own, quiet)) return;
  const CritSecExitor held{m_receiveBuffer};
  m_receiveBuffer.append(piece);
}

void Socket2::putBack(ByteView bytes) {
  if (bytes.empty()) return;

  const CritSecExitor lock{m_receiveBuffer};
  const DataBuffer later = m_receiveBuffer.takeAll();
  m_receiveBuffer.append(bytes);
  m_receiveBuffer.append(later);
}

void Socket2::setReceiveObserver(ByteObserver observer) {
  const CritSecExitor lock{m_readLock};
  m_receiveObserver = std::move(observer);
}

std::optional<size_t> Socket2::_readSource(MutableBytes buffer, _qvIoParams& io, LogBase& log) {
  const CritSecExitor lock{m_readLock};
  AsSocketParams sp{io};

  if (m_receiveBuffer.getViewSize() == 0) {
    DataBuffer piece;
    if (!receiveFromLayers(piece, ByteStream::blockSize, m_idleTimeoutMs, *sp, log)) {
      if (endedCleanly(*sp)) return 0;

      sp->logSocketResults("receiveBytesFailure", log);
      return std::nullopt;
    }
    m_receiveBuffer.append(piece);
  }

  buffer = buffer.first(std::min(buffer.size(), m_receiveBuffer.getViewSize()));
  return m_receiveBuffer.readBytes(buffer) ? buffer.size() : 0;
}

ReceiveResult Socket2::_rumReceiveBytes(DataBuffer& out, uint32_t timeoutMs, _qvIoParams& io, LogBase& log) {
  const bool received = receiveFromLayers(out, ByteStream::blockSize, timeoutMs == 0 ? pollOnly : timeoutMs,
                                          *AsSocketParams{io}, log);
  return received ? ReceiveResult::Received : ReceiveResult::Failed;
}

// The receive that follows finds out, without the cost of asking first.
bool Socket2::_rumIsConnected(LogBase&) {
  return static_cast<bool>(topLayer());
}

}  // namespace quorvan
