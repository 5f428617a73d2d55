#include "auth/ntlm_login.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/url_object.h"
#include "net/socket/proxy_clients.h"
#include "net/socket/proxy_reply.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

constexpr int proxyAuthRequired = 407;

// These proxies remember a client that has passed NTLM, but carry TLS only on a new connection.
bool wantsFreshConnection(const ProxyReply& reply) {
  return containsSubstring(reply.head, "WinGate Engine") ||
         containsSubstring(reply.head, "ISA Server requires authorization");
}

// The talk with an HTTP proxy, over as many connections as its authentication takes. Every step answers
// whether the tunnel is open.
class HttpProxyClient {
public:
  HttpProxyClient(const ProxyCall& call, const _clsHttpProxyClient& proxy, SocketParams& sp, LogBase& log)
      : m_call{call},
        m_proxy{proxy},
        m_method{toLowerAscii(trimmed(proxy.authMethod))},
        m_sp{sp},
        m_log{log} {}

  Ref<ByteStream> connect() { return checkSettings() && negotiate() ? m_server->remainder() : nullptr; }

private:
  bool checkSettings() const;
  bool negotiate();
  bool answerChallenge(const ProxyReply& refusal);
  bool proxyConnectNtlm();
  bool exchangeNtlmMessages();
  StringBuffer basicAuthorization() const;

  bool dial();
  std::optional<ProxyReply> exchange(std::string_view authorization);
  bool accepted(const std::optional<ProxyReply>& reply);

  const ProxyCall& m_call;
  const _clsHttpProxyClient& m_proxy;
  const std::string m_method;
  SocketParams& m_sp;
  LogBase& m_log;
  Ref<TlsEndpoint> m_server;
  bool m_wantsFreshConnection = false;
};

bool HttpProxyClient::checkSettings() const {
  m_log.logData("proxyHostname", m_proxy.hostname);
  m_log.logDataLong("proxyPort", m_proxy.port);
  if (m_method.empty()) {
    m_log.logInfo("No proxy authentication method specified.");
  } else {
    m_log.logData("proxyAuthMethod", m_proxy.authMethod);
  }

  if (!m_proxy.hasHttpProxy()) return m_log.fail("No HTTP proxy hostname and/or port");
  if (!consistsOf(m_call.target.host, [](unsigned char c) { return c > ' '; })) {
    return m_log.fail("The target hostname contains white space or a control character.");
  }
  // The values are not shown: the password is a secret.
  if (containsAnyOf(m_proxy.username, lineEndChars) ||
      containsAnyOf(m_proxy.password.getUtf8(), lineEndChars) ||
      containsAnyOf(m_proxy.domain.getUtf8(), lineEndChars))
    return m_log.fail("The proxy's login name, password or domain holds CR, LF or NUL; nothing was sent.");

  if (!m_proxy.username.isEmpty()) m_log.logData("proxyUsername", withLoginPasswordMasked(m_proxy.username));
  return true;
}

bool HttpProxyClient::negotiate() {
  const bool hasLogin = !m_proxy.username.isEmpty();
  if (hasLogin && m_method == "ntlm") return proxyConnectNtlm();
  if (!dial()) return false;

  const bool startWithBasic = hasLogin && m_method == "basic";
  const std::optional<ProxyReply> reply = exchange(startWithBasic ? basicAuthorization() : StringBuffer{});
  if (!hasLogin || !reply || reply->status != proxyAuthRequired) return accepted(reply);

  const bool passwordRefused = startWithBasic && reply->challenge("Basic");
  return passwordRefused ? accepted(reply) : answerChallenge(*reply);
}

bool HttpProxyClient::answerChallenge(const ProxyReply& refusal) {
  m_log.logInfo("Proxy authentication is required.");

  if (refusal.challenge("Basic")) {
    m_log.logInfo("The server supports the Basic proxy authentication method.");
    m_log.logInfo("Re-sending with Basic Authorization header...");
    return dial() && accepted(exchange(basicAuthorization()));
  }

  if (!refusal.challenge("NTLM")) return accepted(refusal);

  m_log.logInfo("The server supports the NTLM proxy authentication method.");
  m_log.logInfo("Re-trying with NTLM proxy authentication...");
  return proxyConnectNtlm();
}

bool HttpProxyClient::proxyConnectNtlm() {
  const LogContextExitor context{m_log, "proxyConnectNtlm"};
  const bool connected = exchangeNtlmMessages();
  m_log.logInfo(connected ? "NTLM proxy connect success" : "NTLM proxy connect failed");

  if (connected && m_call.tlsFollows && m_wantsFreshConnection) return dial() && accepted(exchange({}));
  return connected;
}

// NTLM authenticates a connection, so both requests go over the same one.
bool HttpProxyClient::exchangeNtlmMessages() {
  const Credentials credentials{m_proxy.domain, m_proxy.username, m_proxy.password};
  const std::optional<std::string> type1 = ntlmLoginMessage(credentials, {}, m_log);
  if (!type1 || !dial()) return false;

  m_log.logInfo("Sending CONNECT with NTLM Type1 message to proxy...");
  const std::optional<ProxyReply> reply = exchange("NTLM " + *type1);
  if (!reply || reply->status != proxyAuthRequired) return accepted(reply);

  const std::string_view type2 = reply->challenge("NTLM").value_or("");
  if (type2.empty()) {
    m_log.logError("Error response from CONNECT request. (2)");
    return accepted(reply);
  }
  if (!reply->skipBody(*m_server, m_call.idleTimeoutMs, m_sp, m_log)) return false;

  const std::optional<std::string> type3 = ntlmLoginMessage(credentials, type2, m_log);
  if (!type3) return m_log.fail("Failed to generate NTLM Type 3 message.");

  m_log.logInfo("Sending CONNECT with NTLM Type3 message to proxy...");
  return accepted(exchange("NTLM " + *type3));
}

StringBuffer HttpProxyClient::basicAuthorization() const {
  StringBuffer login = StringBuffer::secure();
  login.append(m_proxy.username);
  login.append(":");
  login.append(m_proxy.password);

  StringBuffer value{ContentCoding::encodeBase64(asBytes(login))};
  value.setSecureBuf();
  value.prepend("Basic ");
  return value;
}

bool HttpProxyClient::dial() {
  m_server.reset();
  const Ref<ByteStream> stream = m_call.dial({m_proxy.hostname.getUtf8(), m_proxy.port});
  if (!stream) return m_log.fail("Failed to connect to HTTP proxy server.");

  m_server = makeRef<TlsEndpoint>(stream);
  return true;
}

std::optional<ProxyReply> HttpProxyClient::exchange(std::string_view authorization) {
  const std::string authority = m_call.target.toText();

  StringBuffer request = StringBuffer::secure();
  request.append("CONNECT " + authority +
                 " HTTP/1.1\r\nConnection: Keep-Alive\r\nProxy-Connection: Keep-Alive\r\n");
  // The Host of a CONNECT is the authority of its target, port included (RFC 9112, section 3.2).
  request.append("Host: " + authority + "\r\n");
  if (!authorization.empty()) {
    request.append("Proxy-Authorization: ");
    request.append(authorization);
    request.append("\r\n");
  }
  request.append("\r\n");

  m_log.logData("connectRequest", maskProxyCredentials(request));
  if (!m_server->send(asBytes(request), m_call.idleTimeoutMs, m_sp, m_log)) {
    return m_log.fail("Failed to send CONNECT request.");
  }

  std::optional<ProxyReply> reply = ProxyReply::read(*m_server, m_call.idleTimeoutMs, m_sp, m_log);
  if (!reply) return m_log.fail("Failed to read CONNECT response.");

  m_log.logData("connectResponseHeader", maskProxyCredentials(reply->head));
  m_sp.proxyResponse = reply->head;
  m_wantsFreshConnection |= wantsFreshConnection(*reply);
  return reply;
}

bool HttpProxyClient::accepted(const std::optional<ProxyReply>& reply) {
  if (!reply) return false;
  if (reply->isSuccess()) return true;

  if (reply->status == proxyAuthRequired) {
    m_log.logInfo("Proxy authentication is required.");
    m_sp.connectFailReason = ConnectFailure::ProxyAuthRequired;
  }
  return m_log.fail("Non-success CONNECT response.", "firstResponseLine", firstLine(reply->head));
}

}  // namespace

Ref<ByteStream> httpProxyConnect(const ProxyCall& call, const _clsHttpProxyClient& proxy, SocketParams& sp,
                                 LogBase& log) {
  const LogContextExitor context{log, "httpProxyConnect"};
  Ref<ByteStream> stream = HttpProxyClient{call, proxy, sp, log}.connect();
  log.logInfo(stream ? "HTTP proxy connect success" : "HTTP proxy connect failed");
  return stream;
}

}  // namespace quorvan
