#include "net/rest/cls_rest.h"

#include <algorithm>

#include "auth/cls_auth_aws.h"
#include "core/string_ops.h"
#include "core/url_object.h"
#include "net/connection/cls_socket.h"
#include "runtime/method_frame.h"

namespace quorvan {

ClsRest::ClsRest() {
  m_reader.timeoutMs = m_idleTimeoutMs;
  // Its own connections are always checked; `OAuth2`, whose token requests it makes, has the same way.
  tlsSettings().skipCheckAdvice =
      "give UseConnection a Socket whose RequireSslCertVerify is false to skip the check";
}

ClsRest::~ClsRest() {
  m_basicLogin.secureClear();
  m_basicPassword.secureClear();
}

XString ClsRest::headerField(std::string_view name) const {
  const CritSecExitor lock{*this};
  return XString{m_requestHeader.get(name)};
}

// An empty value removes every field of the name.
void ClsRest::setHeaderField(std::string_view name, std::string_view value) {
  const CritSecExitor lock{*this};
  m_requestHeader.set(name, trimmed(value).empty() ? "" : value);
}

XString ClsRest::get_LastRequestHeader() const {
  const CritSecExitor lock{*this};
  return XString{m_lastHeader};
}

XString ClsRest::get_LastRequestStartLine() const {
  const CritSecExitor lock{*this};
  return XString{m_lastStartLine};
}

int ClsRest::get_NumResponseHeaders() const {
  const CritSecExitor lock{*this};
  return m_response ? static_cast<int>(m_response->fields.size()) : 0;
}

XString ClsRest::get_ResponseHeader() const {
  const CritSecExitor lock{*this};
  return m_response ? XString{m_response->fields.toText()} : XString{};
}

XString ClsRest::get_ResponseStatusText() const {
  const CritSecExitor lock{*this};
  return XString{m_statusText};
}

bool ClsRest::Connect(const XString& hostname, int port, bool tls, bool autoReconnect,
                      ProgressEvent* events) {
  MethodFrame call{*this, "Connect", events};
  LogBase& log = call.log();

  // The host, or a URL given for it, is read as every URL is: without the blanks around it and a leading
  // byte-order mark; the prefix is removed from that same text. A text with CR, LF or NUL stays as given,
  // for the connect to refuse.
  std::string_view host = whyNoUrl(hostname.view()) ? hostname.view() : urlAsWritten(hostname.view());
  // A URL given for the host names no port above 65535, even where the port given apart is the one used.
  const UrlObject given = crackUrl(host);
  const bool isUrl = given.scheme == "http" || given.scheme == "https";
  if (const char* why = whyPortRefused(given, false); isUrl && why) return call.fail(why);
  if (beginsWithIgnoreCase(host, "https://")) host.remove_prefix(8);
  if (beginsWithIgnoreCase(host, "http://")) host.remove_prefix(7);
  // Only the prefix is removed: a port or path after the host names no server and would make no Host field.
  if (isUrl && (given.portWritten || host.find_first_of("/?#") != std::string_view::npos))
    return call.fail("The host is a URL with a port or a path; give the host name alone and the port apart.");
  // Nor does a host name hold a port, empty or not: one ':' after a name, or any after a bracketed address.
  // More colons than one without brackets make an IPv6 address. A CR, LF or NUL is the connect's to refuse.
  const bool bracketed = host.starts_with('[');
  if (!containsAnyOf(host, lineEndChars) &&
      (bracketed ? !host.ends_with(']') : std::ranges::count(host, ':') == 1))
    return call.fail("The host holds a port; give the host name alone and the port apart.");
  m_host = host;
  matchAwsToHost(log);

  // The Host of the last server would go to this one.
  m_requestHeader.remove("Host");
  if (host != m_tlsSession.host) m_tlsSession.clearSessionInfo();
  m_port = port;
  m_tls = tls;
  m_autoReconnect = autoReconnect;

  // A socket handed over before would otherwise carry the reconnects of this server to the last one.
  m_usedSocket = nullptr;
  m_viaHttpProxy = false;
  dropConnection();

  const auto connection = makeRef<Socket2>();
  connection->setTcpNoDelay(true, log);
  tcpSettings().tcpNoDelay = true;

  SocketParams sp{call.monitor()};
  if (!connection->socket2Connect({m_host, m_port}, m_tls, *this, m_idleTimeoutMs, sp, log)) {
    setConnectFailReason(sp.connectFailReason);
    sp.logSocketResults("connect", log);
    return call.fail();
  }
  setConnectFailReason(ConnectFailure::None);
  if (m_tls) m_tlsSession = connection->getSslSessionInfo();
  connection->setPerfMonitoring(true);
  adoptConnection(connection);
  return call.finish(true);
}

bool ClsRest::UseConnection(ClsSocket& socket, bool autoReconnect) {
  MethodFrame call{*this, "UseConnection"};
  LogBase& log = call.log();

  m_usedSocket = nullptr;
  dropConnection();
  Ref<Socket2> connection = socket.getConnectionRef();
  if (!connection || !connection->isConnected(log)) return call.fail("The socket is not connected.");

  m_viaHttpProxy = socket.tcpSettings().httpProxy.hasHttpProxy();
  m_autoReconnect = autoReconnect;
  m_usedSocket = Ref<ClsSocket>{&socket};
  connection->setPerfMonitoring(true);
  m_tls = connection->isTls();
  const HostPort& target = connection->getTarget();
  // An IPv6 address is the host whole; a single ':' would begin a port.
  m_host = std::ranges::count(target.host, ':') == 1 ? getBefore(target.host, ":") : target.host;
  m_port = target.port;
  log.logData("connectHostname", m_host);
  log.logDataLong("connectPort", m_port);
  log.logDataBool("connectTls", m_tls);
  matchAwsToHost(log);
  adoptConnection(std::move(connection));
  return call.finish(true);
}

// Corrects the provider's region and service to those that an AWS host names.
void ClsRest::matchAwsToHost(LogBase& log) {
  if (!m_aws || !containsSubstring(toLowerAscii(m_host), awsServiceDomain)) return;
  const CritSecExitor lock{*m_aws};
  m_aws->matchRegionToHost(m_host, log);
  m_aws->matchServiceToHost(m_host, log);
}

bool ClsRest::Disconnect(int maxWaitMs, ProgressEvent* events) {
  MethodFrame call{*this, "Disconnect", events};
  if (!m_connection) return true;

  SocketParams sp{call.monitor()};
  disconnect(maxWaitMs < 0 ? 0 : static_cast<uint32_t>(maxWaitMs), sp, call.log());
  return true;
}

}  // namespace quorvan
