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

void addConnecting(ClassBuilder<C>& socket) {
  socket.topic("Connecting")
      .status("Connect", selected<&C::Connect>, {"hostname", "port", "ssl", "maxWaitMs"}, withAsync)
      .doc(
          "Connects to `hostname` (a name or IP address, not a URL) on `port`, with TLS when `ssl` is true. "
          "False when that fails, with the reason in `ConnectFailReason` and `LastErrorText`; a `hostname` "
          "holding CR or LF fails before connecting.\n"
          "@param maxWaitMs Milliseconds to wait for the connection; 0 for no practical limit. While "
          "`MaxReadIdleMs` is 0, the TLS handshake, and its retry without TLS 1.3, end within it too; "
          "otherwise each of the handshake's reads may wait `MaxReadIdleMs`.")
      .test("Close", &C::Close, {"maxWaitMs"}, withAsync)
      .doc(
          "Closes the connection, waiting up to `maxWaitMs` (at most 30 seconds) for the peer to close too. "
          "A selected socket of a set leaves the set; an SSH tunnel stays open. False only while a "
          "connection is being accepted.")
      .property("IsConnected", selected<&C::get_IsConnected>)
      .doc("Whether the connection is open.")
      .property("ConnectFailReason", &C::get_ConnectFailReason)
      .doc("Why the last `Connect` failed; 0 when it did not. The codes are listed in docs/sockets.md.")
      .text("DnsLookup", selected<&C::DnsLookup>, {"hostname", "maxWaitMs"}, withAsync)
      .doc("The IP address of `hostname`; null when it does not resolve within `maxWaitMs` milliseconds.")
      .none("DnsCacheClear", &C::DnsCacheClear)
      .doc("Forgets the host names that the process has looked up.")
      .property("ClientIpAddress", &C::get_ClientIpAddress, &C::put_ClientIpAddress)
      .doc("The local IP address to connect from; empty, the default, to let the system choose.")
      .property("ClientPort", &C::get_ClientPort, &C::put_ClientPort)
      .doc("The local port to connect from; 0, the default, to let the system choose.")
      .property("PreferIpv6", &C::get_PreferIpv6, &C::put_PreferIpv6)
      .doc("Whether a host with both kinds of address is reached over IPv6; `Global`'s setting by default.")
      .property("KeepAlive", selected<&C::get_KeepAlive>, selected<&C::put_KeepAlive>)
      .doc("Whether TCP keep-alive probes are sent on the connection; true by default.")
      .property("TcpNoDelay", selected<&C::get_TcpNoDelay>, selected<&C::put_TcpNoDelay>)
      .doc("Set true to send small pieces at once, without Nagle's delay; false by default.");
  addSocketBufferProperties(socket);
  socket
      .property("BandwidthThrottleDown", selected<&C::get_BandwidthThrottleDown>,
                selected<&C::put_BandwidthThrottleDown>)
      .doc("The most bytes per second to receive; 0, the default, for no limit.")
      .property("BandwidthThrottleUp", selected<&C::get_BandwidthThrottleUp>,
                selected<&C::put_BandwidthThrottleUp>)
      .doc("The most bytes per second to send; 0, the default, for no limit.")
      .property("LocalIpAddress", selected<&C::get_LocalIpAddress>)
      .doc("The IP address of this end of the connection; empty without one.")
      .property("LocalPort", selected<&C::get_LocalPort>)
      .doc("The port of this end of the connection; 0 without one.")
      .property("RemoteIpAddress", selected<&C::get_RemoteIpAddress>)
      .doc("The IP address of the peer; empty without a connection.")
      .property("RemotePort", selected<&C::get_RemotePort>)
      .doc("The port of the peer; 0 without a connection.")
      .property("MyIpAddress", &C::get_MyIpAddress)
      .doc("The IPv4 address of this computer's name; empty when it has none.")
      .signedCount("CheckWriteable", selected<&C::CheckWriteable>, {"maxWaitMs"}, withAsync)
      .doc(
          "1 when a send would not block, 0 when it still would after `maxWaitMs` milliseconds, -1 without a "
          "connection.")
      .test("PollDataAvailable", selected<&C::PollDataAvailable>, {}, withAsync)
      .doc("Whether data can be received at once, without waiting; for a listening socket, a connection.")
      .object("CloneSocket", selected<&C::CloneSocket>)
      .doc(
          "A second Socket on the same connection and settings, so that one thread can send while another "
          "receives. Closing either closes both.")
      .status("TakeConnection", &C::TakeConnection, {"source"})
      .doc(
          "Moves the connection, and its settings, from `source` to this object. False while either is "
          "running a method.")
      .text("BuildHttpGetRequest", selected<&C::BuildHttpGetRequest>, {"url"})
      .doc(
          "The text of an HTTP GET of `url`, with browser-like fields, to send yourself; null when the URL "
          "is not valid, or does not start with a scheme and \"://\".");
}

void addListening(ClassBuilder<C>& socket) {
  socket.topic("Listening")
      .status("BindAndListen", selected<&C::BindAndListen>, {"port", "backlog"}, withAsync)
      .doc(
          "Listens for connections on `port`, 0 for any free one (see `ListenPort`). False when the port "
          "cannot be bound.\n"
          "@param backlog How many connections may wait to be accepted.")
      .signedCount("BindAndListenPortRange", selected<&C::BindAndListenPortRange>,
                   {"startPort", "endPort", "backlog"}, withAsync)
      .doc(
          "Listens on the first free port from `startPort` to `endPort`, and returns it; -1 when none is "
          "free.\n"
          "@param backlog How many connections may wait to be accepted.")
      .object("AcceptNextConnection", selected<&C::AcceptNextConnection>, {"maxWaitMs"}, withAsync)
      .doc(
          "Waits up to `maxWaitMs` milliseconds (0 for no practical limit) for a connection, and returns it "
          "as a new Socket, after a TLS handshake when `Ssl` is true. Null on failure, with the reason in "
          "`AcceptFailReason`.")
      .property("AcceptFailReason", selected<&C::get_AcceptFailReason>)
      .doc(
          "Why the last `AcceptNextConnection` failed; 0 when it did not. The codes are listed in "
          "docs/sockets.md.")
      .property("ListenPort", &C::get_ListenPort)
      .doc("The port on which the socket listens; 0 when it does not.")
      .property("ListenIpv6", &C::get_PreferIpv6, &C::put_PreferIpv6)
      .doc("Whether to listen on IPv6; the same setting as `PreferIpv6`.")
      .property("SoReuseAddr", selected<&C::get_SoReuseAddr>, selected<&C::put_SoReuseAddr>)
      .doc("Whether a port may be bound again while old connections on it linger; true by default.");
}

void addReceiving(ClassBuilder<C>& socket) {
  socket.topic("Receiving")
      .bytes("ReceiveBytes", selected<&C::ReceiveBytes>, {}, withAsync)
      .doc(
          "Waits for data and returns what has arrived, up to `ReceivePacketSize` bytes from the network. "
          "An empty Buffer on failure, with the reason in `ReceiveFailReason`.")
      .status("ReceiveBd", selected<&C::ReceiveBd>, {"binData"}, withAsync)
      .doc("`ReceiveBytes`, adding the bytes to `binData`.")
      .status("ReceiveBytesToFile", selected<&C::ReceiveBytesToFile>, {"path"}, withAsync)
      .doc(
          "`ReceiveBytes`, adding the bytes to the end of the file at `path`. Bytes that cannot be written "
          "stay "
          "for the next receive, which reads them as though this call had not been made.")
      .text("ReceiveBytesENC", selected<&C::ReceiveBytesENC>, {"encoding"}, withAsync)
      .doc(
          "`ReceiveBytes`, as encoded text; null on failure.\n"
          "@param encoding \"base64\", \"hex\" and the like.")
      .bytes("ReceiveBytesN", selected<&C::ReceiveBytesN>, {"numBytes"}, withAsync)
      .doc(
          "Exactly `numBytes` bytes, waiting for all of them; an empty Buffer on failure. Text received "
          "after "
          "them reads as if they had been decoded: a shift, or a character, that they cut goes with them.")
      .status("ReceiveBdN", selected<&C::ReceiveBdN>, {"numBytes", "binData"}, withAsync)
      .doc("Adds exactly `numBytes` bytes to `binData`; on failure `binData` is left as it was.")
      .text("ReceiveNBytesENC", selected<&C::ReceiveNBytesENC>, {"numBytes", "encoding"}, withAsync)
      .doc(
          "Exactly `numBytes` bytes, as encoded text; null on failure.\n"
          "@param encoding \"base64\", \"hex\" and the like.")
      .text("ReceiveString", selected<&C::ReceiveString>, {}, withAsync)
      .doc(
          "Waits for data and returns what has arrived as text in `StringCharset`; null on failure. In a "
          "charset that shifts state (\"iso-2022-jp\", \"utf-7\"...) each text receive reads in the state "
          "that the receives before left, bytes received as bytes included. The rest of a character that a "
          "byte receive cut goes with those bytes: after the peer closes, a receive that finds only that "
          "rest fails. Where those bytes ran on past 4 KiB with no byte below '0' under another "
          "`StringCharset`, and the place of that character cannot be known in this one, the receive fails "
          "and leaves the bytes.")
      .status("ReceiveSb", selected<&C::ReceiveSb>, {"builder"}, withAsync)
      .doc("`ReceiveString`, adding the text to `builder`.")
      .text("ReceiveStringMaxN", selected<&C::ReceiveStringMaxN>, {"maxBytes"}, withAsync)
      .doc(
          "`ReceiveString`, taking at most `maxBytes` bytes, or the first character whole when it is longer "
          "(with a byte-order mark before it, which counts for none); "
          "after the peer has closed, what is left. The whole characters already held come without a wait. "
          "Null on failure or when `maxBytes` is 0.")
      .text("ReceiveStringUntilByte", selected<&C::ReceiveStringUntilByte>, {"byte"}, withAsync)
      .doc(
          "The text up to `byte`, which is taken but left out; null on failure. Under UTF-16 and UTF-32 "
          "`byte` is the character of that number; in a charset whose characters may take several bytes, "
          "such as \"shift_jis\", it is the character that the byte is alone, never a byte inside another.")
      .text("ReceiveToCRLF", selected<&C::ReceiveToCRLF>, {}, withAsync)
      .doc("The text up to and including the next CR LF; null on failure.")
      .text("ReceiveUntilMatch", selected<&C::ReceiveUntilMatch>, {content("match")}, withAsync)
      .doc(
          "The text up to and including the next `match`, which starts at a character, also where characters "
          "take several bytes, and in a charset that shifts state is a character as the text decodes in "
          "the connection's state; null on failure or when `match` is empty.")
      .bytes("ReceiveUntilByte", selected<&C::ReceiveUntilByte>, {"byte"}, withAsync)
      .doc("The bytes up to and including `byte`; an empty Buffer on failure.")
      .status("ReceiveUntilByteBd", selected<&C::ReceiveUntilByteBd>, {"byte", "binData"}, withAsync)
      .doc("`ReceiveUntilByte`, adding the bytes to `binData`.")
      .status("ReceiveByte", selected<&C::ReceiveByte>, {"isUnsigned"}, withAsync)
      .doc("Receives one byte into `ReceivedInt`, as 0 to 255 when `isUnsigned`, else -128 to 127.")
      .status("ReceiveInt16", selected<&C::ReceiveInt16>, {"bigEndian", "isUnsigned"}, withAsync)
      .doc("Receives a 16-bit integer into `ReceivedInt`, most significant byte first when `bigEndian`.")
      .status("ReceiveInt32", selected<&C::ReceiveInt32>, {"bigEndian"}, withAsync)
      .doc(
          "Receives a signed 32-bit integer into `ReceivedInt`, most significant byte first when "
          "`bigEndian`.")
      .signedCount("ReceiveCount", selected<&C::ReceiveCount>, {}, withAsync)
      .doc(
          "A 4-byte count, least significant byte first while `BigEndian` is true (the default), as "
          "`SendCount` sends it; -1 on failure.")
      .property("ReceivedInt", selected<&C::get_ReceivedInt>, selected<&C::put_ReceivedInt>)
      .doc("The integer that the last `ReceiveByte`, `ReceiveInt16` or `ReceiveInt32` received.")
      .property("ReceiveFailReason", selected<&C::get_ReceiveFailReason>)
      .doc("Why the last receive failed; 0 when it did not. The codes are listed in docs/sockets.md.")
      .property("ReceivePacketSize", selected<&C::get_ReceivePacketSize>, selected<&C::put_ReceivePacketSize>)
      .doc("The most bytes that one receive takes from the network, in bytes; 4,096 by default.")
      .property("MaxReadIdleMs", selected<&C::get_MaxReadIdleMs>, selected<&C::put_MaxReadIdleMs>)
      .doc(
          "Milliseconds that a receive waits for more data; 0, the default, for no practical limit. Each "
          "read "
          "of the TLS handshake of `Connect` waits as long, so a server that accepts the connection and "
          "stays "
          "silent holds it for twice this (the TLS 1.3 try and the retry without it), whatever `maxWaitMs` "
          "says; at 0 the handshake ends within `maxWaitMs`.")
      .property("StringCharset", selected<&C::get_StringCharset>, selected<&C::put_StringCharset>)
      .doc(
          "The charset of the text that is sent and received; \"ansi\" (Windows-1252) by default. A name "
          "that is not known means UTF-8. Text that it cannot carry fails a send with nothing sent, and "
          "bytes "
          "that are not text in it fail a receive and stay to be received again.")
      .property("BigEndian", selected<&C::get_BigEndian>, selected<&C::put_BigEndian>)
      .doc(
          "Sets the byte order of `SendCount` and `ReceiveCount`, in reverse: true, the default, sends the "
          "least significant byte first.")
      .property("ReceivedCount", selected<&C::get_ReceivedCount>, selected<&C::put_ReceivedCount>)
      .doc("The bytes received on the connection so far; it may be set, for instance to 0.");
}

void addSending(ClassBuilder<C>& socket) {
  socket.topic("Sending")
      .status("SendBytes", selected<&C::SendBytes>, {"bytes"}, withAsync)
      .doc(
          "Sends `bytes`; false when nothing is given or the send fails, with the reason in "
          "`SendFailReason`.")
      .status("SendBd", selected<&C::SendBd>, {"binData", "offset", "numBytes"}, withAsync)
      .doc(
          "Sends `numBytes` bytes of `binData` from `offset`; false when there are none there.\n"
          "@param numBytes How many bytes to send; 0 for all from `offset`.")
      .status("SendBytesENC", selected<&C::SendBytesENC>, {noNul("encoded"), "encoding"}, withAsync)
      .doc(
          "Decodes `encoded` and sends the bytes; false when it cannot be decoded or the send fails.\n"
          "@param encoding \"base64\", \"hex\" and the like.")
      .status("SendString", selected<&C::SendString>, {content("text")}, withAsync)
      .doc("Sends `text` encoded in `StringCharset`; false when it is empty or the send fails.")
      .status("SendSb", selected<&C::SendSb>, {"builder"}, withAsync)
      .doc("`SendString` with the text of `builder`.")
      .status("SendByte", selected<&C::SendByte>, {"value"}, withAsync)
      .doc("Sends the low byte of `value`.")
      .status("SendInt16", selected<&C::SendInt16>, {"value", "bigEndian"}, withAsync)
      .doc("Sends `value` in 2 bytes, most significant first when `bigEndian`.")
      .status("SendInt32", selected<&C::SendInt32>, {"value", "bigEndian"}, withAsync)
      .doc("Sends `value` in 4 bytes, most significant first when `bigEndian`.")
      .status("SendCount", selected<&C::SendCount>, {"count"}, withAsync)
      .doc("Sends `count` in 4 bytes, least significant first while `BigEndian` is true (the default).")
      .status("SendWakeOnLan", &C::SendWakeOnLan, {"macAddress", "port", "broadcastAddress"})
      .doc(
          "Broadcasts a Wake-on-LAN packet over UDP to wake the computer with that MAC address; false when "
          "it cannot be sent.\n"
          "@param macAddress 12 hex digits.\n"
          "@param port The UDP port, often 9.")
      .status("SendWakeOnLan2", &C::SendWakeOnLan2, {"macAddress", "port", "broadcastAddress", "password"})
      .doc(
          "`SendWakeOnLan` with a SecureOn password.\n"
          "@param macAddress 12 hex digits.\n"
          "@param password The SecureOn password in hex digits; empty for none.")
      .property("SendFailReason", selected<&C::get_SendFailReason>)
      .doc("Why the last send failed; 0 when it did not. The codes are listed in docs/sockets.md.")
      .property("SendPacketSize", selected<&C::get_SendPacketSize>, selected<&C::put_SendPacketSize>)
      .doc(
          "The size of the pieces, in bytes, in which a send with progress callbacks goes out; 65,535 by "
          "default.")
      .property("MaxSendIdleMs", selected<&C::get_MaxSendIdleMs>, selected<&C::put_MaxSendIdleMs>)
      .doc(
          "Milliseconds that a send waits for the peer to take more; 0, the default, for no practical "
          "limit.");
}

void addTls(ClassBuilder<C>& socket) {
  socket.topic("TLS")
      .property("Ssl", selected<&C::get_Ssl>, selected<&C::put_Ssl>)
      .doc("Whether `AcceptNextConnection` does a TLS handshake on each connection; false by default.")
      .property("SniHostname", &C::get_SniHostname, &C::put_SniHostname)
      .doc(
          "The server name to send in a TLS handshake, when it is not the host connected to; empty by "
          "default.")
      .property("AlpnProtocol", &C::get_AlpnProtocol, &C::put_AlpnProtocol)
      .doc(
          "The protocol to offer through ALPN in a TLS handshake, such as \"http/1.1\"; empty, the default, "
          "for none.");
  addTlsMembers(socket);
  socket.status("ConvertToSsl", selected<&C::ConvertToSsl>, {}, withAsync)
      .doc(
          "Starts TLS on the open connection: as the client, or as the server on an accepted connection "
          "after `InitSslServer`. False when the handshake fails.")
      .status("ConvertFromSsl", selected<&C::ConvertFromSsl>, {}, withAsync)
      .doc("Ends TLS on the connection, which stays open unencrypted; false when it had no TLS.")
      .status("TlsRenegotiate", selected<&C::TlsRenegotiate>, {}, withAsync)
      .doc("Runs a new TLS handshake on the connection; false when it fails.")
      .object("GetSslServerCert", selected<&C::GetSslServerCert>)
      .doc("The certificate of the TLS server connected to; null without one.")
      .topic("TLS server")
      .status("InitSslServer", selected<&C::InitSslServer>, {"cert"})
      .doc(
          "Makes this socket a TLS server with `cert`, which must have its private key; a socket not yet "
          "connected also gets `Ssl` true. False when no chain can be built for it.")
      .status("AddSslAcceptableClientCaDn", &C::AddSslAcceptableClientCaDn, {"certAuthDN"})
      .doc(
          "Names a certificate authority whose client certificates the TLS server asks for, by "
          "its distinguished name as `Cert.SubjectDN` or RFC 4514 writes it (\"C=US, O=\"Example, "
          "Inc.\"\" or \"C=US,O=Example\\, Inc.\"), in the certificate's order; the server sends "
          "that name, and admits a client whose chain ends at a root of that name. False when the "
          "name is empty.")
      .object("GetReceivedClientCert", &C::GetReceivedClientCert, {"index"})
      .doc(
          "The client certificate at `index`, from 0, that the TLS client sent; null when there is none "
          "there.")
      .property("NumReceivedClientCerts", &C::get_NumReceivedClientCerts)
      .doc("How many certificates the TLS client sent.")
      .object("GetMyCert", selected<&C::GetMyCert>)
      .doc("The certificate that this end presented in the TLS handshake; null without one.")
      .text("GetSslAcceptableClientCaDn", &C::GetSslAcceptableClientCaDn, {"index"})
      .doc(
          "The distinguished name at `index`, from 0, of the authorities whose client certificates the TLS "
          "server asked for; null when there is none there.")
      .property("NumSslAcceptableClientCAs", &C::get_NumSslAcceptableClientCAs)
      .doc("How many authorities the TLS server named in its certificate request.");
}

void addProxies(ClassBuilder<C>& socket) {
  socket.topic("Proxies");
  addSocksProperties(socket);
  addHttpProxyProperties(socket);
  socket.property("HttpProxyForHttp", &C::get_HttpProxyForHttp, &C::put_HttpProxyForHttp)
      .doc(
          "Set true to send unencrypted traffic to the HTTP proxy as it is, without CONNECT, for HTTP; false "
          "by default.");
}

void addSsh(ClassBuilder<C>& socket) {
  socket.topic("SSH tunnels")
      .status("SshOpenTunnel", selected<&C::SshOpenTunnel>, {"hostname", "port"}, withAsync)
      .doc(
          "Connects to the SSH server `hostname` on `port`, through which later connections can go; false "
          "when that fails.")
      .status("SshAuthenticatePw", selected<&C::SshAuthenticatePw>, {exact("login"), exact("password")},
              withAsync)
      .doc("Logs in to the tunnel's SSH server with a password; false when it refuses.")
      .status("SshAuthenticatePk", selected<&C::SshAuthenticatePk>, {exact("login"), "privateKey"}, withAsync)
      .doc("Logs in to the tunnel's SSH server with a private key; false when it refuses.")
      .object("SshOpenChannel", selected<&C::SshOpenChannel>, {"hostname", "port", "ssl", "maxWaitMs"},
              withAsync)
      .doc(
          "A new Socket connected, through the SSH tunnel, to `hostname` on `port`, with TLS when `ssl`; "
          "null when that fails.\n"
          "@param maxWaitMs Milliseconds to wait for the connection; 0 for no practical limit.")
      .status("SshCloseTunnel", selected<&C::SshCloseTunnel>, {}, withAsync)
      .doc("Closes the SSH tunnel.")
      .status("UseSsh", &C::UseSsh, {"ssh"})
      .doc(
          "Sends later connections through the SSH server that `ssh` is connected to, and switches that "
          "object's `StderrToStdout` off. False when `ssh` is not connected.");
}

void addSets(ClassBuilder<C>& socket) {
  socket.topic("Socket sets")
      .status("TakeSocket", &C::TakeSocket, {"source"})
      .doc("Moves the connection of `source` into this set; false while `source` is running a method.")
      .signedCount("SelectForReading", &C::SelectForReading, {"timeoutMs"}, withAsync)
      .doc(
          "How many sockets of the set have data to read, waiting up to `timeoutMs` milliseconds (0 not at "
          "all); -1 on failure. `SelectorReadIndex` then picks among them.")
      .signedCount("SelectForWriting", &C::SelectForWriting, {"timeoutMs"}, withAsync)
      .doc(
          "How many sockets of the set can be written to, waiting up to `timeoutMs` milliseconds (0 not at "
          "all); -1 on failure. `SelectorWriteIndex` then picks among them.")
      .property("NumSocketsInSet", &C::get_NumSocketsInSet)
      .doc("How many sockets the set holds.")
      .property("SelectorIndex", &C::get_SelectorIndex, &C::put_SelectorIndex)
      .doc(
          "Points the set's calls and properties at its socket at this index, from 0; -1, the default, for "
          "the object itself.")
      .property("SelectorReadIndex", &C::get_SelectorReadIndex, &C::put_SelectorReadIndex)
      .doc(
          "Points the set's calls at the socket at this index among those that `SelectForReading` found; -1 "
          "for none.")
      .property("SelectorWriteIndex", &C::get_SelectorWriteIndex, &C::put_SelectorWriteIndex)
      .doc(
          "Points the set's calls at the socket at this index among those that `SelectForWriting` found; -1 "
          "for none.");
}

void addMeasures(ClassBuilder<C>& socket) {
  socket.topic("Timing and the session log")
      .property("RcvBytesPerSec", &C::get_RcvBytesPerSec)
      .doc("The receive rate, in bytes per second, since the connection opened or `ResetPerf`.")
      .property("SendBytesPerSec", &C::get_SendBytesPerSec)
      .doc("The send rate, in bytes per second, since the connection opened or `ResetPerf`.")
      .none("ResetPerf", &C::ResetPerf, {"rcvPerf"})
      .doc("Starts measuring `RcvBytesPerSec` again when `rcvPerf` is true, else `SendBytesPerSec`.")
      .none("StartTiming", &C::StartTiming)
      .doc("Starts the clock of `ElapsedSeconds`.")
      .property("ElapsedSeconds", selected<&C::get_ElapsedSeconds>)
      .doc("Seconds since `StartTiming`; 0 before it.")
      .property("KeepSessionLog", selected<&C::get_KeepSessionLog>, selected<&C::put_KeepSessionLog>)
      .doc("Set true to record what is sent and received in `SessionLog`; false by default.")
      .property("SessionLog", selected<&C::get_SessionLog>)
      .doc(
          "What was sent and received while `KeepSessionLog` was true, each piece named by the call that "
          "moved it.")
      .property("SessionLogEncoding", selected<&C::get_SessionLogEncoding>,
                selected<&C::put_SessionLogEncoding>)
      .doc(
          "How `SessionLog` shows bytes: \"esc\", the default, with escapes for those that are not text, or "
          "\"hex\".")
      .none("ClearSessionLog", selected<&C::ClearSessionLog>)
      .doc("Empties `SessionLog`.");
}

void addLog(ClassBuilder<C>& socket) {
  socket.topic("Errors and logging")
      .property(noNul("DebugLogFilePath"), selected<&C::get_DebugLogFilePath>,
                selected<&C::put_DebugLogFilePath>)
      .doc(
          "A file to which every line of the log is appended as it is written; empty, the default, for none.")
      .property("LastErrorHtml", selected<&C::get_LastErrorHtml>)
      .doc("The log of the last method call, as HTML.")
      .property("LastErrorText", selected<&C::get_LastErrorText>)
      .doc("The log of the last method call: what it did and, when it failed, why.")
      .property("LastErrorXml", selected<&C::get_LastErrorXml>)
      .doc("The log of the last method call, as XML.")
      .property("LastMethodFailed", selected<&C::get_LastMethodFailed>)
      .doc("Whether the last method call failed.")
      .property("VerboseLogging", selected<&C::get_VerboseLogging>, selected<&C::put_VerboseLogging>)
      .doc("Adds detail and timings to the log; false by default.")
      .property("Version", &C::get_Version)
      .doc("The library's version, such as \"0.1.0\".")
      .object("LastJsonData", &C::LastJsonData)
      .doc("What the last call found, as JSON; empty when it gave nothing.");
}

void addOther(ClassBuilder<C>& socket) {
  socket.topic("Settings")
      .property(content("UserData"), selected<&C::get_UserData>, selected<&C::put_UserData>)
      .doc("Any text that you keep with the socket; empty by default.")
      .property("ObjectId", selected<&C::get_ObjectId>)
      .doc("A number that tells this object apart from the others of the process.")
      .none("SleepMs", &C::SleepMs, {"milliseconds"})
      .doc("Waits `milliseconds`, blocking the thread.");
}

}  // namespace

void defineSocket(Module& module) {
  auto socket = module.eventClass<C>("Socket").talksToServer();
  socket
      .doc(
          "A TCP connection, as a client or a server, with TLS, proxies and SSH tunnels, or a set of "
          "connections. In a set, calls and most properties act on the socket that a selector index names.")
      .lastMethodSuccess()
      .abortCurrent()
      .heartbeatMs()
      .percentDoneScale()
      .uncommonOptions()
      .loadTaskCaller()
      .loadTaskResult();

  addConnecting(socket);
  addListening(socket);
  addReceiving(socket);
  addSending(socket);
  addTls(socket);
  addProxies(socket);
  addSsh(socket);
  addSets(socket);
  addMeasures(socket);
  addLog(socket);
  addOther(socket);
}

}  // namespace quorvan::js
