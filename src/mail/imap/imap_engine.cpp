// The engine's connection: opening it, its greeting, STARTTLS, the tunnel and the session log.
#include "mail/imap/imap_engine.h"

#include "core/ascii.h"
#include "core/log_base.h"

namespace quorvan {

_qvImap::~_qvImap() {
  closeSocket();
}

void _qvImap::sessionLogAppend(std::string_view heading, std::string_view text) {
  if (!keepSessionLog) return;
  if (!heading.empty()) {
    if (!m_sessionLog.empty() && m_sessionLog.back() != '\n') m_sessionLog += "\r\n";
    m_sessionLog += heading;
    m_sessionLog += "\r\n";
  }
  m_sessionLog += text;
}

bool _qvImap::fail(LogBase& log, std::string_view why) {
  sessionLogAppend("----ERROR----", why);
  closeSocket();
  return log.fail(why);
}

void _qvImap::closeSocket() {
  if (m_connection) m_connection->sockCloseNoLogging();
  m_connection = nullptr;
  m_idleTag.clear();
  m_idlePending.clear();
}

Socket2& _qvImap::tunnelSocket() {
  if (!m_tunnel) m_tunnel = makeRef<Socket2>();
  return *m_tunnel;
}

void _qvImap::dropTunnel() {
  closeSocket();
  if (m_tunnel) m_tunnel->sshCloseTunnel();
  m_tunnel = nullptr;
}

bool _qvImap::isConnected(LogBase& log) const {
  return m_connection && m_connection->isConnected(log);
}

bool _qvImap::isServerCertVerified() const {
  return m_connection && m_connection->isServerCertVerified();
}

bool _qvImap::connectToImapServer(std::string_view host, int port, bool tls, _clsTls& settings,
                                  std::string& greeting, SocketParams& sp, LogBase& log) {
  closeSocket();
  Ref<Socket2> connection = m_tunnel && m_tunnel->usingSshTunnel() ? m_tunnel : makeRef<Socket2>();
  if (!connection->socket2Connect({std::string{host}, port}, tls, settings, readTimeoutMs, sp, log)) {
    return log.fail("Failed to connect to the IMAP server.");
  }
  sessionLogAppend("----INFO----", "Connected to " + std::string{host} + "\r\n");
  return openOn(std::move(connection), greeting, sp, log);
}

bool _qvImap::openOn(Ref<Socket2> connection, std::string& greeting, SocketParams& sp, LogBase& log) {
  m_connection = std::move(connection);
  m_mailboxSize = 0;
  numMessages = 0;
  mailboxSelected = false;
  ++renumberings;
  // Commands are small writes that each wait for an answer.
  m_connection->setTcpNoDelay(true, log);
  std::string line;
  sessionLogAppend("----IMAP RESPONSE----", {});
  if (!readLineWithLiterals(line, sp, log)) return log.fail("Failed to read the IMAP greeting.");
  greeting = line;
  log.logData("greeting", line);
  if (beginsWithIgnoreCase(line, "* BYE")) return fail(log, "The IMAP server refused the connection.");
  if (!beginsWithIgnoreCase(line, "* OK") && !beginsWithIgnoreCase(line, "* PREAUTH")) {
    return fail(log, "The IMAP greeting is not an OK.");
  }
  return true;
}

bool _qvImap::startTls(std::string_view host, _clsTls& settings, ImapResponse& response, SocketParams& sp,
                       LogBase& log) {
  if (!command("STARTTLS", {}, response, sp, log)) return false;
  if (!response.isOk()) return fail(log, "The IMAP server refused STARTTLS.");
  // Bytes that arrived behind the reply were sent before the handshake and cannot be trusted.
  if (m_connection->hasBufferedData()) return fail(log, "Data arrived ahead of the TLS handshake.");
  if (!m_connection->convertToTls(host, settings, readTimeoutMs, sp, log)) {
    return fail(log, "The TLS handshake after STARTTLS failed.");
  }
  return true;
}

}  // namespace quorvan
