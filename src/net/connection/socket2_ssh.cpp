// Connections that run in a channel of an SSH tunnel.
#include "core/ascii.h"
#include "net/connection/socket2.h"
#include "net/socket/cls_tcp.h"
#include "net/socket/tcp_stream.h"
#include "net/ssh/channel_stream.h"
#include "net/ssh/user_auth.h"

namespace quorvan {

bool Socket2::sshTunnel(const HostPort& server, _clsTcp& settings, SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "sshTunnel"};
  if (!hostNameIsClean(server.host, log)) return false;
  takeSshTransport(nullptr);
  log.logDataLong("tunnelIdleTimeoutMs", m_idleTimeoutMs);
  log.logDataLong("tunnelConnectTimeoutMs", settings.get_ConnectTimeoutMs());

  TcpSettings tcp = settings.tcpSettings();
  tcp.httpProxy.forHttp = false;
  tcp.httpProxy.directTls = false;

  SshSettings ssh{.idleTimeoutMs = m_idleTimeoutMs, .ignoreIntervalMs = sshKeepAliveIntervalMs};
  const HostPort trimmedServer{std::string{trimmed(server.host)}, server.port};
  const Ref<SshTransport> transport =
      SshTransport::sshConnectAndSetup(trimmedServer, ssh, tcp, nullptr, sp, log);
  if (!transport || !transport->sendIgnore(sp, log)) return false;

  takeSshTransport(transport);
  return true;
}

void Socket2::takeSshTransport(Ref<SshTransport> transport) {
  sockCloseNoLogging();
  setLayers({.tunnel = std::move(transport)});
}

bool Socket2::sshAuthenticatePw(std::string_view login, std::string_view password, SocketParams& sp,
                                LogBase& log) {
  return sshAuthenticate([&](SshUserAuth& auth) { return auth.sshAuthenticatePw(login, password); }, sp,
                         log) ||
         log.fail("SSH password authentication failed.");
}

bool Socket2::sshAuthenticatePk(std::string_view login, const _qvPublicKey& key, SocketParams& sp,
                                LogBase& log) {
  return sshAuthenticate([&](SshUserAuth& auth) { return auth.sshAuthenticatePk(login, std::nullopt, key); },
                         sp, log) ||
         log.fail("SSH publickey authentication failed.");
}

bool Socket2::sshAuthenticate(const std::function<bool(SshUserAuth&)>& steps, SocketParams& sp,
                              LogBase& log) {
  const Ref<SshTransport> transport = getSshTransport();
  if (!transport) return log.fail("No SSH connection established!");

  sp.initFlags();
  SshUserAuth auth{*transport, sp, log};
  if (steps(auth)) return true;

  if (transport->ending()) {
    log.logError("Socket connection lost.  Must reconnect with SSH server.");
    takeSshTransport(nullptr);
  }
  return false;
}

Ref<ByteStream> Socket2::sshOpenChannel(const HostPort& target, SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "sshOpenChannel"};
  const Ref<SshTransport> transport = getSshTransport();
  if (!transport) return log.fail("No SSH connection established!");

  // An ended tunnel is kept, so that connecting again fails and does not go around it.
  if (transport->ending()) return log.fail("SSH server disconnected.");
  return SshChannelStream::openDirectTcpChannel(transport, target, m_idleTimeoutMs, sp, log);
}

void Socket2::sshCloseTunnel() {
  const Ref<SshTransport> transport = getSshTransport();
  if (!transport) return;

  takeSshTransport(nullptr);
  if (transport->getRefCount() == 1) transport->sendDisconnect();
}

Ref<QuorvanSocket> Socket2::getTunnelSocket() const {
  const Ref<SshTransport> transport = getSshTransport();
  return transport ? transport->getUnderlyingSocket() : nullptr;
}

}  // namespace quorvan
