// Listening and accepting.
#include "net/connection/socket_call.h"

namespace quorvan {

// A connection that holds the certificates of a TLS server is kept.
Ref<Socket2> ClsSocket::connectionForListening(LogBase& log) {
  m_listenPort = 0;
  return m_options.tlsServerReady ? ensureConnection() : checkRecreate(false, log);
}

ListenOptions ClsSocket::listenOptions(int backlog) const {
  return {backlog, m_options.soReuseAddr, m_options.keepAlive};
}

bool ClsSocket::BindAndListen(int port, int backlog, ProgressEvent* events) {
  SocketCall call{*this, "BindAndListen", events};
  call.log().logDataLong("port", port);
  call.log().logDataLong("backlog", backlog);

  const Ref<Socket2> listener = connectionForListening(call.log());
  if (!listener ||
      !listener->bindAndListen(port, listenOptions(backlog), tcpSettings(), call.sp, call.log())) {
    return call.fail();
  }

  m_listenPort = listener->getSockName().port;
  call.log().logDataLong("listenPort", m_listenPort);
  return call.finish(true);
}

int ClsSocket::BindAndListenPortRange(int startPort, int endPort, int backlog, ProgressEvent* events) {
  SocketCall call{*this, "BindAndListenPortRange", events};
  call.log().logDataLong("startPort", startPort);
  call.log().logDataLong("endPort", endPort);
  call.log().logDataLong("backlog", backlog);

  const Ref<Socket2> listener = connectionForListening(call.log());
  if (!call.finish(listener && listener->bindAndListenPortRange(startPort, endPort, listenOptions(backlog),
                                                                tcpSettings(), call.log()))) {
    return -1;
  }
  return m_listenPort = listener->getSockName().port;
}

Ref<ClsSocket> ClsSocket::AcceptNextConnection(int maxWaitMs, ProgressEvent* events) {
  if (m_accepting.exchange(true)) return nullptr;

  struct Done {
    std::atomic<bool>& accepting;
    ~Done() { accepting = false; }
  } const done{m_accepting};

  SocketCall call{*this, "AcceptNextConnection", events};
  m_acceptFailReason = FailReason::None;
  return call.finish(acceptConnection(maxWaitMs, call));
}

Ref<ClsSocket> ClsSocket::acceptConnection(int maxWaitMs, SocketCall& call) {
  LogBase& log = call.log();
  const auto failWith = [&](FailReason reason) {
    m_acceptFailReason = reason;
    return nullptr;
  };
  if (!checkAsyncInProgress(std::nullopt, log)) return failWith(FailReason::AsyncInProgress);

  log.logDataLong("listenPort", m_listenPort);
  const Ref<Socket2> listener = getConnectionRef();
  if (!listener || m_listenPort == 0) {
    log.logError("Need to first Listen on a port");
    return failWith(FailReason::NotListening);
  }

  const Ref<Socket2> connection =
      listener->acceptNextConnectionHB(m_options.ssl, *this, maxWaitMs, call.sp, log);
  if (!connection) {
    call.sp.logSocketResults("socketErr", log);

    // A failed handshake has a code of its own.
    const FailReason reason = call.reasonFromFlags();
    const bool hasOwnCode = reason == FailReason::Other && call.sp.connectFailReason != ConnectFailure::None;
    return failWith(hasOwnCode ? static_cast<FailReason>(call.sp.connectFailReason) : reason);
  }

  auto accepted = makeRef<ClsSocket>(connection);
  accepted->put_SoSndBuf(get_SoSndBuf());
  accepted->put_SoRcvBuf(get_SoRcvBuf());
  accepted->put_TcpNoDelay(get_TcpNoDelay());
  accepted->put_PreferIpv6(get_PreferIpv6());
  accepted->put_SslAllowedCiphers(get_SslAllowedCiphers());
  accepted->put_SslProtocol(get_SslProtocol());
  accepted->setNegotiated(get_TlsVersion(), get_TlsCipherSuite());

  connection->setPerfMonitoring(true);
  connection->logSocketOptions(log);
  return accepted;
}

}  // namespace quorvan
