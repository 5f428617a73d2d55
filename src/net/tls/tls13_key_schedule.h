#pragma once

#include "crypto/hash/digest.h"
#include "net/tls/security_params.h"

namespace quorvan::tls {

// The key schedule of TLS 1.3 without pre-shared keys (RFC 8446, 7.1). It starts at the handshake secrets and
// moves on once, to the application secrets, whose generations then follow each other.
class Tls13KeySchedule {
public:
  // `helloHash` covers the transcript up to the ServerHello.
  Tls13KeySchedule(const CipherSuite& suite, ByteView sharedSecret, ByteView helloHash);

  const CipherSuite& suite() const { return *m_suite; }

  // `handshakeHash` covers the transcript up to the server's Finished.
  void advanceToApplication(ByteView handshakeHash);

  // The next generation of one side's application traffic secret, after a KeyUpdate (7.2). Each side's
  // secret is touched only through its own role, so a reader and a writer can share the schedule.
  void updateTrafficSecret(Role writer);

  TrafficKeys trafficKeys(Role writer) const;
  Digest finished(Role sender, ByteView transcriptHash) const;

private:
  void extractNext(ByteView keyMaterial);
  DataBuffer expandLabel(ByteView secret, std::string_view label, ByteView context, size_t size) const;
  const DataBuffer& trafficSecret(Role role) const { return role == Role::Client ? m_client : m_server; }

  const CipherSuite* m_suite;
  HashId m_hash;
  size_t m_hashSize;
  size_t m_keySize;
  DataBuffer m_stageSecret = DataBuffer::secure();
  DataBuffer m_client = DataBuffer::secure();
  DataBuffer m_server = DataBuffer::secure();
};

}  // namespace quorvan::tls
