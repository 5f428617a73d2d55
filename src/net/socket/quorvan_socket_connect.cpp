// Connecting by name or address.
#include <algorithm>

#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/url_object.h"
#include "net/socket/dns_cache.h"
#include "net/socket/host_resolver.h"
#include "net/socket/ip_address.h"
#include "net/socket/quorvan_socket.h"
#include "net/socket/socket_errors.h"

namespace quorvan {
namespace {

using platform::IpAddress;
using platform::IpFamily;
using platform::SocketResult;

// Set for good once IPv6 was preferred in vain and IPv4 then worked.
std::atomic<bool> preferIpv4 = false;

std::string normalizeHostname(std::string_view text) {
  std::string host{text};
  for (const std::string_view scheme : {"ftp://", "http://", "https://"})
    replaceFirstOccurrence(host, scheme, "");
  removeAnyOf(host, "/");
  trimWhitespace(host);

  if (host.starts_with('[') && host.ends_with(']')) removeAnyOf(host, "[]");
  return equalsIgnoreCase(host, "localhost") ? "127.0.0.1" : host;
}

Failure failConnect(ConnectFailure reason, std::string_view message, SocketParams& sp, LogBase& log) {
  sp.connectFailReason = reason;
  return log.fail(message);
}

Failure failLookup(SocketParams& sp, LogBase& log) {
  sp.otherError = true;
  const auto reason = sp.timedOut ? ConnectFailure::DnsTimeout : ConnectFailure::DnsFailed;
  return failConnect(sp.aborted ? ConnectFailure::Aborted : reason, "Domain to IP address resolution failed.",
                     sp, log);
}

}  // namespace

Ref<QuorvanSocket> QuorvanSocket::connectSocket(const HostPort& target, const TcpSettings& settings,
                                                SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "connectSocket"};
  sp.initFlags();
  // Every connection passes here, to a proxy too: a host name is never trimmed into another one.
  if (hostHoldsLineEnd(target.host)) return log.fail("The host name holds CR, LF or NUL.");
  if (log.isVerbose()) {
    log.logData("domainOrIpAddress", withPasswordsMasked(target.host));
    log.logDataLong("port", target.port);
    log.logDataLong("connectTimeoutMs", settings.connectTimeoutMs);
  }
  sp.progressInfo("SocketConnect", target.toText());

  const std::string host = normalizeHostname(target.host);
  if (host.empty()) {
    return failConnect(ConnectFailure::EmptyHostname, "Cannot connect, hostname is zero length", sp, log);
  }
  if (!std::in_range<uint16_t>(target.port)) {
    return failConnect(ConnectFailure::Rejected, "The port must be from 0 to 65535.", sp, log);
  }

  const std::optional<IpAddress> literal = parseIpAddress(host);
  auto socket = literal ? connectToAddress({*literal, static_cast<uint16_t>(target.port)}, settings, sp, log)
                        : connectToName({extractHostname(host), target.port}, settings, sp, log);
  if (socket) sp.progressInfo("SocketConnected", target.toText());
  return socket;
}

// Tries the cached address, then those of a fresh look-up, for as long as they are refused outright.
Ref<QuorvanSocket> QuorvanSocket::connectToName(const HostPort& target, const TcpSettings& settings,
                                                SocketParams& sp, LogBase& log) {
  const auto port = static_cast<uint16_t>(target.port);
  if (const std::optional<IpAddress> cached = DnsCache::dnsCacheLookup(target.host)) {
    log.logData("dnsCacheHit", ipAddressToText(*cached));
    auto socket = connectToAddress({*cached, port}, settings, sp, log);
    if (socket || sp.timedOut || sp.aborted) return socket;
  }

  auto addresses = resolveHostname(target.host, std::nullopt, settings.connectTimeoutMs, sp, log).addresses;
  if (addresses.empty()) return failLookup(sp, log);

  const IpFamily preferred = settings.preferIpv6 && !preferIpv4 ? IpFamily::V6 : IpFamily::V4;
  std::stable_partition(addresses.begin(), addresses.end(),
                        [&](const IpAddress& address) { return address.family == preferred; });

  for (const IpAddress& address : addresses) {
    if (auto socket = connectToAddress({address, port}, settings, sp, log)) {
      if (address.family == IpFamily::V4 && addresses.front().family == IpFamily::V6) preferIpv4 = true;
      DnsCache::dnsCacheInsert(target.host, address);
      return socket;
    }
    if (sp.timedOut || sp.aborted) break;
  }
  return nullptr;
}

Ref<QuorvanSocket> QuorvanSocket::connectToAddress(const platform::SocketAddress& address,
                                                   const TcpSettings& settings, SocketParams& sp,
                                                   LogBase& log) {
  const LogContextExitor context{log, "connect", log.isVerbose()};
  if (log.isVerbose()) log.logData("ipAddress", ipAddressToText(address.ip));
  sp.initFlags();

  auto socket = create(address.ip.family, false, settings, log);
  if (!socket)
    return failConnect(ConnectFailure::Internal, "Failed to create socket for connecting.", sp, log);
  socket->setKeepAlive(true);

  if (!settings.clientIpAddress.empty() || settings.clientPort != 0) {
    log.logData("bindIpAddr", settings.clientIpAddress);
    log.logDataLong("bindPort", settings.clientPort);

    // The port's last connection may still be in TIME_WAIT.
    socket->m_handle->setOption(platform::SocketOption::ReuseAddress, true);
    if (!socket->bindToPort(address.ip.family, settings.clientIpAddress, settings.clientPort, log)) {
      return failConnect(ConnectFailure::Internal, "Failed to bind to local IP address", sp, log);
    }
  }
  return socket->connect(address, settings.connectTimeoutMs, sp, log) ? socket : nullptr;
}

bool QuorvanSocket::connect(const platform::SocketAddress& address, uint32_t timeoutMs, SocketParams& sp,
                            LogBase& log) {
  SocketResult result = m_handle->connect(address);
  if (result.wouldBlock()) {
    if (!waitWriteable(timeoutMs, sp, log)) {
      if (sp.timedOut) log.logError("timeout waiting for connect to complete;");
      sp.logSocketResults("failedWaitToConnect", log);

      const auto reason = sp.timedOut ? ConnectFailure::Timeout : ConnectFailure::Rejected;
      sp.connectFailReason = sp.aborted ? ConnectFailure::Aborted : reason;
      return false;
    }
    result = m_handle->connectResult();
  }

  if (!result) {
    sp.socketErrorKind = logSocketError(result, log);
    return failConnect(ConnectFailure::Rejected, "Connection attempt failed.", sp, log);
  }

  m_sendMon.resetPerformanceMon();
  m_receiveMon.resetPerformanceMon();
  if (log.isVerbose()) {
    const HostPort local = getLocalAddress();
    log.logData("myIP", local.host);
    log.logDataLong("myPort", local.port);
    log.logInfo("socket connect successful.");
  }
  return true;
}

}  // namespace quorvan
