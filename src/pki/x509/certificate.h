#pragma once

#include <memory>

#include "pki/stores/key_container.h"
#include "pki/x509/safe_bag_attributes.h"
#include "pki/x509/x509.h"

namespace quorvan {

class Certificate;
class SystemCerts;

// A chain is such a list with the end entity first and each issuer after its subject.
using CertList = std::vector<Ref<Certificate>>;

// A certificate as the whole library passes it round: the parsed fields, and under the object's lock the
// private key and attributes that go with them.
class Certificate final : public QuorvanX509 {
public:
  // Exactly one DER certificate: for certificates inside messages.
  static Ref<Certificate> createFromDer(ByteView der, LogBase& log);

  // DER, PEM, Base64 or UTF-16LE Base64, of a certificate or a PKCS#7 bag. The first certificate of a bag is
  // the result, and all of them go into `bagSink` if there is one.
  static Ref<Certificate> createFromBinary(ByteView bytes, SystemCerts* bagSink, LogBase& log);
  static Ref<Certificate> createFromBase64(std::string_view text, SystemCerts* bagSink, LogBase& log);
  static Ref<Certificate> createFromPemCertificate(std::string_view text, SystemCerts* bagSink, LogBase& log);
  static Ref<Certificate> createFromFile(std::string_view path, SystemCerts* bagSink, LogBase& log);

  // An object of its own with the same key and attributes.
  Ref<Certificate> clone() const;

  // The key that is attached in memory, or null. Attaching checks nothing; an empty key detaches.
  std::shared_ptr<const _qvPublicKey> getAttachedKey() const;
  void setPrivateKey(const _qvPublicKey& key);
  [[nodiscard]] bool setPrivateKeyDer(ByteView der, LogBase& log);

  // The rest also look for the certificate in the stores, and there for its key container.

  bool hasPrivateKey(LogBase& log) const;

  // For signing and decrypting. The key may be one that must not be exported: never hand it to a script or
  // write it anywhere. Null without a key.
  std::shared_ptr<const _qvPublicKey> getKeyForUse(LogBase& log) const;

  // For everything that lets the key out. A stored key is attached on the way.
  std::shared_ptr<const _qvPublicKey> getKeyForExport(LogBase& log);
  bool privateKeyNotExportable(LogBase& log) const;

  // Whether `key`, public or private, is this certificate's.
  [[nodiscard]] bool matchesKey(const _qvPublicKey& key, LogBase& log) const;

  // Where the stored key lies.
  std::optional<MsKeyProvInfo> getKeyProvInfo() const;
  void setKeyProvInfo(MsKeyProvInfo location);

  SafeBagAttributes getBagAttributes() const;
  void setBagAttributes(SafeBagAttributes attributes);

private:
  Certificate() = default;

  std::optional<StoredKey> loadStoredKey(LogBase& log) const;

  std::shared_ptr<const _qvPublicKey> m_privateKey;
  std::optional<MsKeyProvInfo> m_keyProvInfo;
  SafeBagAttributes m_bagAttributes;
};

}  // namespace quorvan
