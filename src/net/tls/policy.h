// What the settings allow a handshake to agree on.
#pragma once

#include <vector>

#include "net/socket/tls_settings.h"
#include "net/tls/cipher_suites.h"

namespace quorvan::tls {

struct VersionRange {
  Version lowest;
  Version highest;

  bool isExact() const { return lowest == highest; }
  bool contains(Version version) const { return lowest <= version && version <= highest; }
};

// Also describes the range in the log's JSON data.
VersionRange protocolRange(SslProtocol protocol, LogBase& log);

using SuiteList = std::vector<const CipherSuite*>;

// The suites of an `SslAllowedCiphers` list, best first, less the families that the log's options switch off.
// `highest` is the highest version on offer. For a server, the default list puts forward secrecy and AEAD
// ciphers first.
SuiteList allowedSuites(std::string_view keywords, Role role, Version highest, LogBase& log);

bool isEcdheAllowed(const LogBase& log);

// Whether the list stands for the whole table, and whether for the table without its weak ciphers.
bool isDefaultCipherList(std::string_view keywords);
bool isBestPractices(std::string_view keywords);

}  // namespace quorvan::tls
