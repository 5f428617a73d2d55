#pragma once

#include "pki/keystores/pem_writer.h"
#include "pki/keystores/pkcs12.h"
#include "pki/x509/system_certs.h"
#include "runtime/cls_base.h"
#include "runtime/refusal.h"

namespace quorvan {

class ClsCert;
class ClsCertChain;
class ClsJavaKeyStore;
class ClsPem;
class ClsPrivateKey;
class ClsXmlCertVault;

// The certificate of `cert`, alone or followed by the issuers that are known.
std::optional<CertList> chainOf(const ClsCert& cert, bool includeIssuers, LogBase& log);

// `Pfx`: a PKCS#12 container. The certificates that it hands out share its repository, and so find their
// issuers.
class ClsPfx final : public ClsBase, public SystemCertsHolder {
public:
  int get_NumCerts() const;
  int get_NumPrivateKeys() const;
  std::string get_AlgorithmId() const { return getAlgorithm(&Pkcs12::Algorithms::algorithmId); }
  Refusal put_AlgorithmId(std::string_view name);
  std::string get_Pbes2CryptAlg() const { return getAlgorithm(&Pkcs12::Algorithms::pbes2CryptAlg); }
  Refusal put_Pbes2CryptAlg(std::string_view name);
  std::string get_Pbes2HmacAlg() const { return getAlgorithm(&Pkcs12::Algorithms::pbes2HmacAlg); }
  Refusal put_Pbes2HmacAlg(std::string_view name);

  // Forgets the loaded keys and certificates, as a load of PKCS #12 does first.
  void unload() { m_container.clearPkcs12(); }
  bool LoadPfxBytes(ByteView der, std::string_view password);
  bool LoadPfxEncoded(std::string_view encoded, std::string_view encoding, std::string_view password);
  bool LoadPfxFile(std::string_view path, std::string_view password);
  bool LoadPem(std::string_view text, std::string_view password);

  // The certificate must have its private key.
  bool AddCert(const ClsCert& cert, bool includeChain);
  bool AddPrivateKey(const ClsPrivateKey& key, const ClsCertChain& chain);
  bool UseCertVault(const ClsXmlCertVault& vault);

  Ref<ClsCert> GetCert(int index);
  Ref<ClsPrivateKey> GetPrivateKey(int index);
  Ref<ClsCert> FindCertByLocalKeyId(std::string_view localKeyId, std::string_view encoding);
  std::optional<std::string> GetSafeBagAttr(bool forPrivateKey, int index, std::string_view name);
  bool SetSafeBagAttr(bool forPrivateKey, int index, std::string_view name, std::string_view value,
                      std::string_view encoding);

  std::optional<DataBuffer> ToBinary(std::string_view password);
  std::optional<std::string> ToEncodedString(std::string_view password, std::string_view encoding);
  bool ToFile(std::string_view password, std::string_view path);
  std::optional<std::string> ToPem();
  std::optional<std::string> ToPemEx(bool extendedAttrs, bool noKeys, bool noCerts, bool noCaCerts,
                                     std::string_view encryptAlg, std::string_view password);
  Ref<ClsJavaKeyStore> ToJavaKeyStore(std::string_view alias, std::string_view password);

  // Installs the keys in key containers and the certificates in the named stores. An empty name, "NONE" or
  // "NOTHING" leaves that kind of certificate out.
  struct ImportOptions {
    bool exportable = false;
    bool userProtected = false;
    bool machineKeyset = false;
    bool allowOverwriteKey = false;
    bool allowExport = false;
    std::string leafStore;
    std::string intermediateStore;
    std::string rootStore;
  };
  bool ImportToWindows(const ImportOptions& options);

  // For other classes, which hold this object's lock or have it to themselves.
  [[nodiscard]] bool loadPfx(ByteView der, std::string_view password, LogBase& log);
  [[nodiscard]] bool loadClsPem(const ClsPem& pem, LogBase& log);
  [[nodiscard]] bool addPfxPrivateKey(UnshroudedKey2 key, const CertList& chain, LogBase& log);
  void addCertificate(const Certificate& cert, LogBase& log);
  const Pkcs12& getPkcs12() const { return m_container; }

private:
  using AlgorithmName = std::string Pkcs12::Algorithms::*;

  std::string getAlgorithm(AlgorithmName which) const;
  void setAlgorithm(AlgorithmName which, std::string_view name);
  std::optional<SafeBagAttributes> attributesAt(bool forPrivateKey, int index, LogBase& log) const;
  std::optional<std::string> toPem(const PemWriter& writer, LogBase& log) const;

  Pkcs12 m_container;
};

}  // namespace quorvan
