#pragma once

#include "pki/keystores/certificate_holder.h"
#include "pki/keystores/sealed_secret_key.h"

namespace quorvan {

struct JksEntry {
  std::string alias;
  uint64_t createdMs = 0;
};

struct JksTrustedCert : JksEntry {
  CertificateHolder cert;
};

struct JksPrivateKey : JksEntry {
  DataBuffer protectedKey;  // An EncryptedPrivateKeyInfo.
  std::vector<CertificateHolder> chain;
};

struct JksSecretKey : JksEntry {
  SealedSecretKey sealed;
};

// A Java key store: JKS, or JCEKS once it has secret keys. Keys stay as the file protects them; the store's
// password only keys the digest at its end.
struct JksFile {
  uint32_t version = 2;
  std::vector<JksPrivateKey> privateKeys;
  std::vector<JksTrustedCert> trustedCerts;
  std::vector<JksSecretKey> secretKeys;

  // Replaces the content. What was read before a failure stays.
  [[nodiscard]] bool loadJksBinary(std::string_view password, ByteView bytes, bool requireDigest,
                                   LogBase& log);
  std::optional<DataBuffer> jksToDb(std::string_view password, LogBase& log) const;
};

}  // namespace quorvan
