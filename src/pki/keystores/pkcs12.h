#pragma once

#include "pki/keystores/bag_attributes.h"
#include "pki/x509/certificate.h"

namespace quorvan {

// The content of one PKCS#12 (PFX) file, RFC 7292. Each certificate has its private key attached, if the
// container holds that.
class Pkcs12 {
public:
  // How keys and certificates are encrypted. Loading sets these to what the file's keys used. The
  // certificates are encrypted under `algorithmId`; the keys are shrouded under PBES2 unless the caller chose
  // `algorithmId`, which then covers them too.
  struct Algorithms {
    std::string algorithmId = "pbeWithSHAAnd3_KeyTripleDES_CBC";
    std::string pbes2CryptAlg = "aes256-cbc";
    std::string pbes2HmacAlg = "hmacWithSha256";
    bool keysUnderAlgorithmId = false;
  };

  // For callers that want only the certificates with their keys.
  static std::optional<CertList> readCertificates(ByteView der, std::string_view password, LogBase& log);

  // Replaces the content; a failure leaves none. The password may also be a JSON object with the members
  // "integrity", "privKeys" and "skipPrivateKeys".
  [[nodiscard]] bool pkcs12FromDb(ByteView der, std::string_view password, LogBase& log);
  std::optional<DataBuffer> pkcs12ToDb(std::string_view password, LogBase& log) const;

  void clearPkcs12();

  // The chain starts with the key's own certificate. A key or an issuer that is held already is not added
  // again.
  [[nodiscard]] bool addPrivateKey(UnshroudedKey2 key, const CertList& chain, LogBase& log);
  void addCertificate(const Certificate& cert);

  // A decimal id is a number, which has no leading zero bytes: asNumber compares ids as numbers.
  Ref<Certificate> findCertByLocalKeyId(ByteView id, bool asNumber) const;

  const CertList& certs() const { return m_certs; }
  std::vector<UnshroudedKey2>& keys() { return m_keys; }
  const std::vector<UnshroudedKey2>& keys() const { return m_keys; }

  Algorithms algorithms;

private:
  class Reader;

  void populateWithKeys(LogBase& log);

  CertList m_certs;
  std::vector<UnshroudedKey2> m_keys;
};

}  // namespace quorvan
