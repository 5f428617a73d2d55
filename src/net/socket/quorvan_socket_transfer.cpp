// Waiting, receiving and sending.
#include <algorithm>

#include "core/log_base.h"
#include "net/socket/quorvan_socket.h"
#include "net/socket/socket_errors.h"

namespace quorvan {
namespace {

using platform::Readiness;
using platform::SocketResult;

constexpr size_t maxReceiveSize = 1024 * 1024;

}  // namespace

// A call on a closed socket fails for the reason that closed it.
bool QuorvanSocket::failClosed(SocketParams& sp) const {
  sp.socketErrorKind = m_closingError;
  (m_closingError == SocketErrorKind::None ? sp.connectionClosed : sp.fatalError) = true;
  return false;
}

bool QuorvanSocket::closeAfterError(const SocketResult& result, SocketParams& sp, LogBase& log) {
  // What fails because another thread has closed the socket is no error of the connection.
  if (getSocketHandle()) m_closingError = logSocketError(result, log);
  closeSocket();
  return failClosed(sp);
}

bool QuorvanSocket::waitUntil(Readiness readiness, uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  const Handle socket = getSocketHandle();
  if (!socket) return failClosed(sp);

  SlicedWait wait{timeoutMs, sp,
                  readiness == Readiness::Readable ? defaultReadTimeoutMs : defaultSendTimeoutMs};
  do {
    const SocketResult result = socket->wait(readiness, wait.nextSliceMs());
    if (!result) return closeAfterError(result, sp, log);
    if (result.count != 0) return true;
  } while (wait.mayGoOn(log));

  if (sp.aborted) log.logError("socket operation aborted by application");
  return false;
}

bool QuorvanSocket::waitReadable(uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  return waitUntil(Readiness::Readable, timeoutMs, sp, log);
}

bool QuorvanSocket::waitWriteable(uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  return waitUntil(Readiness::Writeable, timeoutMs, sp, log);
}

bool QuorvanSocket::receive(DataBuffer& out, size_t wanted, uint32_t timeoutMs, SocketParams& sp,
                            LogBase& log) {
  if (m_listening) {
    sp.fatalError = true;
    return log.fail("This socket is not connected");
  }
  if (!m_downThrottle.throttle(sp, log))
    return log.fail("Aborted by application while download throttling (2)");

  // The wait notices an abort, but a peer that never pauses causes none.
  if (sp.abortCheck(log)) return log.fail("Socket recv aborted by application");

  const size_t size = m_downThrottle.stepSize(std::clamp<size_t>(wanted, 1, maxReceiveSize));
  while (const Handle socket = getSocketHandle()) {
    const SocketResult result = socket->receive(out.extend(size));
    out.shorten(size - result.count);

    if (result.count != 0) {
      m_downThrottle.charge(result.count);
      if (m_rateReporting) m_receiveMon.addBytes(result.count, sp.progressMonitor);
      return true;
    }
    if (!result.wouldBlock()) return endReceiving(result, sp, log);
    if (!waitReadable(timeoutMs, sp, log)) return false;
  }
  return failClosed(sp);
}

bool QuorvanSocket::endReceiving(const SocketResult& result, SocketParams& sp, LogBase& log) {
  if (!result) {
    log.logError("Failed to receive data on the TCP socket");
    return closeAfterError(result, sp, log);
  }

  if (log.isVerbose()) log.logError("Connection closed by peer.");
  if (!m_allowHalfClose) closeSocket();
  return failClosed(sp);
}

bool QuorvanSocket::send(ByteView bytes, uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  for (size_t sent = 0; sent < bytes.size();) {
    const std::optional<size_t> count = sendSome(bytes.subspan(sent), timeoutMs, sp, log);
    if (count) {
      sent += *count;
      continue;
    }

    if (sent != 0 && sp.hasOnlyTimeout()) {
      log.logError("Timeout after partial send.");
      log.logDataLong("numBytesSent", static_cast<int64_t>(sent));
      log.logDataLong("numBytesUnsent", static_cast<int64_t>(bytes.size() - sent));
    }
    return false;
  }
  return true;
}

std::optional<size_t> QuorvanSocket::sendSome(ByteView bytes, uint32_t timeoutMs, SocketParams& sp,
                                              LogBase& log) {
  if (!m_upThrottle.throttle(sp, log)) return log.fail("Aborted by application while upload throttling (1b)");

  while (const Handle socket = getSocketHandle()) {
    const SocketResult result = socket->send(bytes.first(m_upThrottle.stepSize(bytes.size())));
    if (result) {
      m_upThrottle.charge(result.count);
      if (m_rateReporting) m_sendMon.addBytes(result.count, sp.progressMonitor);
      return result.count;
    }
    if (!result.wouldBlock()) return failSending(result, sp, log);
    if (!waitToSendMore(timeoutMs, sp, log)) return std::nullopt;
  }

  failClosed(sp);
  return log.fail("No socket exists for sending.");
}

// The socket stays open: what the peer said before it left can still be received.
Failure QuorvanSocket::failSending(const SocketResult& result, SocketParams& sp, LogBase& log) {
  log.logError("Error sending on socket (1)");
  m_closingError = logSocketError(result, log);
  failClosed(sp);
  return {};
}

bool QuorvanSocket::waitToSendMore(uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  if (waitWriteable(timeoutMs, sp, log)) return true;

  if (timeoutMs == pollOnly) {
    sp.sendWouldBlock = true;
    return false;
  }
  if (sp.timedOut) return log.fail("Socket send idle timeout", "idleTimeoutMs_wf", timeoutMs);
  return log.fail(sp.aborted ? "Socket send aborted by application" : "Socket send failed.");
}

bool QuorvanSocket::isConnected(LogBase& log) {
  const Handle socket = getSocketHandle();
  if (!socket || m_listening || m_closingError != SocketErrorKind::None) return false;

  // A thread that is at work on the socket finds out for itself.
  const bool inUse = socket.use_count() > 2;
  if (inUse || log.hasOption("NoMsgPeek")) return true;

  const SocketResult result = socket->peek();
  if (result.count != 0 || result.wouldBlock()) return true;

  const LogContextExitor context{log, "isConnected_recv_peek", !result};
  if (!result) m_closingError = logSocketError(result, log);
  if (!m_allowHalfClose) closeSocket();
  return false;
}

}  // namespace quorvan
