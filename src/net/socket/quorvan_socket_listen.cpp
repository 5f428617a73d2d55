// Binding, listening and accepting.
#include <utility>

#include "core/ascii.h"
#include "core/log_base.h"
#include "crypto/random/quorvan_rand.h"
#include "net/socket/ip_address.h"
#include "net/socket/quorvan_socket.h"
#include "net/socket/socket_errors.h"
#include "platform/clock.h"

namespace quorvan {
namespace {

using platform::IpAddress;
using platform::IpFamily;
using platform::SocketError;
using platform::SocketResult;

// A port that is in use gets this long to become free.
constexpr int maxBindRetryMs = 2000;

IpFamily listenFamily(const TcpSettings& settings) {
  return settings.preferIpv6 ? IpFamily::V6 : IpFamily::V4;
}

std::optional<IpAddress> parseLocalAddress(IpFamily family, std::string_view text, LogBase& log) {
  if (text.empty()) return IpAddress{family};

  const std::optional<IpAddress> address = parseIpAddress(text);
  if (address && address->family == family) return address;
  if (family == IpFamily::V6) return log.fail("Invalid IPv6 address", "ipv6Addr", text);
  return log.fail("Invalid IPv4 address", "ipv4Addr", text);
}

}  // namespace

SocketResult QuorvanSocket::bindToPort(IpFamily family, const std::string& address, int port, LogBase& log) {
  const std::optional<IpAddress> local = parseLocalAddress(family, trimmed(address), log);
  const SocketResult result = local && std::in_range<uint16_t>(port)
                                  ? m_handle->bind({*local, static_cast<uint16_t>(port)})
                                  : SocketResult{SocketError::InvalidArgument};
  if (result) return result;

  if (result.error == SocketError::AddressInUse) {
    log.logError(
        "It may be that another process on this same computer is already listening on the same port.");
  }
  logSocketError(result, log);
  log.logError("Socket bind failed.");
  return result;
}

bool QuorvanSocket::listen(int backlog, LogBase& log) {
  const SocketResult result = m_handle->listen(backlog);
  if (result) return true;

  logSocketError(result, log);
  return log.fail("Failed to listen on socket.");
}

Ref<QuorvanSocket> QuorvanSocket::createForListening(const ListenOptions& options,
                                                     const TcpSettings& settings, LogBase& log) {
  auto socket = create(listenFamily(settings), true, settings, log);
  if (!socket) return log.fail("Failed to create socket.");

  socket->m_handle->setOption(platform::SocketOption::ReuseAddress, options.reuseAddress);
  socket->setKeepAlive(options.keepAlive);
  return socket;
}

Ref<QuorvanSocket> QuorvanSocket::listenOnPort(int port, const ListenOptions& options,
                                               const TcpSettings& settings, SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "listenOnPort"};
  auto socket = createForListening(options, settings, log);
  if (!socket) return nullptr;

  const int timeoutMs = settings.connectTimeoutMs;
  SlicedWait wait{static_cast<uint32_t>(timeoutMs > 0 ? std::min(timeoutMs, maxBindRetryMs) : maxBindRetryMs),
                  sp};
  LogNull quiet;

  SocketResult bound = socket->bindToPort(listenFamily(settings), settings.clientIpAddress, port, log);
  while (bound.error == SocketError::AddressInUse && wait.mayGoOn(log)) {
    platform::sleepMs(wait.nextSliceMs());
    bound = socket->bindToPort(listenFamily(settings), settings.clientIpAddress, port, quiet);
  }
  return bound && socket->listen(options.backlog, log) ? socket : nullptr;
}

Ref<QuorvanSocket> QuorvanSocket::listenOnPortRange(int firstPort, int lastPort, const ListenOptions& options,
                                                    const TcpSettings& settings, LogBase& log) {
  if (firstPort < 0 || firstPort > lastPort || !std::in_range<uint16_t>(lastPort)) {
    return log.fail("The port range is not valid.");
  }
  auto socket = createForListening(options, settings, log);
  if (!socket || !parseLocalAddress(listenFamily(settings), trimmed(settings.clientIpAddress), log))
    return nullptr;

  const int count = lastPort - firstPort + 1;
  const int start = static_cast<int>(QuorvanRand::randomIntInRange(0, count - 1).value_or(0));
  LogNull quiet;

  for (int i = 0; i < count; ++i) {
    const int port = firstPort + (start + i) % count;
    if (!socket->bindToPort(listenFamily(settings), settings.clientIpAddress, port, quiet)) continue;

    log.logDataLong("port", port);
    return socket->listen(options.backlog, log) ? socket : nullptr;
  }

  log.logError("Failed to find usable port in range");
  log.logDataLong("startingPort", firstPort);
  log.logDataLong("endingPort", lastPort);
  return nullptr;
}

Ref<QuorvanSocket> QuorvanSocket::acceptNextConnection(uint32_t maxWaitMs, SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "acceptNextConnection"};
  const auto accepted = std::make_shared<platform::Socket>();
  SlicedWait wait{maxWaitMs, sp};

  // A connection that the wait saw may be gone, or taken by another thread, by the time of the accept.
  while (const Handle listener = getSocketHandle()) {
    SocketResult result = listener->wait(platform::Readiness::Readable, wait.nextSliceMs());
    if (result) result = listener->accept(*accepted);
    if (result) return makeRef<QuorvanSocket>(accepted, false);

    if (!result.wouldBlock() && result.error != SocketError::ConnectionAborted && getSocketHandle()) {
      sp.socketErrorKind = logSocketError(result, log);
      sp.fatalError = true;
      return log.fail("accept socket call returned INVALID_SOCKET");
    }
    if (!wait.mayGoOn(log)) return nullptr;
  }

  failClosed(sp);
  return log.fail("No socket for accepting a connection.");
}

}  // namespace quorvan
