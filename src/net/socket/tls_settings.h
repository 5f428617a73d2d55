#pragma once

#include <string>
#include <string_view>

namespace quorvan {

class LogBase;

// The versions that a handshake may agree on.
enum class SslProtocol {
  Default = 0,
  Ssl30 = 30,
  Tls10 = 31,
  Tls11 = 32,
  Tls12 = 33,
  Tls13 = 34,
  Tls10OrLower = 100,
  Tls11OrLower = 111,
  Tls12OrLower = 112,
  Ssl30OrHigher = 330,
  Tls10OrHigher = 331,
  Tls11OrHigher = 332,
  Tls12OrHigher = 333,
  Tls13OrHigher = 334,
};

std::string_view sslProtocolName(SslProtocol protocol);

// Ignores case, spaces and dots. An unknown text gives the default.
SslProtocol parseSslProtocol(std::string_view text);

// The way past a server whose certificate is not trusted, beside TrustedRoots, of a class that has the
// property.
inline constexpr std::string_view skipCheckByProperty = "set RequireSslCertVerify = false to skip the check";

// What a TLS handshake is to offer and to demand.
struct TlsSettings {
  SslProtocol sslProtocol = SslProtocol::Default;
  std::string sslAllowedCiphers;  // in lower case
  size_t minRsaKeySize = 1024;
  std::string alpnProtocol;
  std::string sniHostname;
  std::string tlsPinSet;
  bool requireSslCertVerify = true;
  // How the user of the owning class may skip the check, in that class's words, for the log of a refusal;
  // nothing for a class that has no way.
  std::string_view skipCheckAdvice;

  // A field of the server's certificate and the pattern that it must match.
  std::string certReqName;
  std::string certReqValue;

  // Also takes the smallest RSA key size that the list names.
  void setAllowedCiphers(std::string_view list);

  [[nodiscard]] bool verifyRsaKeySize(size_t bits, LogBase& log) const;
};

}  // namespace quorvan
