// Making and closing a socket, and its options.
#include "net/socket/quorvan_socket.h"

#include <algorithm>

#include "core/log_base.h"
#include "net/socket/ip_address.h"
#include "net/socket/socket_errors.h"
#include "platform/clock.h"

namespace quorvan {
namespace {

using platform::IpFamily;
using platform::SocketOption;
using platform::SocketResult;

constexpr int keepAliveIdleSeconds = 119;
constexpr int keepAliveIntervalSeconds = 29;
constexpr int bufferUnit = 4096;
constexpr int maxBufferSize = 8 * 1024 * 1024;
constexpr uint32_t maxDrainMs = 30'000;

struct BufferOption {
  SocketOption option;
  int defaultSize;
  std::string_view message;
  std::string_view tag;
};

constexpr BufferOption sendBuffer{SocketOption::SendBuffer, TcpSettings::defaultSoSndBuf,
                                  "Setting SO_SNDBUF size", "sendBufSize"};
constexpr BufferOption receiveBuffer{SocketOption::ReceiveBuffer, TcpSettings::defaultSoRcvBuf,
                                     "Setting SO_RCVBUF size", "recvBufSize"};

// Linux grows a buffer by itself, beyond what a process may ask for, unless a size was set. So the default
// sizes, which are meant to be generous, are left to it.
void setBufferSize(const QuorvanSocket::Handle& socket, const BufferOption& buffer, int size, LogBase& log) {
  if (!socket || size < bufferUnit || size == buffer.defaultSize) return;

  size = std::min(size, maxBufferSize) / bufferUnit * bufferUnit;
  if (log.isVerbose()) {
    log.logInfo(buffer.message);
    log.logDataLong(buffer.tag, size);
  }
  socket->setOption(buffer.option, size);
}

HostPort toHostPort(const std::optional<platform::SocketAddress>& address) {
  return address ? HostPort{ipAddressToText(address->ip), address->port} : HostPort{};
}

SocketResult discardReceived(const platform::Socket& socket) {
  std::array<uint8_t, 16 * 1024> discarded;
  return socket.receive(discarded);
}

}  // namespace

QuorvanSocket::QuorvanSocket(Handle handle, bool listening)
    : m_handle{std::move(handle)}, m_listening{listening} {}

// Closing with bytes unread would reset the connection, and lose what was sent last.
QuorvanSocket::~QuorvanSocket() {
  if (m_handle && !m_listening) discardReceived(*m_handle);
}

Ref<QuorvanSocket> QuorvanSocket::create(IpFamily family, bool listening, const TcpSettings& settings,
                                         LogBase& log) {
  const auto handle = std::make_shared<platform::Socket>();
  if (const SocketResult result = handle->open(family, platform::Socket::Kind::Stream); !result) {
    logSocketError(result, log);
    return log.fail(family == IpFamily::V4 ? "Failed to create TCP socket (AF_INET / SOCK_STREAM)"
                                           : "Failed to create TCP socket (AF_INET6 / SOCK_STREAM)");
  }

  auto socket = makeRef<QuorvanSocket>(handle, listening);
  socket->applySettings(settings, log);
  return socket;
}

QuorvanSocket::Handle QuorvanSocket::getSocketHandle() const {
  const std::lock_guard lock{m_handleMutex};
  return m_handle;
}

void QuorvanSocket::closeSocket() {
  const std::lock_guard lock{m_handleMutex};
  if (m_handle.use_count() > 1) m_handle->shutdownBoth();
  m_handle.reset();
}

bool QuorvanSocket::sendFinOnly(LogBase& log) {
  const Handle socket = getSocketHandle();
  if (!socket || m_finSent.exchange(true)) return true;

  const SocketResult result = socket->shutdownSending();
  if (result) return true;

  log.logError("error on socket shutdown.");
  logSocketError(result, log);
  return false;
}

bool QuorvanSocket::close(const CloseOptions& options, SocketParams& sp, LogBase& log) {
  Handle socket = getSocketHandle();
  if (!socket) return true;

  const LogContextExitor context{log, "terminateConnection"};
  const bool clean = m_listening || options.abortive ||
                     (sendFinOnly(log) && drainUntilPeerCloses(*socket, options.maxWaitMs, sp, log));
  if (log.hasOption("AbortiveClose")) socket->discardOnClose();
  socket.reset();
  closeSocket();

  if (log.isVerbose()) {
    const auto outcome = clean ? "Cleanly terminated TCP connection." : "Terminated TCP connection.";
    log.logInfo(m_listening ? "Closed listen socket." : outcome);
  }
  return clean;
}

bool QuorvanSocket::drainUntilPeerCloses(const platform::Socket& socket, uint32_t maxWaitMs, SocketParams& sp,
                                         LogBase& log) {
  SlicedWait wait{maxWaitMs == pollOnly ? pollOnly : std::min(maxWaitMs, maxDrainMs), sp, maxDrainMs};
  do {
    if (!socket.wait(platform::Readiness::Readable, wait.nextSliceMs())) return false;

    const SocketResult result = discardReceived(socket);
    if (!result && !result.wouldBlock()) return false;
    if (result && result.count == 0) {
      if (log.isVerbose()) log.logInfo("TCP connection cleanly closed by peer.");
      return true;
    }
  } while (wait.mayGoOn(log));
  return false;
}

HostPort QuorvanSocket::getLocalAddress() const {
  const Handle socket = getSocketHandle();
  return socket ? toHostPort(socket->localAddress()) : HostPort{};
}

HostPort QuorvanSocket::getRemoteAddress() const {
  const Handle socket = getSocketHandle();
  return socket ? toHostPort(socket->remoteAddress()) : HostPort{};
}

void QuorvanSocket::applySettings(const TcpSettings& settings, LogBase& log) {
  setSoSndBuf(settings.soSndBuf, log);
  setSoRcvBuf(settings.soRcvBuf, log);
  if (settings.tcpNoDelay) setTcpNoDelay(true, log);
  setBandwidthThrottleUp(settings.bandwidthThrottleUp);
  setBandwidthThrottleDown(settings.bandwidthThrottleDown);
}

void QuorvanSocket::setTcpNoDelay(bool on, LogBase& log) {
  const Handle socket = getSocketHandle();
  if (!socket) return;

  if (log.isVerbose()) log.logInfo(on ? "Turning on TCP_NODELAY." : "Turning off TCP_NODELAY.");
  socket->setOption(SocketOption::NoDelay, on);
}

void QuorvanSocket::setKeepAlive(bool on) {
  const Handle socket = getSocketHandle();
  if (!socket) return;

  if (on) socket->setKeepAliveTimes(keepAliveIdleSeconds, keepAliveIntervalSeconds);
  socket->setOption(SocketOption::KeepAlive, on);
}

void QuorvanSocket::setSoSndBuf(int size, LogBase& log) {
  setBufferSize(getSocketHandle(), sendBuffer, size, log);
}

void QuorvanSocket::setSoRcvBuf(int size, LogBase& log) {
  setBufferSize(getSocketHandle(), receiveBuffer, size, log);
}

void QuorvanSocket::logSocketOptions(LogBase& log) const {
  constexpr std::pair<std::string_view, SocketOption> options[] = {
      {"SO_SNDBUF", SocketOption::SendBuffer},
      {"SO_RCVBUF", SocketOption::ReceiveBuffer},
      {"TCP_NODELAY", SocketOption::NoDelay},
      {"SO_KEEPALIVE", SocketOption::KeepAlive},
  };
  const Handle socket = getSocketHandle();
  if (!socket) return;

  const LogContextExitor context{log, "socketOptions"};
  for (const auto& [name, option] : options) {
    if (const std::optional<int> value = socket->getOption(option)) log.logDataLong(name, *value);
  }
}

PerformanceMon& QuorvanSocket::performance(Direction direction) {
  return direction == Direction::Send ? m_sendMon : m_receiveMon;
}

}  // namespace quorvan
