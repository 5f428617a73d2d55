#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "docmodel/json/cls_json_object.h"
#include "js/classes/connection_members.h"
#include "net/connection/cls_socket.h"
#include "net/ssh/cls_ssh.h"
#include "pki/keys/cls_ssh_key.h"

namespace quorvan::js {
namespace {

using C = ClsSocket;

template <auto member, class Owner, class Result, class... Parameters>
constexpr auto forwarder(Result (Owner::*)(Parameters...)) {
  return &C::callOnSelected<member, Result, Parameters...>;
}

template <auto member, class Owner, class Result, class... Parameters>
constexpr auto forwarder(Result (Owner::*)(Parameters...) const) {
  return &C::callOnSelected<member, Result, Parameters...>;
}

// A member that, on a set, acts on the selected socket.
template <auto member>
constexpr auto selected = forwarder<member>(member);

void addOwnProperties(ClassBuilder<C>& socket) {
  socket.property("AlpnProtocol", &C::get_AlpnProtocol, &C::put_AlpnProtocol)
      .property("ClientIpAddress", &C::get_ClientIpAddress, &C::put_ClientIpAddress)
      .property("ClientPort", &C::get_ClientPort, &C::put_ClientPort)
      .property("ConnectFailReason", &C::get_ConnectFailReason)
      .property("HttpProxyForHttp", &C::get_HttpProxyForHttp, &C::put_HttpProxyForHttp)
      .property("ListenIpv6", &C::get_PreferIpv6, &C::put_PreferIpv6)
      .property("ListenPort", &C::get_ListenPort)
      .property("MyIpAddress", &C::get_MyIpAddress)
      .property("NumSocketsInSet", &C::get_NumSocketsInSet)
      .property("PreferIpv6", &C::get_PreferIpv6, &C::put_PreferIpv6)
      .property("RcvBytesPerSec", &C::get_RcvBytesPerSec)
      .property("SelectorIndex", &C::get_SelectorIndex, &C::put_SelectorIndex)
      .property("SelectorReadIndex", &C::get_SelectorReadIndex, &C::put_SelectorReadIndex)
      .property("SelectorWriteIndex", &C::get_SelectorWriteIndex, &C::put_SelectorWriteIndex)
      .property("SendBytesPerSec", &C::get_SendBytesPerSec)
      .property("SniHostname", &C::get_SniHostname, &C::put_SniHostname)
      .property("Version", &C::get_Version);
}

void addSelectedProperties(ClassBuilder<C>& socket) {
  socket.property("AcceptFailReason", selected<&C::get_AcceptFailReason>)
      .property("BandwidthThrottleDown", selected<&C::get_BandwidthThrottleDown>,
                selected<&C::put_BandwidthThrottleDown>)
      .property("BandwidthThrottleUp", selected<&C::get_BandwidthThrottleUp>,
                selected<&C::put_BandwidthThrottleUp>)
      .property("BigEndian", selected<&C::get_BigEndian>, selected<&C::put_BigEndian>)
      .property("DebugLogFilePath", selected<&C::get_DebugLogFilePath>, selected<&C::put_DebugLogFilePath>)
      .property("ElapsedSeconds", selected<&C::get_ElapsedSeconds>)
      .property("IsConnected", selected<&C::get_IsConnected>)
      .property("KeepAlive", selected<&C::get_KeepAlive>, selected<&C::put_KeepAlive>)
      .property("KeepSessionLog", selected<&C::get_KeepSessionLog>, selected<&C::put_KeepSessionLog>)
      .property("LastErrorHtml", selected<&C::get_LastErrorHtml>)
      .property("LastErrorText", selected<&C::get_LastErrorText>)
      .property("LastErrorXml", selected<&C::get_LastErrorXml>)
      .property("LastMethodFailed", selected<&C::get_LastMethodFailed>)
      .property("LocalIpAddress", selected<&C::get_LocalIpAddress>)
      .property("LocalPort", selected<&C::get_LocalPort>)
      .property("MaxReadIdleMs", selected<&C::get_MaxReadIdleMs>, selected<&C::put_MaxReadIdleMs>)
      .property("MaxSendIdleMs", selected<&C::get_MaxSendIdleMs>, selected<&C::put_MaxSendIdleMs>)
      .property("ObjectId", selected<&C::get_ObjectId>)
      .property("ReceivedCount", selected<&C::get_ReceivedCount>, selected<&C::put_ReceivedCount>)
      .property("ReceivedInt", selected<&C::get_ReceivedInt>, selected<&C::put_ReceivedInt>)
      .property("ReceiveFailReason", selected<&C::get_ReceiveFailReason>)
      .property("ReceivePacketSize", selected<&C::get_ReceivePacketSize>, selected<&C::put_ReceivePacketSize>)
      .property("RemoteIpAddress", selected<&C::get_RemoteIpAddress>)
      .property("RemotePort", selected<&C::get_RemotePort>)
      .property("SendFailReason", selected<&C::get_SendFailReason>)
      .property("SendPacketSize", selected<&C::get_SendPacketSize>, selected<&C::put_SendPacketSize>)
      .property("SessionLog", selected<&C::get_SessionLog>)
      .property("SessionLogEncoding", selected<&C::get_SessionLogEncoding>,
                selected<&C::put_SessionLogEncoding>)
      .property("SoReuseAddr", selected<&C::get_SoReuseAddr>, selected<&C::put_SoReuseAddr>)
      .property("Ssl", selected<&C::get_Ssl>, selected<&C::put_Ssl>)
      .property("StringCharset", selected<&C::get_StringCharset>, selected<&C::put_StringCharset>)
      .property("TcpNoDelay", selected<&C::get_TcpNoDelay>, selected<&C::put_TcpNoDelay>)
      .property("UserData", selected<&C::get_UserData>, selected<&C::put_UserData>)
      .property("VerboseLogging", selected<&C::get_VerboseLogging>, selected<&C::put_VerboseLogging>);
}

void addConnectionMethods(ClassBuilder<C>& socket) {
  socket.object("AcceptNextConnection", selected<&C::AcceptNextConnection>, {"maxWaitMs"}, withAsync)
      .status("BindAndListen", selected<&C::BindAndListen>, {"port", "backlog"}, withAsync)
      .count("BindAndListenPortRange", selected<&C::BindAndListenPortRange>,
             {"startPort", "endPort", "backlog"}, withAsync)
      .text("BuildHttpGetRequest", selected<&C::BuildHttpGetRequest>, {"url"})
      .count("CheckWriteable", selected<&C::CheckWriteable>, {"maxWaitMs"}, withAsync)
      .none("ClearSessionLog", selected<&C::ClearSessionLog>)
      .object("CloneSocket", selected<&C::CloneSocket>)
      .test("Close", &C::Close, {"maxWaitMs"}, withAsync)
      .status("Connect", selected<&C::Connect>, {"hostname", "port", "ssl", "maxWaitMs"}, withAsync)
      .none("DnsCacheClear", &C::DnsCacheClear)
      .text("DnsLookup", selected<&C::DnsLookup>, {"hostname", "maxWaitMs"}, withAsync)
      .object("LastJsonData", &C::LastJsonData)
      .test("PollDataAvailable", selected<&C::PollDataAvailable>, {}, withAsync)
      .none("ResetPerf", &C::ResetPerf, {"rcvPerf"})
      .count("SelectForReading", &C::SelectForReading, {"timeoutMs"}, withAsync)
      .count("SelectForWriting", &C::SelectForWriting, {"timeoutMs"}, withAsync)
      .none("SleepMs", &C::SleepMs, {"milliseconds"})
      .none("StartTiming", &C::StartTiming)
      .status("TakeConnection", &C::TakeConnection, {"source"})
      .status("TakeSocket", &C::TakeSocket, {"source"});
}

void addReceiveMethods(ClassBuilder<C>& socket) {
  socket.status("ReceiveBd", selected<&C::ReceiveBd>, {"binData"}, withAsync)
      .status("ReceiveBdN", selected<&C::ReceiveBdN>, {"numBytes", "binData"}, withAsync)
      .status("ReceiveByte", selected<&C::ReceiveByte>, {"isUnsigned"}, withAsync)
      .bytes("ReceiveBytes", selected<&C::ReceiveBytes>, {}, withAsync)
      .text("ReceiveBytesENC", selected<&C::ReceiveBytesENC>, {"encoding"}, withAsync)
      .bytes("ReceiveBytesN", selected<&C::ReceiveBytesN>, {"numBytes"}, withAsync)
      .status("ReceiveBytesToFile", selected<&C::ReceiveBytesToFile>, {"path"}, withAsync)
      .count("ReceiveCount", selected<&C::ReceiveCount>, {}, withAsync)
      .status("ReceiveInt16", selected<&C::ReceiveInt16>, {"bigEndian", "isUnsigned"}, withAsync)
      .status("ReceiveInt32", selected<&C::ReceiveInt32>, {"bigEndian"}, withAsync)
      .text("ReceiveNBytesENC", selected<&C::ReceiveNBytesENC>, {"numBytes", "encoding"}, withAsync)
      .status("ReceiveSb", selected<&C::ReceiveSb>, {"builder"}, withAsync)
      .text("ReceiveString", selected<&C::ReceiveString>, {}, withAsync)
      .text("ReceiveStringMaxN", selected<&C::ReceiveStringMaxN>, {"maxBytes"}, withAsync)
      .text("ReceiveStringUntilByte", selected<&C::ReceiveStringUntilByte>, {"byte"}, withAsync)
      .text("ReceiveToCRLF", selected<&C::ReceiveToCRLF>, {}, withAsync)
      .bytes("ReceiveUntilByte", selected<&C::ReceiveUntilByte>, {"byte"}, withAsync)
      .status("ReceiveUntilByteBd", selected<&C::ReceiveUntilByteBd>, {"byte", "binData"}, withAsync)
      .text("ReceiveUntilMatch", selected<&C::ReceiveUntilMatch>, {"match"}, withAsync);
}

void addSendMethods(ClassBuilder<C>& socket) {
  socket.status("SendBd", selected<&C::SendBd>, {"binData", "offset", "numBytes"}, withAsync)
      .status("SendByte", selected<&C::SendByte>, {"value"}, withAsync)
      .status("SendBytes", selected<&C::SendBytes>, {"bytes"}, withAsync)
      .test("SendBytesENC", selected<&C::SendBytesENC>, {"encoded", "encoding"}, withAsync)
      .status("SendCount", selected<&C::SendCount>, {"count"}, withAsync)
      .status("SendInt16", selected<&C::SendInt16>, {"value", "bigEndian"}, withAsync)
      .status("SendInt32", selected<&C::SendInt32>, {"value", "bigEndian"}, withAsync)
      .status("SendSb", selected<&C::SendSb>, {"builder"}, withAsync)
      .status("SendString", selected<&C::SendString>, {"text"}, withAsync)
      .status("SendWakeOnLan", &C::SendWakeOnLan, {"macAddress", "port", "broadcastAddress"})
      .status("SendWakeOnLan2", &C::SendWakeOnLan2, {"macAddress", "port", "broadcastAddress", "password"});
}

void addTlsMethods(ClassBuilder<C>& socket) {
  socket.property("NumReceivedClientCerts", &C::get_NumReceivedClientCerts)
      .property("NumSslAcceptableClientCAs", &C::get_NumSslAcceptableClientCAs)
      .status("AddSslAcceptableClientCaDn", &C::AddSslAcceptableClientCaDn, {"certAuthDN"})
      .status("ConvertFromSsl", selected<&C::ConvertFromSsl>, {}, withAsync)
      .status("ConvertToSsl", selected<&C::ConvertToSsl>, {}, withAsync)
      .object("GetMyCert", selected<&C::GetMyCert>)
      .object("GetReceivedClientCert", &C::GetReceivedClientCert, {"index"})
      .text("GetSslAcceptableClientCaDn", &C::GetSslAcceptableClientCaDn, {"index"})
      .object("GetSslServerCert", selected<&C::GetSslServerCert>)
      .status("InitSslServer", selected<&C::InitSslServer>, {"cert"})
      .status("TlsRenegotiate", selected<&C::TlsRenegotiate>, {}, withAsync);
}

void addSshMethods(ClassBuilder<C>& socket) {
  socket.status("SshAuthenticatePk", selected<&C::SshAuthenticatePk>, {"login", "privateKey"}, withAsync)
      .status("SshAuthenticatePw", selected<&C::SshAuthenticatePw>, {"login", "password"}, withAsync)
      .status("SshCloseTunnel", selected<&C::SshCloseTunnel>, {}, withAsync)
      .object("SshOpenChannel", selected<&C::SshOpenChannel>, {"hostname", "port", "ssl", "maxWaitMs"},
              withAsync)
      .status("SshOpenTunnel", selected<&C::SshOpenTunnel>, {"hostname", "port"}, withAsync)
      .status("UseSsh", &C::UseSsh, {"ssh"});
}

}  // namespace

void defineSocket(Module& module) {
  auto socket = module.eventClass<C>("Socket");
  socket.lastMethodSuccess().abortCurrent().heartbeatMs().percentDoneScale().uncommonOptions();
  socket.loadTaskCaller().loadTaskResult();

  addSocketBufferProperties(socket);
  addSocksProperties(socket);
  addHttpProxyProperties(socket);
  addTlsMembers(socket);
  addOwnProperties(socket);
  addSelectedProperties(socket);

  addConnectionMethods(socket);
  addReceiveMethods(socket);
  addSendMethods(socket);
  addTlsMethods(socket);
  addSshMethods(socket);
}

}  // namespace quorvan::js
