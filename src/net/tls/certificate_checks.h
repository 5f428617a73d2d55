// Whether the peer's certificates meet the settings. The lists are never empty, and start with the peer's
// own.
#pragma once

#include "net/tls/handshake_config.h"

namespace quorvan::tls {

[[nodiscard]] bool checkTlsPinSet(const Certificate& serverCert, const TlsSettings& settings, LogBase& log);

// The chain and the host name, when `RequireSslCertVerify` asks for it.
[[nodiscard]] bool checkServerCert(const CertList& certs, const HandshakeConfig& config, LogBase& log);

[[nodiscard]] bool checkServerCertRequirement(const Certificate& serverCert, const TlsSettings& settings,
                                              LogBase& log);

// The chain must end at an acceptable authority that is trusted, or is the root of the server's own chain.
[[nodiscard]] bool checkClientCert(const CertList& certs, const HandshakeConfig& config, LogBase& log);

}  // namespace quorvan::tls
