#pragma once

#include "net/ssh/cls_ssh_client.h"
#include "net/ssh/tunnel/port_forwarder.h"

namespace quorvan {

class ClsSsh;

// The class `SshTunnel`: forwards a local port to one destination, or to those that SOCKS clients name. The
// forwarding goes on after this object is gone, unless it was stopped.
class ClsSshTunnel final : public _clsSshClient {
public:
  using Text = const XString&;

  bool Connect(Text hostname, int port, ProgressEvent* events);
  bool ConnectThroughSsh(ClsSsh& jump, Text hostname, int port, ProgressEvent* events);
  bool IsSshConnected();
  bool BeginAccepting(int listenPort, ProgressEvent* events);
  XString GetCurrentState();

  // These take effect at once, so there is never anything to wait for.
  bool StopAccepting(bool waitForThreads);
  bool DisconnectAllClients(bool waitForThreads);
  bool CloseTunnel(bool waitForThreads);

  XString get_DestHostname() const { return m_forwarder->settings().destination.host; }
  void put_DestHostname(Text hostname);
  int get_DestPort() const { return m_forwarder->settings().destination.port; }
  void put_DestPort(int port);
  bool get_DynamicPortForwarding() const { return m_forwarder->settings().dynamicPortForwarding; }
  void put_DynamicPortForwarding(bool on);
  XString get_InboundSocksUsername() const { return m_forwarder->settings().socks.username; }
  void put_InboundSocksUsername(Text username);
  XString get_InboundSocksPassword() const { return m_forwarder->settings().socks.password; }
  void put_InboundSocksPassword(Text password);

  bool get_IsAccepting() const { return m_forwarder->isAccepting(); }
  int get_ListenPort() const { return m_listenPort; }
  XString get_ListenBindIpAddress() const { return locked(m_listenBindIpAddress); }
  void put_ListenBindIpAddress(Text address) { setLocked(m_listenBindIpAddress, address); }

  // These have no effect.
  XString get_OutboundBindIpAddress() const { return locked(m_outboundBindIpAddress); }
  void put_OutboundBindIpAddress(Text address) { setLocked(m_outboundBindIpAddress, address); }
  int get_OutboundBindPort() const { return m_outboundBindPort; }
  void put_OutboundBindPort(int port) { m_outboundBindPort = port; }

  XString get_AcceptLog() const { return m_forwarder->acceptLog.getLogText(); }
  void put_AcceptLog(Text title) { m_forwarder->acceptLog.resetWithTitle(title); }
  XString get_AcceptLogPath() const { return m_forwarder->acceptLog.getLogFilePath(); }
  void put_AcceptLogPath(Text path) { m_forwarder->acceptLog.setLogFilePath(path); }
  bool get_KeepAcceptLog() const { return m_forwarder->acceptLog.getKeepInMemory(); }
  void put_KeepAcceptLog(bool keep) { m_forwarder->acceptLog.setKeepInMemory(keep); }

  XString get_TunnelLog() const { return m_forwarder->tunnelLog.getLogText(); }
  void put_TunnelLog(Text title) { m_forwarder->tunnelLog.resetWithTitle(title); }
  XString get_TunnelLogPath() const { return m_forwarder->tunnelLog.getLogFilePath(); }
  void put_TunnelLogPath(Text path) { m_forwarder->tunnelLog.setLogFilePath(path); }
  bool get_KeepTunnelLog() const { return m_forwarder->tunnelLog.getKeepInMemory(); }
  void put_KeepTunnelLog(bool keep) { m_forwarder->tunnelLog.setKeepInMemory(keep); }

private:
  Ref<SshTransport> checkConnected(LogBase& log) override;
  void handleLostConnection(LogBase& log) override;
  bool connectInner(const ClsSsh* jump, std::string_view hostname, int port, MethodFrame& call);
  bool checkDestination(LogBase& log) const;

  const Ref<PortForwarder> m_forwarder = makeRef<PortForwarder>();
  XString m_listenBindIpAddress;
  XString m_outboundBindIpAddress;
  AtomicValue<int> m_listenPort = 0;
  AtomicValue<int> m_outboundBindPort = 0;
};

}  // namespace quorvan
