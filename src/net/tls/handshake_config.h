#pragma once

#include "net/socket/tls_settings.h"
#include "net/tls/wire.h"
#include "pki/x509/system_certs.h"

namespace quorvan::tls {

// All that a handshake is told. The connection keeps it, so that a renegotiation makes the same demands.
struct HandshakeConfig {
  Role role = Role::Client;
  TlsSettings settings;
  CertList ownChain;
  Ref<SystemCerts> repository;
  uint32_t timeoutMs = 0;

  // A client's. The certificate must be for `host`; `serverName` is what the hello names, if anything.
  std::string host;
  int port = 0;
  std::string serverName;
  bool allowTls13 = true;

  // A retry without TLS 1.3 after a hello that offered it went unanswered. It says so (RFC 7507), and a
  // server that admits to TLS 1.3 is still refused (RFC 8446, 4.1.3).
  bool isFallback = false;

  // A server's. With any of these it demands a client certificate.
  std::vector<std::string> acceptableCaDns;
};

}  // namespace quorvan::tls
