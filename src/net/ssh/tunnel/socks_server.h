#pragma once

#include "core/byte_reader.h"
#include "core/data_buffer.h"
#include "net/socket/proxy_settings.h"

namespace quorvan {

// What a client must present. An empty user name admits any; an empty password makes logging in optional.
struct SocksCredentials {
  XString username;
  XString password = XString::secure();
};

// The server's side of one SOCKS4 or SOCKS5 handshake (RFC 1928, RFC 1929). It does no I/O.
class SocksProxyServer {
public:
  enum class Status { NeedMore, Requested, Refused };
  enum class Reply : uint8_t { Granted = 0, ConnectionRefused = 5, NotSupported = 7 };

  explicit SocksProxyServer(SocksCredentials required) : m_required{std::move(required)} {}

  // Takes whole messages from the front of `input`, and appends the answers to `output`.
  Status consume(DataBuffer& input, DataBuffer& output, LogBase& log);

  // After `Requested`.
  const HostPort& destination() const { return m_destination; }
  void sendFinalSocksResponse(Reply reply, DataBuffer& output) const;

  // For a client that left during the handshake, with what it had sent of the next message.
  void logShortfall(ByteView input, LogBase& log) const;

private:
  enum class State { Greeting, Login, Request, Requested, Refused };

  // Each returns the next state, and has no effect if the reader runs dry.
  State readMessage(ByteReader& in, DataBuffer& output, LogBase& log);
  State readSocks4Request(ByteReader& in, DataBuffer& output, LogBase& log);
  State readMethods(ByteReader& in, DataBuffer& output, LogBase& log);
  State readLogin(ByteReader& in, DataBuffer& output, LogBase& log);
  State readRequest(ByteReader& in, DataBuffer& output, LogBase& log);

  bool admits(std::string_view username, std::string_view password, LogBase& log) const;
  State refuseRequest(DataBuffer& output) const;

  const SocksCredentials m_required;
  State m_state = State::Greeting;
  uint8_t m_version = 0;
  bool m_loggedIn = false;
  std::string m_login;  // as received
  bool m_hasPassword = false;
  HostPort m_destination;
  DataBuffer m_requestedAddress;  // as received, for the reply
};

}  // namespace quorvan
