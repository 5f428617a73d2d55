// The one connection of a `Rest` object: kept, checked before each request, and opened again when it was
// lost and the application asked for that.
#include "net/connection/cls_socket.h"
#include "net/rest/cls_rest.h"

namespace quorvan {

void ClsRest::adoptConnection(Ref<Socket2> connection) {
  m_connection = std::move(connection);
  m_reader.timeoutMs = m_idleTimeoutMs;
  m_reader.attach(m_connection);
  m_awaitedAnswers.clear();
}

// Without a farewell: the peer may already be gone. The requests still awaited on it will never be answered:
// each fails its own read, in order, and no answer on a later connection is taken for theirs. The request
// whose read (the oldest) or send (the newest) has just failed with the connection fails in that call.
void ClsRest::dropConnection(Settled settled) {
  if (settled == Settled::Oldest && !m_awaitedAnswers.empty()) m_awaitedAnswers.pop_front();
  if (settled == Settled::Newest && !m_awaitedAnswers.empty()) m_awaitedAnswers.pop_back();
  m_unanswered += m_awaitedAnswers.size();
  m_connection = nullptr;
  m_reader.attach(nullptr);
  m_awaitedAnswers.clear();
}

void ClsRest::disconnect(uint32_t maxWaitMs, SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "disconnect"};
  if (m_connection) {
    CloseOptions options;
    options.maxWaitMs = maxWaitMs;
    m_connection->sockClose(options, sp.progressMonitor, log);
  }
  dropConnection();
  // The next connection may have another host; a Host that the application set stays.
  if (m_requestHeader.get("Host") == m_derivedHost) m_requestHeader.remove("Host");
}

bool ClsRest::isLostConnection(const SocketParams& sp) const {
  return (sp.connectionClosed || sp.tlsCloseNotifyReceived) && m_autoReconnect && !sp.aborted;
}

// Before a request that follows every answer: open, and silent since the last answer. A server that has sent
// anything since then has said nothing that was asked.
bool ClsRest::isIdle() {
  LogNull quiet;
  SocketParams sp;
  return m_reader.bufferedSize() == 0 && !m_connection->pollDataAvailable(sp, quiet) &&
         !sp.hasNonTimeoutError();
}

bool ClsRest::checkEstablishConnection(SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "checkEstablishConnection"};
  if (m_debugMode) {
    log.logInfo("In REST debug mode.  No need to actually connect to a server...");
    return true;
  }
  if (m_connection) {
    // While answers are awaited, what has arrived is theirs.
    if (!m_awaitedAnswers.empty() || isIdle()) {
      log.logInfo("The connection already exists, as far as we know..");
      return true;
    }
    // Readable while idle: the server hung up, or it spoke out of turn.
    if (m_connection->isConnected(log)) {
      logBytesPastResponse(log);
      m_connection->sockCloseNoLogging();
    }
    dropConnection();
  }
  if (!m_autoReconnect) return log.fail("Auto reconnect is not turned on.");

  if (m_usedSocket) {
    // The socket's own proxy, tunnel and TLS settings apply again, certificate checks included.
    if (log.isVerbose()) log.logData("reconnectingTo", m_host);
    if (!m_usedSocket->clsSocketConnect(m_host, m_port, m_tls, static_cast<int>(m_idleTimeoutMs), sp, log))
      return false;
    Ref<Socket2> connection = m_usedSocket->getConnectionRef();
    if (!connection) return false;
    m_viaHttpProxy = m_usedSocket->tcpSettings().httpProxy.hasHttpProxy();
    adoptConnection(std::move(connection));
    return true;
  }

  if (log.isVerbose()) log.logData("reconnectingTo", m_host);
  const auto connection = makeRef<Socket2>();
  connection->setTcpNoDelay(true, log);
  tcpSettings().tcpNoDelay = true;
  if (m_tls && m_tlsSession.isResumable()) sp.tlsSessionToResume = &m_tlsSession;
  const bool connected = connection->socket2Connect({m_host, m_port}, m_tls, *this, m_idleTimeoutMs, sp, log);
  sp.tlsSessionToResume = nullptr;
  if (!connected) return false;

  if (m_tls) m_tlsSession = connection->getSslSessionInfo();
  connection->setPerfMonitoring(true);
  adoptConnection(connection);
  return true;
}

bool ClsRest::hasConnectionForWebSocket() const {
  const CritSecExitor lock{*this};
  return m_connection || (m_usedSocket && m_usedSocket->getConnectionRef());
}

Ref<Socket2> ClsRest::takeConnectionForWebSocket(DataBuffer& early) {
  const CritSecExitor lock{*this};
  Ref<Socket2> connection = m_connection   ? m_connection
                            : m_usedSocket ? m_usedSocket->getConnectionRef()
                                           : nullptr;
  early = m_reader.takeReceived();
  m_connection = nullptr;
  m_reader.attach(nullptr);
  m_awaitedAnswers.clear();
  m_bodyPending = false;
  return connection;
}

}  // namespace quorvan
