#pragma once

#include <optional>
#include <string>

#include "net/socket/tls_endpoint.h"

namespace quorvan {

// The head of an HTTP proxy's answer to CONNECT.
struct ProxyReply {
  // Passes over interim (1xx) replies, and leaves whatever follows the head in the endpoint.
  static std::optional<ProxyReply> read(TlsEndpoint& proxy, uint32_t timeoutMs, SocketParams& sp,
                                        LogBase& log);

  // Reads the body of a refusal, so that the connection can carry the next request.
  [[nodiscard]] bool skipBody(TlsEndpoint& proxy, uint32_t timeoutMs, SocketParams& sp, LogBase& log) const;

  // What follows the scheme in the "Proxy-Authenticate" field that offers it.
  std::optional<std::string_view> challenge(std::string_view scheme) const;

  bool isSuccess() const { return status / 100 == 2; }

  int status = 0;  // 0 when the first line is not that of an HTTP reply
  std::string head;
};

// A request or a reply for the log, with stars for its credentials and challenges.
std::string maskProxyCredentials(std::string_view head);

}  // namespace quorvan
