#pragma once

#include "net/tls/cipher_suites.h"
#include "pki/x509/certificate.h"

namespace quorvan {

// What a client keeps of a session of SSL 3.0 to TLS 1.2, to offer it through `SocketParams` on a later
// connect. The handshake offers it only to the same server and under the same identity.
class TlsSessionInfo {
public:
  bool isResumable() const { return !sessionId.empty(); }
  void clearSessionInfo() { *this = {}; }

  // A protocol that resumes on another port of the same server, as FTP does, changes the port of its copy.
  std::string host;
  int port = 0;
  std::string serverName;
  Ref<Certificate> clientCert;

  DataBuffer sessionId;
  DataBuffer masterSecret = DataBuffer::secure();
  tls::Version version = tls::Version::None;
  const tls::CipherSuite* suite = nullptr;
  bool extendedMasterSecret = false;
  CertList serverCerts;
};

}  // namespace quorvan
