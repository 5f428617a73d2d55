// The secrets of SSL 3.0 to TLS 1.2.
#pragma once

#include "crypto/hash/hasher.h"
#include "net/tls/security_params.h"

namespace quorvan::tls {

// What the two hellos settle.
struct Agreement {
  Version version = Version::None;
  const CipherSuite* suite = nullptr;
  Random clientRandom{};
  Random serverRandom{};
  bool extendedMasterSecret = false;
};

// The time, and 28 random bytes.
[[nodiscard]] bool createRandom(Random& random, LogBase& log);

// The PRF of TLS 1.0 and 1.1, or that of TLS 1.2 with the suite's hash.
DataBuffer tlsPrf(const Agreement& agreed, ByteView secret, std::string_view label, ByteView seed,
                  size_t size);

// The transcript ends with the ClientKeyExchange.
DataBuffer computeMasterSecret(const Agreement& agreed, ByteView premaster, ByteView transcript);

// The keys with which `writer` protects its records.
TrafficKeys deriveKeys(const Agreement& agreed, ByteView master, Role writer);

// The verify data of the Finished message that `sender` adds to the transcript.
DataBuffer calcFinished(const Agreement& agreed, ByteView master, Role sender, ByteView transcript);

// MD5 followed by SHA-1: what is signed below TLS 1.2.
Digest md5AndSha1(ByteView data);

// The SSL 3.0 form of that for Finished and, with no sender, for CertificateVerify.
Digest ssl3HandshakeHash(ByteView master, std::string_view sender, ByteView transcript);

// The two halves of SSL 3.0's forerunner of HMAC.
ByteView ssl3InnerPad(HashId hash);
Digest ssl3OuterHash(Hasher& inner, ByteView secret);

}  // namespace quorvan::tls
