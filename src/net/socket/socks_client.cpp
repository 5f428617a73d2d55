#include "core/ascii.h"
#include "core/byte_writer.h"
#include "core/log_base.h"
#include "core/url_object.h"
#include "net/socket/answer_deadline.h"
#include "net/socket/host_resolver.h"
#include "net/socket/ip_address.h"
#include "net/socket/proxy_clients.h"
#include "net/socket/tls_endpoint.h"

namespace quorvan {
namespace {

constexpr std::string_view kUnsendable{"\r\n\0", 3};

constexpr uint8_t connectCommand = 1;
constexpr uint8_t socks4Granted = 0x5A;
constexpr size_t socks4ReplySize = 8;
constexpr uint8_t passwordVersion = 1;
constexpr size_t ipv4Size = 4;
constexpr size_t ipv6Size = 16;

enum Socks5Method : uint8_t { NoAuthentication = 0, Password = 2 };
enum Socks5Address : uint8_t { Ipv4 = 1, Name = 3, Ipv6 = 4 };

// One connection to a SOCKS server. Each step is given the line to log if it fails.
class SocksClient {
public:
  SocksClient(const ProxyCall& call, const _clsSocksClient& proxy, int version, SocketParams& sp,
              LogBase& log)
      : m_call{call}, m_proxy{proxy}, m_name{"SOCKS" + std::to_string(version)}, m_sp{sp}, m_log{log} {}

  Ref<ByteStream> connectV4();
  Ref<ByteStream> connectV5();

private:
  bool begin(std::string_view progressName);
  bool dial();
  bool send(ByteView message, std::string_view failure);
  std::optional<DataBuffer> receive(size_t count, std::string_view failure);

  std::optional<DataBuffer> destinationAddress();
  bool selectMethod();
  bool authenticate();
  bool skipBoundAddress(uint8_t type);

  const ProxyCall& m_call;
  const _clsSocksClient& m_proxy;
  const std::string m_name;
  SocketParams& m_sp;
  LogBase& m_log;
  Ref<TlsEndpoint> m_server;
};

bool SocksClient::begin(std::string_view progressName) {
  {
    const LogContextExitor context{m_log, m_name};
    m_log.logData("socksHostname", m_proxy.hostname);
    m_log.logDataLong("socksPort", m_proxy.port);
    m_log.logData("socksUsername", withLoginPasswordMasked(m_proxy.username));
  }
  if (m_proxy.hostname.isEmpty() || m_proxy.port == 0)
    return m_log.fail("No " + m_name + " hostname and/or port");

  m_sp.progressInfo(progressName, HostPort{m_proxy.hostname.getUtf8(), m_call.target.port}.toText());
  return true;
}

bool SocksClient::dial() {
  const Ref<ByteStream> stream = m_call.dial({m_proxy.hostname.getUtf8(), m_proxy.port});
  if (!stream) return m_log.fail("Failed to connect to " + m_name + " server.");

  m_server = makeRef<TlsEndpoint>(stream);
  return true;
}

bool SocksClient::send(ByteView message, std::string_view failure) {
  return m_server->send(message, m_call.idleTimeoutMs, m_sp, m_log) || m_log.fail(failure);
}

std::optional<DataBuffer> SocksClient::receive(size_t count, std::string_view failure) {
  // Each part of a reply is no longer than 255 bytes, and has the time of one answer.
  const AnswerDeadline deadline{m_call.idleTimeoutMs, m_sp};
  DataBuffer bytes;
  if (m_server->readBytes(count, bytes, m_call.idleTimeoutMs, m_sp, m_log)) return bytes;
  if (deadline.hasPassed()) {
    m_log.logError("The SOCKS proxy's reply came too slowly: it did not come within two idle timeouts.");
    m_log.logDataLong("idleTimeoutMs", m_call.idleTimeoutMs);
  }
  return m_log.fail(failure);
}

Ref<ByteStream> SocksClient::connectV4() {
  if (!begin("Socks4Connect")) return nullptr;

  // The user id ends at a NUL; a CR or LF in a setting is refused as it is by every other login.
  const std::string username = m_proxy.username.getAnsi();
  if (containsAnyOf(username, kUnsendable))
    return m_log.fail("The SOCKS4 username holds CR, LF or NUL; nothing was sent.");

  const auto addressText = dnsLookup(m_call.target.host, m_call.lookupTimeoutMs, m_sp, m_log);
  const auto address = parseIpv4Text(addressText.value_or(""));
  if (!address) {
    m_sp.connectFailReason = m_sp.timedOut ? ConnectFailure::DnsTimeout : ConnectFailure::DnsFailed;
    return m_log.fail("DNS lookup of target hostname failed. (for SOCKS4)", "hostname", m_call.target.host);
  }

  DataBuffer request{4, connectCommand};
  ByteWriter{request}
      .u16(m_call.target.port)
      .bytes(ByteView{address->bytes}.first(ipv4Size))
      .text(username)
      .u8(0);
  if (!dial() || !send(request, "Failed to send connect request to SOCKS4 server.")) return nullptr;

  const auto reply = receive(socks4ReplySize, "Failed to receive reply to SOCKS4 connect request.");
  if (!reply) return nullptr;
  if ((*reply)[1] != socks4Granted)
    return m_log.fail("SOCKS4 connect request denied.", "resultCode", (*reply)[1]);
  return m_server->remainder();
}

Ref<ByteStream> SocksClient::connectV5() {
  if (!begin("Socks5Connect")) return nullptr;

  const std::optional<DataBuffer> destination = destinationAddress();
  if (!destination || !dial() || !selectMethod()) return nullptr;

  DataBuffer request{5, connectCommand, 0};
  ByteWriter{request}.bytes(*destination).u16(m_call.target.port);
  if (!send(request, "Failed to send connection request to SOCKS5 server.")) return nullptr;

  const auto reply = receive(4, "Failed to receive response from SOCKS5 server..");
  if (!reply) return nullptr;
  if ((*reply)[1] != 0) return m_log.fail("SOCKS5 server rejected connection request", "status", (*reply)[1]);

  const bool complete =
      skipBoundAddress((*reply)[3]) && receive(2, "Failed to receive port reply from SOCKS5 server.");
  return complete ? m_server->remainder() : nullptr;
}

// The address type and the address.
std::optional<DataBuffer> SocksClient::destinationAddress() {
  std::string host{trimmed(trimmed(m_call.target.host), "[]")};
  if (host.empty()) return m_log.fail("No target hostname for SOCKS5 connection.");

  // A name without a dot is one of the local network. If it is not known here, the proxy may know it.
  if (!containsAnyOf(host, ".:")) {
    host = dnsLookup(host, m_call.lookupTimeoutMs, m_sp, m_log).value_or(host);
    if (m_sp.aborted) return std::nullopt;
    if (m_log.isVerbose()) m_log.logData("usingIpAddress", host);
  }

  DataBuffer field;
  ByteWriter out{field};
  if (const auto address = parseIpAddress(host)) {
    const bool isIpv4 = address->family == platform::IpFamily::V4;
    out.u8(isIpv4 ? Ipv4 : Ipv6).bytes(ByteView{address->bytes}.first(isIpv4 ? ipv4Size : ipv6Size));
    return field;
  }
  if (trimmed(host, "0123456789.").empty()) {
    return m_log.fail("Invalid SOCKS5 destination IP address", "ipAddress3", host);
  }

  if (!out.u8(Name).prefixed8(asBytes(host)).ok())
    return m_log.fail("The target hostname is longer than 255 bytes.");
  return field;
}

bool SocksClient::selectMethod() {
  // Taken whole from the caller, a NUL would reach a server that reads the fields as C strings; refused
  // before the greeting. A CR or LF cannot break RFC 1929's counted fields, but is no part of a login, and
  // is refused as it is by every other one.
  if (containsAnyOf(m_proxy.username.getAnsi(), kUnsendable) ||
      containsAnyOf(m_proxy.password.getUtf8(), kUnsendable))
    return m_log.fail("The SOCKS5 username or password holds CR, LF or NUL; nothing was sent.");
  const bool hasLogin = !m_proxy.username.isEmpty() && !m_proxy.password.isEmpty();
  if (!hasLogin) m_log.logInfo("No SOCKS5 username and/or password, requesting No-Authentication...");

  const auto offer =
      hasLogin ? DataBuffer{5, 2, NoAuthentication, Password} : DataBuffer{5, 1, NoAuthentication};
  if (!send(offer, "Failed to send version identifier to SOCKS5 server.")) return false;

  const auto reply = receive(2, "Failed to receive method-select reply from SOCKS5 server.");
  if (!reply) return false;

  const uint8_t method = (*reply)[1];
  if (method == Password) return authenticate();
  if (method != NoAuthentication) return m_log.fail("No acceptable SOCKS5 methods", "method", method);

  if (m_log.isVerbose()) m_log.logInfo("SOCKS5 server is allowing no authentication.");
  return true;
}

bool SocksClient::authenticate() {
  if (m_log.isVerbose()) m_log.logInfo("SOCKS5 server selected username/password authentication.");
  if (m_proxy.username.isEmpty()) return m_log.fail("SOCKS5 username is empty.");
  if (m_proxy.password.isEmpty()) return m_log.fail("SOCKS5 password is empty.");

  StringBuffer password{m_proxy.password.getAnsi()};
  password.setSecureBuf();

  DataBuffer request = DataBuffer::secure();
  ByteWriter out{request};
  out.u8(passwordVersion).prefixed8(asBytes(m_proxy.username.getAnsi())).prefixed8(asBytes(password));
  if (!out.ok()) return m_log.fail("The SOCKS5 username or password is longer than 255 bytes.");
  if (!send(request, "Failed to send username/password to SOCKS5 server.")) return false;

  const auto reply = receive(2, "Failed to receive username/password reply from SOCKS5 server.");
  if (!reply) return false;
  return (*reply)[1] == 0 ||
         m_log.fail("SOCKS5 server rejected username/password", "username", m_proxy.username);
}

bool SocksClient::skipBoundAddress(uint8_t type) {
  if (type == Ipv4)
    return receive(ipv4Size, "Failed to receive IPv4 address from SOCKS5 server.").has_value();
  if (type == Ipv6)
    return receive(ipv6Size, "Failed to receive IPv6 address from SOCKS5 server.").has_value();
  if (type != Name) return m_log.fail("Invalid response from SOCKS5 server");

  const auto length = receive(1, "Failed to receive domain name length from SOCKS5 server.");
  return length && receive((*length)[0], "Failed to receive domain name from SOCKS5 server.");
}

}  // namespace

Ref<ByteStream> socks4Connect(const ProxyCall& call, const _clsSocksClient& proxy, SocketParams& sp,
                              LogBase& log) {
  const LogContextExitor context{log, "socks4Connect"};
  return SocksClient{call, proxy, 4, sp, log}.connectV4();
}

Ref<ByteStream> socks5Connect(const ProxyCall& call, const _clsSocksClient& proxy, SocketParams& sp,
                              LogBase& log) {
  const LogContextExitor context{log, "socks5Connect"};
  return SocksClient{call, proxy, 5, sp, log}.connectV5();
}

}  // namespace quorvan
