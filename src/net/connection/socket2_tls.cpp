// TLS as the top layer of a connection.
#include <algorithm>

#include "core/ascii.h"
#include "net/connection/socket2.h"
#include "net/socket/cls_tls.h"
#include "net/socket/ip_address.h"
#include "net/socket/tcp_stream.h"
#include "net/tls/policy.h"
#include "net/tls/schannel.h"
#include "pki/x509/cls_cert_chain.h"
#include "platform/clock.h"

namespace quorvan {
namespace {

using tls::HandshakeConfig;
using tls::Role;

// An address is never sent as a name (RFC 6066, section 3). `SniHostname` stands in where the host gives
// none.
std::string chooseServerName(std::string_view host, const TlsSettings& settings, const LogBase& log) {
  const bool isAddress = parseIpv4Text(host) || containsChar(host, ':');
  const bool isWithheld = host == "localhost" && !log.hasOption("TlsAllowSniLocalhost");
  return host.empty() || isAddress || isWithheld ? settings.sniHostname : std::string{host};
}

// A client's handshake leaves its reading of `SslAllowedCiphers` in the settings.
void normalizeAllowedCiphers(TlsSettings& settings) {
  constexpr size_t bestPracticesRsaBits = 1024;
  const std::string list{trimmed(settings.sslAllowedCiphers)};
  settings.sslAllowedCiphers = tls::isDefaultCipherList(list) ? list : toUpperAscii(list);
  if (tls::isBestPractices(list)) settings.minRsaKeySize = bestPracticesRsaBits;
}

HandshakeConfig commonConfig(Role role, _clsTls& settings, uint32_t timeoutMs) {
  HandshakeConfig config;
  config.role = role;
  config.settings = settings.tlsSettings();
  config.repository = Ref<SystemCerts>{&settings.getSystemCerts()};
  config.timeoutMs = timeoutMs;
  return config;
}

HandshakeConfig clientConfig(const HostPort& server, _clsTls& settings, uint32_t timeoutMs, LogBase& log) {
  normalizeAllowedCiphers(settings.tlsSettings());

  HandshakeConfig config = commonConfig(Role::Client, settings, timeoutMs);
  config.ownChain = settings.getClientCertChain();
  config.host = trimmed(server.host);
  config.port = server.port;
  config.serverName = chooseServerName(config.host, config.settings, log);
  config.allowTls13 = log.hasOption("EnableTls13") || !log.hasOption("DisableTls13");

  if (!config.serverName.empty()) log.setLastJsonString("tls.params.sniHostname", config.serverName);
  addToLastJsonData(config.ownChain, "tls.params", log);
  return config;
}

HandshakeConfig serverConfig(TlsServerIdentity identity, _clsTls& settings, uint32_t timeoutMs) {
  HandshakeConfig config = commonConfig(Role::Server, settings, timeoutMs);
  config.ownChain = std::move(identity.chain);
  config.acceptableCaDns = std::move(identity.acceptableCaDns);
  return config;
}

void recordNegotiatedNames(const tls::HandshakeOutcome& outcome, _clsTls& settings) {
  if (outcome.suite) settings.setNegotiated(tls::versionName(outcome.version), outcome.suite->name);
}

// A connection whose reads may wait without limit still ends its connect within the connect's own limit: the
// TCP connection, the handshake, and the retry with its new TCP connection. The call's own deadline comes
// back when it goes.
class ConnectDeadline {
public:
  ConnectDeadline(uint32_t idleTimeoutMs, int connectTimeoutMs, SocketParams& sp)
      : m_sp{sp}, m_saved{sp.deadlineMs} {
    if (idleTimeoutMs != 0 || connectTimeoutMs <= 0) return;
    const uint64_t deadline = platform::monotonicMs() + static_cast<uint32_t>(connectTimeoutMs);
    sp.deadlineMs = m_saved == 0 ? deadline : std::min(m_saved, deadline);
  }
  ~ConnectDeadline() { m_sp.deadlineMs = m_saved; }

  ConnectDeadline(const ConnectDeadline&) = delete;
  ConnectDeadline& operator=(const ConnectDeadline&) = delete;

  bool hasPassed() const { return m_sp.deadlineMs != 0 && platform::monotonicMs() >= m_sp.deadlineMs; }

private:
  SocketParams& m_sp;
  uint64_t m_saved;
};

}  // namespace

bool Socket2::connectTls(const HostPort& target, _clsTls& settings, SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "connectImplicitSsl"};
  const ConnectDeadline deadline{m_idleTimeoutMs, settings.tcpSettings().connectTimeoutMs, sp};
  if (!connectPlain(target, true, settings, sp, log)) return false;

  // With `HttpProxyDirectTls` the handshake is with the proxy, and the target is only named.
  HostPort server = target;
  if (const TcpSettings& tcp = settings.tcpSettings(); !usingSshTunnel() && leadsToHttpProxy(true, tcp)) {
    server = {std::string{tcp.httpProxy.hostname.getUtf8()}, tcp.httpProxy.port};
    settings.tlsSettings().sniHostname = target.host;
  }

  HandshakeConfig config = clientConfig(server, settings, m_idleTimeoutMs, log);
  bool mayRetry = false;
  if (startTls(config, settings, sp, log, &mayRetry)) return true;
  if (m_connectedViaProxy) {
    const int socksVersion = settings.tcpSettings().socks.version;
    const std::string proxy = socksVersion == 0 ? "HTTP proxy" : "SOCKS" + std::to_string(socksVersion);
    return log.fail("Failed to establish SSL/TLS channel after " + proxy + " connection.");
  }
  if (!mayRetry || sp.aborted || usingSshTunnel()) return false;
  if (deadline.hasPassed()) return log.fail("The connect's time limit has passed; no retry without TLS 1.3.");

  log.logError("Failed to read the TLS server hello.  Retry without TLS 1.3");
  config.allowTls13 = false;
  config.isFallback = true;
  return connectPlain(target, true, settings, sp, log) && startTls(std::move(config), settings, sp, log);
}

bool Socket2::convertToTls(std::string_view hostname, _clsTls& settings, uint32_t idleTimeoutMs,
                           SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "convertToTls"};
  sp.initFlags();
  if (isTls()) return log.fail("The connection already uses TLS.");

  if (!m_accepted || !hasServerIdentity()) {
    return startTls(clientConfig({std::string{hostname}, m_target.port}, settings, idleTimeoutMs, log),
                    settings, sp, log);
  }
  return startTls(serverConfig(serverIdentity(), settings, idleTimeoutMs), settings, sp, log);
}

bool Socket2::acceptTls(const Socket2& listener, _clsTls& settings, SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "scAcceptConnection"};
  initSslServer(listener.serverIdentity());

  const bool accepted =
      startTls(serverConfig(serverIdentity(), settings, m_idleTimeoutMs), settings, sp, log);
  sp.progressInfo("TlsHandshake", accepted ? "Finished" : "Failed");
  return accepted;
}

bool Socket2::startTls(HandshakeConfig config, _clsTls& settings, SocketParams& sp, LogBase& log,
                       bool* mayRetry) {
  const bool isClient = config.role == Role::Client;
  if (!isClient && config.ownChain.empty()) {
    sp.connectFailReason = ConnectFailure::NoServerCert;
    return log.fail("No server certificate has been specified.");
  }

  const Layers plain = layers();
  if (!plain.top) return log.fail("No socket connection.");

  // What came in the clear must never be read as if it had been protected.
  m_receiveBuffer.clear();
  m_textOrder.reset();
  m_textShifts.reset();
  settings.setNegotiated({}, {});

  // As the top layer it can be closed by another thread during the handshake.
  const auto channel = makeRef<SChannelQuorvan>(plain.top);
  setLayers({channel, channel, plain.tunnel});
  const bool established = channel->handshake(std::move(config), sp, log);

  const tls::HandshakeOutcome outcome = channel->outcome();
  recordNegotiatedNames(outcome, settings);
  if (established) {
    if (log.isVerbose()) log.logInfo("Secure Channel Established.");
    return true;
  }

  if (mayRetry) *mayRetry = outcome.tls13WentUnanswered;
  setLayers({.tunnel = plain.tunnel});
  return log.fail(isClient ? "Client handshake failed." : "Server handshake failed.", "connectFailReason",
                  static_cast<int>(sp.connectFailReason));
}

bool Socket2::convertFromTls(uint32_t idleTimeoutMs, SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "convertFromTls"};
  sp.initFlags();
  const Layers secure = layers();
  if (!secure.tls) return log.fail("Not a TLS connection.");

  const Ref<ByteStream> plain = secure.tls->endTls(idleTimeoutMs, sp, log);
  if (!plain) return log.fail("Socket is invalid after converting from TLS.");

  setLayers({.top = plain, .tunnel = secure.tunnel});
  m_endOfStream = false;
  return true;
}

bool Socket2::tlsRenegotiate(_clsTls& settings, uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  sp.initFlags();
  const Ref<SChannelQuorvan> channel = layers().tls;
  if (!channel) {
    return log.fail(usingSshTunnel() ? "No TLS renegotiation supported within an SSH tunnel."
                                     : "This is not a TLS connection.");
  }

  HandshakeConfig config = channel->config();
  if (config.role == Role::Client) {
    const std::string serverName = config.serverName;
    config = clientConfig({config.host, config.port}, settings, timeoutMs, log);
    config.serverName = serverName;
  } else {
    const Ref<SystemCerts> repository = config.repository;
    config = serverConfig(serverIdentity(), settings, timeoutMs);
    config.repository = repository;
  }

  if (!channel->tlsRenegotiate(std::move(config), sp, log)) return false;
  recordNegotiatedNames(channel->outcome(), settings);
  return true;
}

TlsSessionInfo Socket2::getSslSessionInfo() const {
  const Ref<SChannelQuorvan> channel = layers().tls;
  return channel ? channel->outcome().session : TlsSessionInfo{};
}

Ref<Certificate> Socket2::getRemoteServerCerts(SystemCerts* repository, LogBase& log) const {
  const Ref<SChannelQuorvan> channel = layers().tls;
  if (!channel) {
    if (log.isVerbose()) log.logInfo("Connection is not SSL/TLS.");
    return nullptr;
  }

  const CertList certs = channel->isServer() ? CertList{} : channel->outcome().peerCerts;
  if (repository) repository->addCertificates(certs, log);
  return certs.empty() ? nullptr : certs.front();
}

bool Socket2::isServerCertVerified() const {
  const Ref<SChannelQuorvan> channel = layers().tls;
  return channel && channel->outcome().serverCertVerified;
}

void Socket2::initSslServer(TlsServerIdentity identity) {
  const std::lock_guard lock{m_layersMutex};
  m_serverIdentity = std::move(identity);
}

TlsServerIdentity Socket2::serverIdentity() const {
  const std::lock_guard lock{m_layersMutex};
  return m_serverIdentity;
}

Ref<Certificate> Socket2::getMyCert() const {
  const Ref<SChannelQuorvan> channel = layers().tls;
  const CertList chain = channel ? channel->config().ownChain : serverIdentity().chain;
  return chain.empty() ? nullptr : chain.front();
}

CertList Socket2::getReceivedClientCerts() const {
  const Ref<SChannelQuorvan> channel = layers().tls;
  return channel && channel->isServer() ? channel->outcome().peerCerts : CertList{};
}

std::vector<std::string> Socket2::getSslAcceptableClientCaDns() const {
  const Ref<SChannelQuorvan> channel = layers().tls;
  return channel && !channel->isServer() ? channel->outcome().requestedCaDns
                                         : serverIdentity().acceptableCaDns;
}

}  // namespace quorvan
