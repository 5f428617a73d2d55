#include "js/classes/ssh_client_members.h"
#include "net/ssh/cls_ssh.h"
#include "net/ssh/tunnel/cls_ssh_tunnel.h"

namespace quorvan::js {

void defineSshTunnel(Module& module) {
  using C = ClsSshTunnel;
  auto tunnel = module.eventClass<C>("SshTunnel").talksToServer().oneCommandAtATime();
  tunnel.doc(
      "Forwards a local port through an SSH server, to one destination or, as a SOCKS proxy, to where each "
      "client asks. The forwarding runs on a thread of its own, and goes on after the object is gone unless "
      "it "
      "was stopped.");
  addSshConnectionMembers(tunnel);
  tunnel.test("IsSshConnected", &C::IsSshConnected).doc("Whether the connection to the SSH server is open.");
  addSshLoginMembers(tunnel);

  tunnel.topic("Forwarding")
      .status("BeginAccepting", &C::BeginAccepting, {"listenPort"}, withAsync)
      .doc(
          "Listens on `listenPort` (0 for any free one, see `ListenPort`) and forwards each client through "
          "the SSH connection, which must be logged in by then. False when it is already listening, not "
          "connected, has no destination, or cannot bind the port.")
      .status("StopAccepting", &C::StopAccepting, {"waitForThreads"})
      .doc(
          "Closes the listening port; clients already forwarded go on. Always true.\n"
          "@param waitForThreads Ignored: it takes effect before it returns.")
      .status("DisconnectAllClients", &C::DisconnectAllClients, {"waitForThreads"})
      .doc(
          "Drops every forwarded client, and goes on listening. Always true.\n"
          "@param waitForThreads Ignored: it takes effect before it returns.")
      .status("CloseTunnel", &C::CloseTunnel, {"waitForThreads"})
      .doc(
          "Drops every client and stops serving the SSH connection, which stays open. The port goes on "
          "listening (see `StopAccepting`), and the next client it takes starts the forwarding again. Always "
          "true.\n"
          "@param waitForThreads Ignored: it takes effect before it returns.")
      .property("DestHostname", &C::get_DestHostname, &C::put_DestHostname)
      .doc("The host that clients are forwarded to, as the SSH server resolves it; empty by default.")
      .property("DestPort", &C::get_DestPort, &C::put_DestPort)
      .doc("The port that clients are forwarded to; 0 by default.")
      .property("DynamicPortForwarding", &C::get_DynamicPortForwarding, &C::put_DynamicPortForwarding)
      .doc(
          "Set true to act as a SOCKS4 or SOCKS5 proxy, forwarding each client to where it asks instead of "
          "`DestHostname`; false by default. A SOCKS4a request is refused.")
      .property("InboundSocksUsername", &C::get_InboundSocksUsername, &C::put_InboundSocksUsername)
      .doc(
          "The user name that SOCKS clients must give, as the user ID of SOCKS4 or the login of SOCKS5; "
          "empty, the default, for none.")
      .property("InboundSocksPassword", &C::get_InboundSocksPassword, &C::put_InboundSocksPassword)
      .doc(
          "The password that SOCKS5 clients must give; empty, the default, for none. SOCKS4 clients, which "
          "cannot give one, are then refused.")
      .property("IsAccepting", &C::get_IsAccepting)
      .doc("Whether the tunnel listens for clients.")
      .property("ListenPort", &C::get_ListenPort)
      .doc("The port on which the tunnel listens, once `BeginAccepting` has bound it.")
      .property("ListenBindIpAddress", &C::get_ListenBindIpAddress, &C::put_ListenBindIpAddress)
      .doc(
          "The local address to listen on, such as \"0.0.0.0\" for every interface; empty, the default, for "
          "the loopback address alone (\"127.0.0.1\", or \"::1\" with `PreferIpv6`), so that only this "
          "machine can use the tunnel.")
      .property("OutboundBindIpAddress", &C::get_OutboundBindIpAddress, &C::put_OutboundBindIpAddress)
      .doc("Kept for old scripts; nothing reads it.")
      .property("OutboundBindPort", &C::get_OutboundBindPort, &C::put_OutboundBindPort)
      .doc("Kept for old scripts; nothing reads it.")
      .text("GetCurrentState", &C::GetCurrentState)
      .doc(
          "The state of the forwarding as XML: the bytes carried each way, the open channels of the SSH "
          "connection, and each forwarded client.");

  tunnel.topic("Errors and logging")
      .property(content("AcceptLog"), &C::get_AcceptLog, &C::put_AcceptLog)
      .doc(
          "The log of accepting clients, kept while `KeepAcceptLog` is true. Setting it empties the log and "
          "starts it with the text given.")
      .property(noNul("AcceptLogPath"), &C::get_AcceptLogPath, &C::put_AcceptLogPath)
      .doc("A file to which the log of accepting clients is appended; empty, the default, for none.")
      .property("KeepAcceptLog", &C::get_KeepAcceptLog, &C::put_KeepAcceptLog)
      .doc("Set true to keep the log of accepting clients in `AcceptLog`; false by default.")
      .property(content("TunnelLog"), &C::get_TunnelLog, &C::put_TunnelLog)
      .doc(
          "The log of the forwarding, kept while `KeepTunnelLog` is true. Setting it empties the log and "
          "starts it with the text given.")
      .property(noNul("TunnelLogPath"), &C::get_TunnelLogPath, &C::put_TunnelLogPath)
      .doc("A file to which the log of the forwarding is appended; empty, the default, for none.")
      .property("KeepTunnelLog", &C::get_KeepTunnelLog, &C::put_KeepTunnelLog)
      .doc("Set true to keep the log of the forwarding in `TunnelLog`; false by default.");
  addSshProxyMembers(tunnel);
}

}  // namespace quorvan::js
