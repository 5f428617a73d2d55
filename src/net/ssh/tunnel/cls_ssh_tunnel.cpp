#include "net/ssh/tunnel/cls_ssh_tunnel.h"

#include "core/ascii.h"
#include "net/ssh/cls_ssh.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

constexpr ListenOptions listenOptions{.backlog = 200, .reuseAddress = true, .keepAlive = true};

// A port that is in use is not waited for.
constexpr int bindTimeoutMs = 1;

// Unless an address is named, only this machine may use the tunnel: on every interface anyone who reaches the
// port would travel on our login, as OpenSSH's local forwards without GatewayPorts do not allow.
std::string listenAddress(std::string named, bool ipv6) {
  if (!trimmed(named).empty()) return named;
  return ipv6 ? "::1" : "127.0.0.1";
}

}  // namespace

Ref<SshTransport> ClsSshTunnel::checkConnected(LogBase& log) {
  if (!get_IsConnected()) return log.fail("Not yet connected to the SSH tunnel.");
  return getSshTransport();
}

void ClsSshTunnel::handleLostConnection(LogBase& log) {
  const Ref<SshTransport> transport = getSshTransport();
  if (!transport || !transport->ending()) return;

  log.logError("Lost connection to SSH server.");
  setSshTransport(nullptr);
}

bool ClsSshTunnel::Connect(Text hostname, int port, ProgressEvent* events) {
  MethodFrame call{*this, "Connect_SshTunnel", events};
  return call.finish(connectInner(nullptr, hostname, port, call));
}

bool ClsSshTunnel::ConnectThroughSsh(ClsSsh& jump, Text hostname, int port, ProgressEvent* events) {
  MethodFrame call{*this, "ConnectThroughSsh_Tunnel", events};
  return call.finish(connectInner(&jump, hostname, port, call));
}

bool ClsSshTunnel::connectInner(const ClsSsh* jump, std::string_view hostname, int port, MethodFrame& call) {
  LogBase& log = call.log();
  if (get_IsConnected()) return log.fail("The SSH tunnel already exists.");
  setSshTransport(nullptr);

  SocketParams sp{call.monitor()};
  SshSettings settings{.ignoreIntervalMs =
                           log.hasOption("NoKeepAliveIgnoreMsg") ? 0 : sshKeepAliveIntervalMs};
  const Ref<SshTransport> transport = connectTransport(jump, hostname, port, settings, sp, log);
  if (!transport || !transport->sendIgnore(sp, log)) return false;

  transport->getUnderlyingSocket()->setKeepAlive(true);
  setSshTransport(transport);
  m_forwarder->manage(transport);
  return true;
}

bool ClsSshTunnel::IsSshConnected() {
  const LightFrame call{*this, "IsSshConnected"};
  return get_IsConnected();
}

bool ClsSshTunnel::checkDestination(LogBase& log) const {
  const TunnelSettings settings = m_forwarder->settings();
  log.logDataBool("dynamicPortForwarding", settings.dynamicPortForwarding);
  if (settings.dynamicPortForwarding) return true;

  const auto& [host, port] = settings.destination;
  log.logData("destHostname", host);
  log.logDataLong("destPort", port);
  if (port != 0 && !host.empty()) return true;

  if (port == 0) log.logError("Invalid static destination port.");
  if (host.empty()) log.logError("Invalid static destination hostname or IP address.");
  return log.fail(
      "The solution is to either turn on DynamicPortForwarding, or set a static destination host and port.");
}

bool ClsSshTunnel::BeginAccepting(int listenPort, ProgressEvent* events) {
  MethodFrame call{*this, "BeginAccepting", events};
  call.log().logDataLong("listenPort", listenPort);
  if (get_IsAccepting()) return call.fail("Background thread for listening is already running or starting.");

  m_listenPort = listenPort;
  if (!checkDestination(call.log()) || !checkConnected(call.log())) return call.fail();

  TcpSettings tcp = tcpSettings();
  tcp.clientIpAddress = listenAddress(m_listenBindIpAddress.getUtf8(), tcp.preferIpv6);
  tcp.connectTimeoutMs = bindTimeoutMs;
  SocketParams sp{call.monitor()};
  const Ref<QuorvanSocket> listener =
      QuorvanSocket::listenOnPort(listenPort, listenOptions, tcp, sp, call.log());
  if (!listener) return call.fail("bind-and-listen failed.");

  m_listenPort = listener->getLocalAddress().port;
  m_forwarder->beginAccepting(listener);
  call.log().logInfo("Listen thread started.");
  call.log().logDataLong("AllocatedListenPort", m_listenPort);
  return call.finish(true);
}

bool ClsSshTunnel::StopAccepting(bool) {
  MethodFrame call{*this, "StopAccepting"};
  m_forwarder->stopAccepting();
  return call.finish(true);
}

bool ClsSshTunnel::DisconnectAllClients(bool) {
  MethodFrame call{*this, "DisconnectAllClients"};
  m_forwarder->disconnectAllClients();
  return call.finish(true);
}

bool ClsSshTunnel::CloseTunnel(bool) {
  MethodFrame call{*this, "CloseTunnel"};
  m_forwarder->closeTunnel();
  return call.finish(true);
}

XString ClsSshTunnel::GetCurrentState() {
  const MethodFrame call{*this, "GetCurrentState"};
  return m_forwarder->stateXml();
}

void ClsSshTunnel::put_DestHostname(Text hostname) {
  m_forwarder->changeSettings(
      [&](TunnelSettings& settings) { settings.destination.host = hostname.getUtf8(); });
}

void ClsSshTunnel::put_DestPort(int port) {
  m_forwarder->changeSettings([&](TunnelSettings& settings) { settings.destination.port = port; });
}

void ClsSshTunnel::put_DynamicPortForwarding(bool on) {
  m_forwarder->changeSettings([&](TunnelSettings& settings) { settings.dynamicPortForwarding = on; });
}

void ClsSshTunnel::put_InboundSocksUsername(Text username) {
  m_forwarder->changeSettings([&](TunnelSettings& settings) { settings.socks.username = username; });
}

void ClsSshTunnel::put_InboundSocksPassword(Text password) {
  m_forwarder->changeSettings([&](TunnelSettings& settings) { settings.socks.password = password; });
}

}  // namespace quorvan
