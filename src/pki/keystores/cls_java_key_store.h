#pragma once

#include "pki/keys/public_key.h"
#include "pki/keystores/jks_file.h"
#include "pki/x509/system_certs.h"
#include "runtime/cls_base.h"

namespace quorvan {

class ClsBinData;
class ClsCert;
class ClsCertChain;
class ClsPem;
class ClsPfx;
class ClsPrivateKey;
class ClsStringBuilder;
class ClsXmlCertVault;

// `JavaKeyStore`: trusted certificates, private keys with their chains, and secret keys. Each key has a
// password of its own, and is opened only while a method needs it.
class ClsJavaKeyStore final : public ClsBase, public SystemCertsHolder {
public:
  using Text = std::string_view;

  int get_NumPrivateKeys() const;
  int get_NumSecretKeys() const;
  int get_NumTrustedCerts() const;
  bool get_RequireCompleteChain() const { return m_requireCompleteChain; }
  void put_RequireCompleteChain(bool require) { m_requireCompleteChain = require; }
  bool get_VerifyKeyedDigest() const { return m_verifyKeyedDigest; }
  void put_VerifyKeyedDigest(bool verify) { m_verifyKeyedDigest = verify; }

  // cls_java_key_store.cpp: files, and reading entries.
  bool LoadBd(Text password, ClsBinData& data);
  bool LoadBinary(Text password, ByteView bytes);
  bool LoadEncoded(Text password, Text encoded, Text encoding);
  bool LoadFile(Text password, Text path);
  std::optional<DataBuffer> ToBinary(Text password);
  std::optional<std::string> ToEncodedString(Text password, Text encoding);
  bool ToFile(Text password, Text path);

  Ref<ClsCertChain> GetCertChain(int index);
  Ref<ClsCertChain> FindCertChain(Text alias, bool caseSensitive);
  Ref<ClsPrivateKey> GetPrivateKey(Text password, int index);
  Ref<ClsPrivateKey> FindPrivateKey(Text password, Text alias, bool caseSensitive);
  Ref<ClsCert> GetTrustedCert(int index);
  Ref<ClsCert> FindTrustedCert(Text alias, bool caseSensitive);
  std::optional<std::string> GetSecretKey(Text password, int index, Text encoding);
  std::optional<std::string> GetPrivateKeyAlias(int index);
  std::optional<std::string> GetSecretKeyAlias(int index);
  std::optional<std::string> GetTrustedCertAlias(int index);

  // cls_java_key_store_editing.cpp. An entry type is 1 for a trusted certificate and 2 for a private key.
  bool AddPfx(const ClsPfx& pfx, Text alias, Text password);
  bool AddPrivateKey(const ClsCert& cert, Text alias, Text password);
  bool AddSecretKey(Text encodedKey, Text encoding, Text algorithm, Text alias, Text password);
  bool AddTrustedCert(const ClsCert& cert, Text alias);
  bool ChangePassword(int index, Text oldPassword, Text newPassword);
  bool RemoveEntry(int entryType, int index);
  bool SetAlias(int entryType, int index, Text alias);
  bool UseCertVault(const ClsXmlCertVault& vault);

  // cls_java_key_store_conversions.cpp. Keys under another password are left out, unless that is all of them.
  bool LoadJwkSet(Text password, const ClsJsonObject& set);
  // Forgets the keys and certificates, as `LoadJwkSet` starts by doing.
  void unload() { m_file = {.version = m_file.version}; }
  bool ToJwkSet(Text password, ClsStringBuilder& out);
  Ref<ClsPem> ToPem(Text password);
  Ref<ClsPfx> ToPfx(Text password);

  // For other classes, which hold this object's lock or have it to themselves.
  [[nodiscard]] bool addPfx(const ClsPfx& pfx, Text alias, Text password, LogBase& log);
  [[nodiscard]] bool addClsPem(const ClsPem& pem, Text alias, Text password, LogBase& log);
  std::optional<CertList> getTrustedCerts(LogBase& log) const;

private:
  struct OpenedKey {
    Text alias;
    _qvPublicKey key;
    CertList chain;
  };

  static std::optional<_qvPublicKey> openKey(const JksPrivateKey& entry, Text password, LogBase& log);
  static std::optional<CertList> parseChain(const JksPrivateKey& entry, LogBase& log);
  static Ref<ClsCertChain> chainObject(const JksPrivateKey* entry, LogBase& log);
  static Ref<ClsPrivateKey> keyObject(const JksPrivateKey* entry, Text password, LogBase& log);
  Ref<ClsCert> certObject(const JksTrustedCert* entry, LogBase& log) const;
  std::vector<OpenedKey> openKeys(Text password, LogBase& log) const;

  bool addJksPrivateKey(const Ref<Certificate>& cert, const SystemCertsHolder& source, Text alias,
                        Text password, LogBase& log);
  bool addPrivateKey2(const _qvPublicKey& key, const CertList& chain, Text alias, Text password,
                      LogBase& log);
  bool addKeyEntry(const _qvPublicKey& key, const CertList& chain, const std::string& alias, Text password,
                   LogBase& log);
  void addCertificateEntry(const Certificate& cert, Text alias);
  bool addSecretKey(const SecretKey& key, Text alias, Text password, LogBase& log);
  bool addJwk(const ClsJsonObject& jwk, Text password, LogBase& log);
  JksEntry* entryAt(int entryType, int index, LogBase& log);

  JksFile m_file;
  std::atomic<bool> m_verifyKeyedDigest = true;
  std::atomic<bool> m_requireCompleteChain = true;
};

}  // namespace quorvan
