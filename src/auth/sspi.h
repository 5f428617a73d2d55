#pragma once

#include <memory>

#include "auth/credentials.h"
#include "core/data_buffer.h"

namespace quorvan {

class SecurityPackage;

// What the client says next. The token is binary, and may be empty once the exchange is finished.
struct SspiStep {
  DataBuffer token;
  bool finished = false;
};

// Carries the tokens of a login over a protocol's own connection.
class PackageExchange3 {
public:
  virtual ~PackageExchange3() = default;

  // Sends the client's token and returns the server's.
  virtual std::optional<DataBuffer> exchangePackage(ByteView token, LogBase& log) = 0;

  // Sends the last token and tells whether the server accepts the login.
  virtual bool sendFinal(ByteView token, LogBase& log) = 0;
};

// A login by the name of a security package. "NTLM" is our own engine and needs a password. "Negotiate" and
// "Kerberos" are the system's GSSAPI, where the default credentials are the user's ticket cache; they need a
// target, which is a service and a host as in "HTTP@www.example.com".
class QuorvanSSPI {
public:
  QuorvanSSPI();
  ~QuorvanSSPI();

  // Starts afresh and returns the first token.
  std::optional<DataBuffer> sspiBegin(std::string_view packageName, std::string_view target,
                                      const Credentials& credentials, LogBase& log);

  // A failure ends the exchange, and so does a server that keeps it going for too many rounds.
  std::optional<SspiStep> sspiNext(ByteView serverToken, LogBase& log);

  // The whole exchange.
  [[nodiscard]] bool authenticate(std::string_view packageName, std::string_view target,
                                  const Credentials& credentials, PackageExchange3& exchange, LogBase& log);

private:
  std::optional<SspiStep> prepareOutboundPackage(ByteView serverToken, LogBase& log);

  std::unique_ptr<SecurityPackage> m_package;
  int m_rounds = 0;
};

}  // namespace quorvan
