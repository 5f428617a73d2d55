#include "js/classes/ssh_client_members.h"
#include "net/ssh/cls_ssh.h"
#include "net/ssh/tunnel/cls_ssh_tunnel.h"

namespace quorvan::js {

void defineSshTunnel(Module& module) {
  using C = ClsSshTunnel;
  auto tunnel = module.eventClass<C>("SshTunnel");
  addSshConnectionMembers(tunnel);
  addSshLoginMembers(tunnel);
  addSshProxyMembers(tunnel);

  tunnel.property("AcceptLog", &C::get_AcceptLog, &C::put_AcceptLog)
      .property("AcceptLogPath", &C::get_AcceptLogPath, &C::put_AcceptLogPath)
      .property("DestHostname", &C::get_DestHostname, &C::put_DestHostname)
      .property("DestPort", &C::get_DestPort, &C::put_DestPort)
      .property("DynamicPortForwarding", &C::get_DynamicPortForwarding, &C::put_DynamicPortForwarding)
      .property("InboundSocksPassword", &C::get_InboundSocksPassword, &C::put_InboundSocksPassword)
      .property("InboundSocksUsername", &C::get_InboundSocksUsername, &C::put_InboundSocksUsername)
      .property("IsAccepting", &C::get_IsAccepting)
      .property("KeepAcceptLog", &C::get_KeepAcceptLog, &C::put_KeepAcceptLog)
      .property("KeepTunnelLog", &C::get_KeepTunnelLog, &C::put_KeepTunnelLog)
      .property("ListenBindIpAddress", &C::get_ListenBindIpAddress, &C::put_ListenBindIpAddress)
      .property("ListenPort", &C::get_ListenPort)
      .property("OutboundBindIpAddress", &C::get_OutboundBindIpAddress, &C::put_OutboundBindIpAddress)
      .property("OutboundBindPort", &C::get_OutboundBindPort, &C::put_OutboundBindPort)
      .property("TunnelLog", &C::get_TunnelLog, &C::put_TunnelLog)
      .property("TunnelLogPath", &C::get_TunnelLogPath, &C::put_TunnelLogPath)
      .status("BeginAccepting", &C::BeginAccepting, {"listenPort"}, withAsync)
      .status("CloseTunnel", &C::CloseTunnel, {"waitForThreads"})
      .status("DisconnectAllClients", &C::DisconnectAllClients, {"waitForThreads"})
      .text("GetCurrentState", &C::GetCurrentState)
      .test("IsSshConnected", &C::IsSshConnected)
      .status("StopAccepting", &C::StopAccepting, {"waitForThreads"});
}

}  // namespace quorvan::js
