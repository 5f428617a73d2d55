#include "net/socket/tcp_stream.h"

#include <utility>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/url_object.h"
#include "net/socket/proxy_clients.h"
#include "net/socket/quorvan_socket.h"

namespace quorvan {
namespace {

bool usesConnect(bool tlsFollows, const _clsHttpProxyClient& proxy) {
  if (!proxy.hasHttpProxy() || proxy.directTls) return false;
  return tlsFollows || !proxy.forHttp || proxy.isMultiStepProxyAuth();
}

Ref<ByteStream> tunnelThroughProxy(const ProxyCall& call, const TcpSettings& settings, SocketParams& sp,
                                   LogBase& log) {
  if (!std::in_range<uint16_t>(call.target.port)) return log.fail("The port must be from 0 to 65535.");
  if (settings.socks.version == 4) return socks4Connect(call, settings.socks, sp, log);
  if (settings.socks.version == 5) return socks5Connect(call, settings.socks, sp, log);

  if (log.isVerbose()) log.logInfo("Using HTTP proxy CONNECT...");
  return httpProxyConnect(call, settings.httpProxy, sp, log);
}

// For a proxy that was reached, but did not open the tunnel.
ConnectFailure reasonFromFlags(const SocketParams& sp) {
  if (sp.aborted) return ConnectFailure::Aborted;
  return sp.timedOut ? ConnectFailure::Timeout : ConnectFailure::Rejected;
}

}  // namespace

bool hostNameIsClean(std::string_view host, LogBase& log) {
  return !hostHoldsLineEnd(host) || log.fail("The host name holds CR, LF or NUL.");
}

bool leadsToHttpProxy(bool tlsFollows, const TcpSettings& settings) {
  const _clsHttpProxyClient& proxy = settings.httpProxy;
  return settings.socks.version == 0 && proxy.hasHttpProxy() && proxy.forHttp &&
         !usesConnect(tlsFollows, proxy);
}

Ref<ByteStream> openTcpStream(const HostPort& target, bool tlsFollows, TcpSettings& settings,
                              uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  sp.initFlags();
  sp.connectedViaProxy = false;
  if (!hostNameIsClean(target.host, log)) return nullptr;

  const HostPort httpProxy = settings.httpProxy.getEffectiveHttpProxy(tlsFollows, log);
  const auto dial = [&](const HostPort& peer) -> Ref<ByteStream> {
    auto socket = QuorvanSocket::connectSocket(peer, settings, sp, log);
    if (!socket) logConnectFailReason(sp.connectFailReason, log);
    return socket;
  };

  if (leadsToHttpProxy(tlsFollows, settings)) {
    if (log.isVerbose()) log.logInfo("Using HTTP proxy without CONNECT...");
    return dial(httpProxy);
  }
  if (settings.socks.version == 0 && !usesConnect(tlsFollows, settings.httpProxy)) return dial(target);

  const ProxyCall call{{std::string{trimmed(target.host)}, target.port},
                       tlsFollows,
                       dial,
                       static_cast<uint32_t>(settings.connectTimeoutMs),
                       timeoutMs};
  Ref<ByteStream> stream = tunnelThroughProxy(call, settings, sp, log);
  sp.connectedViaProxy = static_cast<bool>(stream);
  if (!stream && sp.connectFailReason == ConnectFailure::None) sp.connectFailReason = reasonFromFlags(sp);
  return stream;
}

}  // namespace quorvan
