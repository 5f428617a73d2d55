// Connecting, listening, closing, and the options of the socket underneath.
#include "net/connection/socket2.h"

#include "core/ascii.h"
#include "core/log_base.h"
#include "net/socket/cls_tls.h"
#include "net/socket/tcp_stream.h"
#include "net/socket/tls_endpoint.h"

namespace quorvan {
namespace {

void warnOfShortWait(uint32_t maxWaitMs, LogBase& log) {
  if (maxWaitMs == 0 || maxWaitMs >= 100) return;

  log.logDataLong("maxAcceptWaitMs", maxWaitMs);
  log.logInfo("Warning: The max time to wait for the connection to be accepted seems very small.");
  log.logInfo(
      "The timeout related properties having names ending in \"Ms\", such as IdleTimeoutMs, have values in "
      "milliseconds, NOT seconds.");
}

}  // namespace

Socket2::Socket2() = default;

Socket2::Socket2(Ref<ByteStream> stream) : m_layers{std::move(stream)} {}

Socket2::~Socket2() = default;

Socket2::Layers Socket2::layers() const {
  const std::lock_guard lock{m_layersMutex};
  return m_layers;
}

Ref<ByteStream> Socket2::topLayer() const {
  const std::lock_guard lock{m_layersMutex};
  return m_layers.top;
}

void Socket2::setLayers(Layers layers) {
  const std::lock_guard lock{m_layersMutex};
  std::swap(m_layers, layers);
}

Ref<ByteStream> Socket2::takeStreamForNewLayer() {
  Ref<ByteStream> top = topLayer();
  if (!top || m_receiveBuffer.getViewSize() == 0) return top;
  return makeRef<TlsEndpoint>(top, m_receiveBuffer.takeAll());
}

bool Socket2::socket2Connect(const HostPort& target, bool tls, _clsTls& settings, uint32_t idleTimeoutMs,
                             SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "socket2Connect"};
  m_idleTimeoutMs = idleTimeoutMs;
  if (!hostNameIsClean(target.host, log)) return false;
  m_target = {std::string{trimmed(target.host)}, target.port};

  if (settings.tcpSettings().socks.version != 0 && usingSshTunnel()) {
    const std::string version = std::to_string(settings.tcpSettings().socks.version);
    log.logInfo("Found existing SSH Tunnel when trying to connect via SOCKS" + version + " proxy.");
    log.logInfo("discarding the SSH tunnel...");
    sockCloseNoLogging();
    setLayers({});
  }

  if (tls ? connectTls(m_target, settings, sp, log) : connectPlain(m_target, false, settings, sp, log))
    return true;

  sockCloseNoLogging();
  return false;
}

bool Socket2::connectPlain(const HostPort& target, bool tlsFollows, _clsTls& settings, SocketParams& sp,
                           LogBase& log) {
  sockCloseNoLogging();
  m_receiveBuffer.clear();
  m_textOrder.reset();
  m_textShifts.reset();
  m_endOfStream = false;
  m_accepted = false;
  sp.initFlags();
  sp.connectedViaProxy = false;

  const Ref<ByteStream> stream =
      usingSshTunnel() ? sshOpenChannel(target, sp, log)
                       : openTcpStream(target, tlsFollows, settings.tcpSettings(), m_idleTimeoutMs, sp, log);
  setLayers({.top = stream, .tunnel = layers().tunnel});
  m_connectedViaProxy = sp.connectedViaProxy;
  return static_cast<bool>(stream);
}

bool Socket2::sockClose(const CloseOptions& options, ProgressMonitor* monitor, LogBase& log) {
  const Layers closing = layers();
  setLayers({.tunnel = closing.tunnel});

  SocketParams sp{monitor};
  return !closing.top || closing.top->close(options, sp, log);
}

void Socket2::sockCloseNoLogging() {
  LogNull quiet;
  sockClose({}, nullptr, quiet);
}

bool Socket2::isConnected(LogBase& log) {
  const Ref<ByteStream> top = topLayer();
  return top && top->isConnected(log);
}

void Socket2::logConnectionType(LogBase& log) const {
  if (usingSshTunnel()) {
    log.logData("ConnectionType", isTls() ? "TLS inside SSH Tunnel" : "TCP inside SSH Tunnel");
  } else {
    log.logData("ConnectionType", isTls() ? "SSL/TLS" : "Unencrypted TCP/IP");
  }
}

// Gives up the port that this object may be listening on.
bool Socket2::prepareToListen(LogBase& log) {
  if (usingSshTunnel()) return log.fail("Cannot bind and listen on an SSH connection.");

  sockCloseNoLogging();
  return true;
}

bool Socket2::bindAndListen(int port, const ListenOptions& options, const TcpSettings& settings,
                            SocketParams& sp, LogBase& log) {
  sp.initFlags();
  if (!prepareToListen(log)) return false;

  setLayers({QuorvanSocket::listenOnPort(port, options, settings, sp, log)});
  return isListenSocket();
}

bool Socket2::bindAndListenPortRange(int firstPort, int lastPort, const ListenOptions& options,
                                     const TcpSettings& settings, LogBase& log) {
  if (!prepareToListen(log)) return false;

  setLayers({QuorvanSocket::listenOnPortRange(firstPort, lastPort, options, settings, log)});
  return isListenSocket();
}

bool Socket2::isListenSocket() const {
  const Ref<QuorvanSocket> socket = getUnderlyingSocket();
  return socket && socket->isListening();
}

Ref<Socket2> Socket2::acceptNextConnectionHB(bool tls, _clsTls& settings, uint32_t maxWaitMs,
                                             SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "acceptNextConnectionHB"};
  sp.initFlags();
  warnOfShortWait(maxWaitMs, log);

  const Ref<QuorvanSocket> listener = getUnderlyingSocket();
  if (!listener || !listener->isListening()) return log.fail("No socket for accepting a connection.");

  const Ref<QuorvanSocket> socket = listener->acceptNextConnection(maxWaitMs, sp, log);
  if (!socket) return nullptr;

  auto accepted = makeRef<Socket2>(socket);
  accepted->m_accepted = true;
  accepted->m_idleTimeoutMs = getIdleTimeoutMs();
  if (settings.get_TcpNoDelay()) socket->setTcpNoDelay(true, log);
  return !tls || accepted->acceptTls(*this, settings, sp, log) ? accepted : nullptr;
}

Ref<QuorvanSocket> Socket2::getUnderlyingSocket() const {
  const Ref<ByteStream> top = topLayer();
  return top ? top->getUnderlyingSocket() : getTunnelSocket();
}

HostPort Socket2::getSockName() const {
  const Ref<QuorvanSocket> socket = getUnderlyingSocket();
  return socket ? socket->getLocalAddress() : HostPort{};
}

HostPort Socket2::getPeerName() const {
  const Ref<QuorvanSocket> socket = getUnderlyingSocket();
  return socket ? socket->getRemoteAddress() : HostPort{};
}

void Socket2::setTcpNoDelay(bool on, LogBase& log) {
  if (const auto socket = getUnderlyingSocket()) socket->setTcpNoDelay(on, log);
}

void Socket2::SetKeepAlive(bool on) {
  if (const auto socket = getUnderlyingSocket()) socket->setKeepAlive(on);
}

void Socket2::setSoSndBuf(int size, LogBase& log) {
  if (const auto socket = getUnderlyingSocket()) socket->setSoSndBuf(size, log);
}

void Socket2::setSoRcvBuf(int size, LogBase& log) {
  if (const auto socket = getUnderlyingSocket()) socket->setSoRcvBuf(size, log);
}

void Socket2::setBandwidthThrottleUp(int bytesPerSec) {
  if (const auto socket = getUnderlyingSocket()) socket->setBandwidthThrottleUp(bytesPerSec);
}

void Socket2::setBandwidthThrottleDown(int bytesPerSec) {
  if (const auto socket = getUnderlyingSocket()) socket->setBandwidthThrottleDown(bytesPerSec);
}

void Socket2::logSocketOptions(LogBase& log) const {
  if (const auto socket = getUnderlyingSocket()) socket->logSocketOptions(log);
}

void Socket2::setPerfMonitoring(bool on) {
  if (const auto socket = getUnderlyingSocket()) socket->setPerfMonitoring(on);
}

void Socket2::beginPerformanceChunk(Direction direction) {
  if (const auto socket = getUnderlyingSocket()) socket->performance(direction).beginPerformanceChunk();
}

void Socket2::endPerformanceChunk(Direction direction, ProgressMonitor* monitor) {
  if (const auto socket = getUnderlyingSocket()) socket->performance(direction).endPerformanceChunk(monitor);
}

void Socket2::resetPerformanceMon(Direction direction) {
  if (const auto socket = getUnderlyingSocket()) socket->performance(direction).resetPerformanceMon();
}

uint64_t Socket2::getBytesPerSec(Direction direction) const {
  const Ref<QuorvanSocket> socket = getUnderlyingSocket();
  return socket ? socket->performance(direction).computeRate() : 0;
}

}  // namespace quorvan
