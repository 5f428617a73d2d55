#pragma once

#include "pki/x509/system_certs.h"
#include "runtime/cls_base.h"

namespace quorvan {

class ClsBinData;
class ClsCertChain;
class ClsDateTime;
class ClsPrivateKey;
class ClsPublicKey;
class ClsXmlCertVault;

// `Cert`: one certificate, perhaps with its private key, and the repository in which its issuers are sought.
class ClsCert final : public ClsBase, public SystemCertsHolder {
public:
  // Null for no certificate. The new object shares `repository` if one is given, and else has its own.
  static Ref<ClsCert> createFromCert(const Ref<Certificate>& cert, LogBase& log,
                                     SystemCerts* repository = nullptr);

  // Null while nothing is loaded; the second form logs that.
  Ref<Certificate> getCertificate() const;
  Ref<Certificate> requireCertificate(LogBase& log) const;

  // Also adds the certificate to the repository.
  void setCertificate(const Ref<Certificate>& cert, LogBase& log);

  // Attaches the key if it is the certificate's.
  [[nodiscard]] bool setPrivateKey(const _qvPublicKey& key, LogBase& log);

  // cls_cert_properties.cpp
  XString get_AuthorityKeyId();
  int get_CertVersion();
  bool get_Expired();
  XString get_ExtendedKeyUsage();
  bool get_ForClientAuthentication();
  bool get_ForCodeSigning();
  bool get_ForSecureEmail();
  bool get_ForServerAuthentication();
  bool get_ForTimeStamping();
  int get_IntendedKeyUsage();
  bool get_IsRoot();
  std::optional<XString> get_IssuerC() { return issuerPart("IssuerC", "C"); }
  std::optional<XString> get_IssuerCN() { return issuerPart("IssuerCN", "CN"); }
  XString get_IssuerDN();
  std::optional<XString> get_IssuerE() { return issuerPart("IssuerE", "E"); }
  std::optional<XString> get_IssuerL() { return issuerPart("IssuerL", "L"); }
  std::optional<XString> get_IssuerO() { return issuerPart("IssuerO", "O"); }
  std::optional<XString> get_IssuerOU() { return issuerPart("IssuerOU", "OU"); }
  std::optional<XString> get_IssuerS() { return issuerPart("IssuerS", "S"); }
  XString get_OcspUrl();
  bool get_Revoked() const { return false; }  // Only `CheckRevoked` asks.
  XString get_Rfc822Name();
  bool get_SelfSigned();
  XString get_SerialDecimal();
  XString get_SerialNumber();
  XString get_Sha1Thumbprint();
  XString get_SubjectAlternativeName();
  std::optional<XString> get_SubjectC() { return subjectPart("SubjectC", "C"); }
  std::optional<XString> get_SubjectCN() { return subjectPart("SubjectCN", "CN"); }
  XString get_SubjectDN();
  std::optional<XString> get_SubjectE() { return subjectPart("SubjectE", "E"); }
  XString get_SubjectKeyId();
  std::optional<XString> get_SubjectL() { return subjectPart("SubjectL", "L"); }
  std::optional<XString> get_SubjectO() { return subjectPart("SubjectO", "O"); }
  std::optional<XString> get_SubjectOU() { return subjectPart("SubjectOU", "OU"); }
  std::optional<XString> get_SubjectS() { return subjectPart("SubjectS", "S"); }
  XString get_ValidFromStr();
  XString get_ValidToStr();
  Ref<ClsDateTime> GetValidFromDt();
  Ref<ClsDateTime> GetValidToDt();
  std::optional<XString> GetExtensionAsXml(const XString& oid);
  std::optional<XString> GetSubjectPart(const XString& part);

  // cls_cert_loading.cpp. All but the last two start a new repository.
  bool LoadByCommonName(const XString& commonName);
  bool LoadByEmailAddress(const XString& address);
  bool LoadByIssuerAndSerialNumber(const XString& issuerCN, const XString& serialNumber);
  bool LoadBySubjectOid(const XString& oid, const XString& value);
  bool LoadByThumbprint(const XString& hash, const XString& encoding);
  bool LoadFromBase64(const XString& text);
  bool LoadFromBd(const ClsBinData& data);
  bool LoadFromBinary(ByteView bytes);
  // What a failed load leaves: no certificate, and a repository of its own for the next one.
  void unload();
  // What a failed SetFromEncoded leaves: no certificate.
  void releaseCertificate();
  // What a failed SetPrivateKeyPem leaves: the certificate, without a private key.
  void dropPrivateKey();
  bool LoadFromFile(const XString& path);
  bool LoadFromSmartcard(const XString& provider);
  bool LoadPem(const XString& pem);
  bool SetFromEncoded(const XString& text);
  bool UseCertVault(const ClsXmlCertVault& vault);

  // cls_cert_export.cpp
  std::optional<DataBuffer> ExportCertDer();
  bool ExportCertDerBd(ClsBinData& out);
  bool ExportCertDerFile(const XString& path) { return saveDer("ExportCertDERFile", path); }
  std::optional<XString> ExportCertPem();
  bool ExportCertPemFile(const XString& path);
  std::optional<XString> ExportCertXml();
  Ref<ClsPrivateKey> ExportPrivateKey();
  Ref<ClsPublicKey> ExportPublicKey();
  std::optional<XString> GetEncoded();
  std::optional<XString> GetPrivateKeyPem();
  std::optional<XString> GetSpkiFingerprint(const XString& hashAlg, const XString& encoding);
  std::optional<XString> HashOf(const XString& part, const XString& hashAlg, const XString& encoding);
  bool PemFileToDerFile(const XString& pemPath, const XString& derPath);
  bool SaveToFile(const XString& path) { return saveDer("SaveToFile", path); }
  std::optional<XString> X509PKIPathv1();

  // cls_cert_pfx.cpp
  bool ExportToPfxBd(const XString& password, bool includeChain, ClsBinData& out);
  std::optional<DataBuffer> ExportToPfxData(const XString& password, bool includeChain);
  bool ExportToPfxFile(const XString& path, const XString& password, bool includeChain);
  bool LoadPfxBd(const ClsBinData& data, const XString& password);
  bool LoadPfxData(ByteView bytes, const XString& password);
  bool LoadPfxFile(const XString& path, const XString& password);

  // cls_cert.cpp: keys, chains and checks.
  bool get_TrustedRoot();
  int CheckRevoked();  // Defined in net/http/.
  int CheckSmartCardPin();
  Ref<ClsCert> FindIssuer();
  Ref<ClsCertChain> GetCertChain();
  bool HasPrivateKey();
  bool SetPrivateKey(const ClsPrivateKey& key);
  bool SetPrivateKeyPem(const XString& pem);
  bool VerifySignature();

private:
  using Loader = std::function<Ref<Certificate>(SystemCerts&, LogBase&)>;

  // Replaces the repository, and the certificate by what `loader` gives.
  bool load(std::string_view method, const Loader& loader);

  template <class Read>
  auto property(std::string_view name, Read read);

  // Empty without a certificate or the attribute; null, and logged, where its value is not text of its type.
  std::optional<XString> namePart(std::string_view name, bool ofIssuer, std::string_view part);
  std::optional<XString> issuerPart(std::string_view name, std::string_view part) {
    return namePart(name, true, part);
  }
  std::optional<XString> subjectPart(std::string_view name, std::string_view part) {
    return namePart(name, false, part);
  }
  std::optional<DataBuffer> exportToPfx(std::string_view password, bool includeChain, LogBase& log);
  bool saveDer(std::string_view method, std::string_view path);
  std::optional<ByteView> partToHash(std::string_view part, LogBase& log);

  Ref<Certificate> m_cert;
  std::optional<bool> m_signaturesVerified;
};

}  // namespace quorvan
