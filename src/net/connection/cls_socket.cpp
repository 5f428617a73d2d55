// Connecting, closing, and handing a connection on.
#include "net/connection/cls_socket.h"

#include <algorithm>
#include <utility>

#include "core/ascii.h"
#include "core/url_object.h"
#include "net/connection/socket_call.h"
#include "net/socket/dns_cache.h"
#include "net/socket/host_resolver.h"
#include "net/socket/tcp_stream.h"

namespace quorvan {
namespace {

constexpr int minConnectWaitMs = 100;

std::atomic<int> nextObjectId = 1;

std::optional<std::string> hostOfArgument(std::string_view argument, LogBase& log) {
  // No host name holds one; the text, which may be a URL with its login, is not logged. An encoded one is
  // looked for in the host alone: in a URL's path it is no concern of a connection.
  if (containsAnyOf(argument, lineEndChars)) return log.fail("The host name holds CR, LF or NUL.");
  constexpr std::string_view schemes[] = {"https://", "http://", "wss://", "ws://"};
  if (std::ranges::none_of(schemes, [&](auto scheme) { return argument.starts_with(scheme); })) {
    return std::string{argument};
  }

  log.logError(
      "The 1st arg SHOULD be a hostname (i.e. a domain name or IP address).  It should NOT be a URL.");
  UrlObject url;
  const bool parsed = url.urlObject_loadUrl(argument, log);
  log.logData("arg1", withAuthorityPasswordMasked(url.text));
  if (!parsed) return log.fail("Sorry, unable to parse the malformed URL that was passed in arg1.");

  log.logData("extractedHostname", url.host);
  return url.host;
}

}  // namespace

ClsSocket::ClsSocket() : ClsSocket{nullptr} {}

ClsSocket::ClsSocket(Ref<Socket2> connection)
    : m_connection{std::move(connection)}, m_objectId{nextObjectId++} {
  put_HttpProxyForHttp(false);
  tlsSettings().skipCheckAdvice = skipCheckByProperty;
}

ClsSocket::~ClsSocket() = default;

Ref<Socket2> ClsSocket::ensureConnection() {
  const std::lock_guard lock{m_stateMutex};
  if (!m_connection) m_connection = makeRef<Socket2>();

  m_connection->setMaxReadIdleMs(m_options.maxReadIdleMs);
  return m_connection;
}

// A clone keeps the connection that it shared.
Ref<Socket2> ClsSocket::checkRecreate(bool keepSshTunnel, LogBase& log) {
  const Ref<Socket2> old = getConnectionRef();
  if (old && m_callsInProgress > 1) return log.fail("Cannot recreate socket because it is in use.");

  if (old && !(keepSshTunnel && old->usingSshTunnel())) setGuarded(m_connection, nullptr);
  m_listenPort = 0;
  return ensureConnection();
}

void ClsSocket::releaseConnectionIfDead(const SocketParams& sp) {
  const Ref<Socket2> connection = getConnectionRef();
  if (!connection || connection->usingSshTunnel() || connection->isListenSocket()) return;
  if (connection->receiveBuffer().getViewSize() != 0) return;

  LogNull quiet{getLog()};
  if (sp.connectionClosed || !connection->isConnected(quiet)) setGuarded(m_connection, nullptr);
}

bool ClsSocket::Connect(const XString& hostname, int port, bool ssl, int maxWaitMs, ProgressEvent* events) {
  SocketCall call{*this, "Connect_Socket", events};
  if (port == 0) {
    call.log().logError(
        "Warning: Trying to connect to port 0 will likely cause the error: WSAEADDRNOTAVAIL Cannot assign "
        "requested address");
  }
  if (maxWaitMs > 0) maxWaitMs = std::max(maxWaitMs, minConnectWaitMs);

  return call.finish(clsSocketConnect(hostname, port, ssl, maxWaitMs, call.sp, call.log()));
}

bool ClsSocket::clsSocketConnect(std::string_view hostname, int port, bool ssl, int maxWaitMs,
                                 SocketParams& sp, LogBase& log) {
  const CritSecExitor lock{*this};
  const LogContextExitor context{log, "clsSocketConnect"};
  const auto failWith = [&](ConnectFailure reason) {
    setConnectFailReason(reason);
    return false;
  };

  setConnectFailReason(ConnectFailure::None);
  if (!checkAsyncInProgress(std::nullopt, log)) return failWith(ConnectFailure::AsyncInProgress);

  const std::optional<std::string> host = hostOfArgument(hostname, log);
  if (!host) return failWith(ConnectFailure::MalformedUrl);

  log.logData("hostname", withPasswordsMasked(*host));
  log.logDataLong("port", port);
  log.logDataBool("tls", ssl);
  log.logDataLong("maxWaitMs", maxWaitMs);
  if (!checkRecreate(true, log)) return failWith(ConnectFailure::Internal);

  put_ConnectTimeoutMs(maxWaitMs);
  return connectToHost({*host, port}, ssl, sp, log) || failWith(sp.connectFailReason);
}

bool ClsSocket::connectToHost(const HostPort& target, bool ssl, SocketParams& sp, LogBase& log) {
  const Ref<Socket2> connection = getConnectionRef();
  sp.tlsSessionToResume = &m_tlsSession;
  if (!connection->socket2Connect(target, ssl, *this, m_options.maxReadIdleMs, sp, log)) {
    releaseConnectionIfDead(sp);
    return false;
  }

  if (ssl) m_tlsSession = connection->getSslSessionInfo();
  connection->SetKeepAlive(m_options.keepAlive);
  connection->setPerfMonitoring(true);
  connection->logSocketOptions(log);
  return true;
}

bool ClsSocket::Close(int maxWaitMs, ProgressEvent* events) {
  if (const Ref<ClsSocket> child = getSelectedSocket()) {
    child->Close(maxWaitMs, events);
    removeChildSocket(*child);
    return true;
  }
  if (m_accepting) return false;

  SocketCall call{*this, "Close", events};
  for (const auto operation : {Operation::Connect, Operation::Accept, Operation::Send, Operation::Receive}) {
    abortOperation(operation);
  }

  const Ref<Socket2> connection = getConnectionRef();
  if (!connection) {
    call.log().logError("No connection to close");
    return true;
  }

  connection->sockClose({.maxWaitMs = static_cast<uint32_t>(maxWaitMs)}, call.monitor(), call.log());
  m_listenPort = 0;
  if (connection->usingSshTunnel()) {
    call.log().logInfo("The SSH tunnel remains open for new tunneled connections...");
  } else {
    setGuarded(m_connection, nullptr);
  }
  return call.finish(true);
}

std::optional<XString> ClsSocket::DnsLookup(const XString& hostname, int maxWaitMs, ProgressEvent* events) {
  SocketCall call{*this, "DnsLookup", events};
  call.log().logData("domain", withPasswordsMasked(hostname.getUtf8()));
  call.log().logDataLong("maxWaitMs", maxWaitMs);
  return call.finish(dnsLookup(hostname, maxWaitMs, call.sp, call.log()));
}

void ClsSocket::DnsCacheClear() {
  const LightFrame call{*this, "DnsCacheClear"};
  DnsCache::dnsCacheClear();
}

int ClsSocket::CheckWriteable(int maxWaitMs, ProgressEvent* events) {
  SocketCall call{*this, "CheckWriteable", events};
  const Ref<Socket2> connection = getConnectionRef();
  return connection ? connection->waitWriteableSocket(maxWaitMs, call.sp, call.log()) : -1;
}

bool ClsSocket::PollDataAvailable(ProgressEvent* events) {
  SocketCall call{*this, "PollDataAvailable", events};
  const Ref<Socket2> connection = getConnectionRef();
  if (!connection) return false;
  if (connection->isListenSocket()) return connection->pollDataAvailable(call.sp, call.log());
  if (connection->receiveBuffer().getViewSize() != 0) return true;

  // A socket is also readable at its end, and for records that carry no data: only a receive can tell.
  call.log().logInfo("Checking to see if data is available on the socket...");
  DataBuffer arrived;
  if (connection->pollDataAvailable(call.sp, call.log()) &&
      connection->receiveBytes(arrived, m_options.receivePacketSize, pollOnly, call.sp, call.log())) {
    connection->putBack(arrived);
    return true;
  }

  if (!call.sp.hasOnlyTimeout()) call.sp.logSocketResults("pollSocketForReading", call.log());
  return false;
}

void ClsSocket::copySettingsFrom(const ClsSocket& source) {
  setGuarded(m_options, source.guarded(source.m_options));
  copySslSettings(source);
  put_HeartbeatMs(source.get_HeartbeatMs());

  tcpSettings().soSndBuf = source.get_SoSndBuf();
  tcpSettings().soRcvBuf = source.get_SoRcvBuf();
  tcpSettings().tcpNoDelay = source.get_TcpNoDelay();
  m_listenPort = source.m_listenPort;
}

Ref<ClsSocket> ClsSocket::clone() const {
  auto copy = makeRef<ClsSocket>(getConnectionRef());
  copy->copySettingsFrom(*this);
  return copy;
}

Ref<ClsSocket> ClsSocket::CloneSocket() {
  SocketCall call{*this, "CloneSocket"};
  return call.finish(clone());
}

bool ClsSocket::TakeConnection(ClsSocket& source) {
  MethodFrame call{*this, "TakeConnection"};
  return call.finish(takeConnectionFrom(source, call.log()));
}

bool ClsSocket::takeConnectionFrom(ClsSocket& source, LogBase& log) {
  const CritSecExitor sourceLock{source};
  const Ref<Socket2> connection = source.getConnectionRef();
  LogNull quiet;

  if (!connection) return log.fail("No socket exists for taking.");
  if (m_callsInProgress != 0) return log.fail("Error: synchronous method in progress in caller.");
  if (source.m_callsInProgress != 0) return log.fail("Error: synchronous method in progress in callee.");
  if (!checkAsyncInProgress({}, quiet)) return log.fail("Error: asynchronous method in progress in caller.");
  if (!source.checkAsyncInProgress({}, quiet))
    return log.fail("Error: asynchronous method in progress in callee.");
  if (&source == this) return true;

  if (connection != getConnectionRef()) {
    copySettingsFrom(source);
    put_VerboseLogging(source.get_VerboseLogging());
    m_lastMethodFailed = source.m_lastMethodFailed;
    setGuarded(m_connection, connection);
    source.setGuarded(source.m_connection, nullptr);
  }

  m_listenPort = std::exchange(source.m_listenPort, 0);
  setConnectFailReason(static_cast<ConnectFailure>(source.get_ConnectFailReason()));
  m_receiveFailReason = source.m_receiveFailReason;
  m_sendFailReason = source.m_sendFailReason;
  return true;
}

std::optional<XString> ClsSocket::BuildHttpGetRequest(const XString& url) {
  SocketCall call{*this, "BuildHttpGetRequest"};
  UrlObject parts;
  const std::optional<std::string_view> written = givenUrl(url.view(), call.log());
  if (!written) return call.fail();
  if (!hasSchemeAndAuthority(*written))
    return call.fail("The URL has no scheme and \"//\" before its server, so it is no URL.");
  if (!parts.urlObject_loadUrl(*written, call.log())) return call.fail();

  const std::string path = parts.getPathWithQuery();
  const std::string host = parts.ipv6 ? '[' + parts.host + ']' : parts.host;
  if (containsAnyOf(path + host, lineBreakChars)) return call.fail("The URL contains a line break.");

  return call.finish(std::optional<XString>{
      "GET " + path +
      " HTTP/1.1\r\n"
      "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
      "Connection: keep-alive\r\n"
      "User-Agent: Mozilla/5.0 (Windows NT 6.3; WOW64; rv:49.0) Gecko/20100101 Firefox/49.0\r\n"
      "Accept-Language: en-us,en;q=0.5\r\n"
      "Host: " +
      host + "\r\n\r\n"});
}

}  // namespace quorvan
