#include "net/ssh/tunnel/socks_server.h"

#include "core/ascii.h"
#include "core/byte_writer.h"
#include "core/log_base.h"
#include "core/url_object.h"
#include "net/socket/ip_address.h"

namespace quorvan {
namespace {

constexpr uint8_t socks4 = 4;
constexpr uint8_t socks5 = 5;
constexpr uint8_t connectCommand = 1;

constexpr uint8_t socks4Granted = 0x5A;
constexpr uint8_t socks4Rejected = 0x5B;
constexpr size_t maxUserIdSize = 512;

constexpr uint8_t noAuthentication = 0;
constexpr uint8_t usernameAndPassword = 2;
constexpr uint8_t noAcceptableMethod = 0xFF;
constexpr uint8_t loginVersion = 1;
constexpr uint8_t loginAccepted = 0;
constexpr uint8_t loginRefused = 0xFF;

constexpr uint8_t ipv4Address = 1;
constexpr uint8_t domainName = 3;
constexpr uint8_t ipv6Address = 4;
constexpr size_t ipv4Size = 4;

std::string ipv4ToText(ByteView bytes) {
  platform::IpAddress address;
  copyBytes(bytes, address.bytes.data());
  return ipAddressToText(address);
}

// Clients send UTF-8 or ANSI.
bool isSameText(std::string_view received, const XString& expected) {
  XString fromAnsi = XString::secure();
  fromAnsi.setFromAnsi(received);

  const bool sameAsUtf8 = constantTimeEqual(asBytes(received), expected.bytes());
  const bool sameAsAnsi = constantTimeEqual(fromAnsi.bytes(), expected.bytes());
  return sameAsUtf8 || sameAsAnsi;
}

}  // namespace

SocksProxyServer::Status SocksProxyServer::consume(DataBuffer& input, DataBuffer& output, LogBase& log) {
  const LogContextExitor context{log, "socksHandshake"};
  while (m_state != State::Requested && m_state != State::Refused) {
    ByteReader in{input};
    const State next = readMessage(in, output, log);
    if (!in.ok()) return Status::NeedMore;

    m_state = next;
    input.removeHead(in.position());
  }
  if (m_state == State::Refused) return Status::Refused;

  log.logDataLong("socksVersion", m_version);
  log.logData("socksDestIP", m_destination.host);
  log.logDataLong("socksDestPort", m_destination.port);
  if (!m_login.empty()) log.logData("socksLogin", withLoginPasswordMasked(m_login));
  if (m_hasPassword) log.logData("socksPassword", "****");
  return Status::Requested;
}

// The field that the client left out when it stopped in the middle of a message.
void SocksProxyServer::logShortfall(ByteView input, LogBase& log) const {
  const LogContextExitor context{log, "socksHandshake"};
  ByteReader in{input};
  const auto lacks = [&in](size_t count) { return in.bytes(count).size() < count; };

  const char* missing = nullptr;
  if (m_state == State::Greeting) {
    const uint8_t version = in.u8();
    if (lacks(1)) {
      missing = "Failed to receive first data bytes on SOCKS connection.";
    } else if (version == socks5) {
      missing = "Failed to receive auth methods on SOCKS5 connection.";
    } else if (lacks(sizeof(uint16_t))) {
      missing = "Failed to receive destination port on SOCKS4 connection.";
    } else if (lacks(ipv4Size)) {
      missing = "Failed to receive destination IP on SOCKS4 connection.";
    } else {
      missing = "Failed to receive user ID on SOCKS4 connection.";
    }
  } else if (m_state == State::Login) {
    if (lacks(1)) {
      missing = "Failed to receive 1st byte of auth request on SOCKS5 connection.";
    } else if (const uint8_t size = in.u8(); !in.ok()) {
      missing = "Failed to receive username length on SOCKS5 connection.";
    } else if (lacks(size)) {
      missing = "Failed to receive username on SOCKS5 connection.";
    } else if (in.u8(); !in.ok()) {
      missing = "Failed to receive password length on SOCKS5 connection.";
    } else {
      missing = "Failed to receive password on SOCKS5 connection.";
    }
  } else if (m_state == State::Request) {
    in.skip(3);
    const uint8_t type = in.u8();
    if (!in.ok()) {
      missing = "Failed to receive SOCKS5 connect request (1).";
    } else if (type == ipv4Address && lacks(ipv4Size)) {
      missing = "Failed to receive destination IP on SOCKS5 connection.";
    } else if (const uint8_t size = type == domainName ? in.u8() : 0; !in.ok()) {
      missing = "Failed to receive domain name length on SOCKS5 connection.";
    } else if (lacks(size)) {
      missing = "Failed to receive domain on SOCKS5 connection.";
    } else {
      missing = "Failed to receive destination port on SOCKS5 connection.";
    }
  }
  if (missing) log.logError(missing);
}

SocksProxyServer::State SocksProxyServer::readMessage(ByteReader& in, DataBuffer& output, LogBase& log) {
  const uint8_t version = in.u8();
  if (!in.ok()) return m_state;
  if (m_state == State::Login) return readLogin(in, output, log);
  if (m_state == State::Request) {
    if (version == socks5) return readRequest(in, output, log);
    log.logError("1st byte of SOCKS5 connect request must be 0x05.");
    return State::Refused;
  }

  m_version = version;
  if (version == socks4) return readSocks4Request(in, output, log);
  if (version == socks5) return readMethods(in, output, log);
  log.logError("Invalid data on SOCKS4 connection (1st two bytes)");
  return State::Refused;
}

SocksProxyServer::State SocksProxyServer::readSocks4Request(ByteReader& in, DataBuffer& output,
                                                            LogBase& log) {
  const uint8_t command = in.u8();
  const ByteView portAndAddress = in.bytes(sizeof(uint16_t) + ipv4Size);
  const std::string_view rest = asText(in.peekRest()).substr(0, maxUserIdSize);
  const size_t userIdSize = std::min(rest.find('\0'), maxUserIdSize);
  const std::string_view userId = in.text(userIdSize);
  in.skip(1);
  if (!in.ok()) return m_state;

  log.logInfo("Received SOCKS4 connect request");
  m_requestedAddress = DataBuffer{portAndAddress};
  m_destination = {ipv4ToText(portAndAddress.last(ipv4Size)), ByteReader{portAndAddress}.u16()};
  if (command != connectCommand || userIdSize == maxUserIdSize) {
    log.logError("Invalid command or user ID on SOCKS4 connection.");
    return refuseRequest(output);
  }
  // 0.0.0.x, x not 0, asks for the host name that follows the user ID (SOCKS4a), which this server does
  // not read; forwarding to the address itself would reach no host, and pass the name on as data.
  const ByteView address = portAndAddress.last(ipv4Size);
  if (address[0] == 0 && address[1] == 0 && address[2] == 0 && address[3] != 0) {
    log.logError("SOCKS4a (a host name after the user ID) is not supported; only SOCKS4 and SOCKS5 are.");
    return refuseRequest(output);
  }
  m_login = userId;
  return admits(userId, {}, log) ? State::Requested : refuseRequest(output);
}

SocksProxyServer::State SocksProxyServer::readMethods(ByteReader& in, DataBuffer& output, LogBase& log) {
  const std::string_view methods = asText(in.prefixed8());
  if (!in.ok()) return m_state;

  log.logInfo("Received SOCKS5 connect request");
  if (methods.empty()) {
    log.logError("Number of SOCKS5 authentication methods = 0");
    return State::Refused;
  }
  {
    const LogContextExitor context{log, "ClientSupportedAuthMethods"};
    for (const uint8_t method : asBytes(methods)) {
      static constexpr std::string_view names[] = {"No authentication", "GSSAPI", "Username/Password"};
      if (method < std::size(names)) {
        log.logInfo(names[method]);
      } else {
        log.logDataLong("method", method);
      }
    }
  }

  // A user name that is required can only come with a login.
  const bool offersLogin = containsChar(methods, usernameAndPassword);
  const bool wantsLogin = !m_required.password.isEmpty() || (offersLogin && !m_required.username.isEmpty());
  if (!wantsLogin && containsChar(methods, noAuthentication)) {
    ByteWriter{output}.u8(socks5).u8(noAuthentication);
    log.logInfo("No SOCKS5 authentication necessary.");
    return State::Request;
  }

  ByteWriter{output}.u8(socks5).u8(offersLogin ? usernameAndPassword : noAcceptableMethod);
  if (offersLogin) return State::Login;

  log.logError("No authentication methods match what is supported by this SOCKS5 server.");
  log.logError("No supported authentication methods...");
  return State::Refused;
}

SocksProxyServer::State SocksProxyServer::readLogin(ByteReader& in, DataBuffer& output, LogBase& log) {
  const std::string_view username = asText(in.prefixed8());
  const std::string_view password = asText(in.prefixed8());
  if (!in.ok()) return m_state;

  m_login = username;
  m_hasPassword = !password.empty();
  m_loggedIn = admits(username, password, log);
  ByteWriter{output}.u8(loginVersion).u8(m_loggedIn ? loginAccepted : loginRefused);
  return m_loggedIn ? State::Request : State::Refused;
}

SocksProxyServer::State SocksProxyServer::readRequest(ByteReader& in, DataBuffer& output, LogBase& log) {
  const uint8_t command = in.u8();
  in.skip(1);
  const ByteView fromAddress = in.peekRest();
  const uint8_t type = in.u8();
  if (!in.ok()) return m_state;

  if (command != connectCommand) {
    log.logError("The SOCKS5 proxy server says that UDP and TCP/IP port binding not yet supported.");
    return State::Refused;
  }
  if (type == ipv6Address) {
    log.logError("The SOCKS5 proxy server says it does not support IPv6 addresses.");
    return State::Refused;
  }
  if (type != ipv4Address && type != domainName) {
    log.logError("Unrecognized address type in SOCKS5 connect request.");
    log.logDataLong("requestType", type);
    return State::Refused;
  }

  const ByteView address = type == domainName ? in.prefixed8() : in.bytes(ipv4Size);
  const uint16_t port = in.u16();
  if (!in.ok()) return m_state;

  m_requestedAddress = DataBuffer{fromAddress.first(fromAddress.size() - in.remaining())};
  m_destination = {type == domainName ? std::string{asText(address)} : ipv4ToText(address), port};

  // A server ends the whole connection over a NUL in a name.
  if (containsChar(m_destination.host, '\0')) return refuseRequest(output);
  return m_loggedIn || admits({}, {}, log) ? State::Requested : refuseRequest(output);
}

bool SocksProxyServer::admits(std::string_view username, std::string_view password, LogBase& log) const {
  const bool usernameFits = m_required.username.isEmpty() || isSameText(username, m_required.username);
  const bool passwordFits = isSameText(password, m_required.password);

  if (!usernameFits) log.logData("rejectedSocksUsername", withLoginPasswordMasked(username));
  if (!passwordFits) log.logData("rejectedSocksPassword", "****");
  return usernameFits && passwordFits;
}

SocksProxyServer::State SocksProxyServer::refuseRequest(DataBuffer& output) const {
  sendFinalSocksResponse(Reply::NotSupported, output);
  return State::Refused;
}

void SocksProxyServer::sendFinalSocksResponse(Reply reply, DataBuffer& output) const {
  ByteWriter out{output};
  if (m_version == socks4) {
    out.u8(0).u8(reply == Reply::Granted ? socks4Granted : socks4Rejected);
  } else {
    out.u8(socks5).u8(static_cast<uint8_t>(reply)).u8(0);
  }
  out.bytes(m_requestedAddress);
}

}  // namespace quorvan
