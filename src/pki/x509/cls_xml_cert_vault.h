#pragma once

#include <memory>

#include "pki/x509/certificate.h"
#include "runtime/cls_base.h"

namespace quorvan {

class CertMgr;
class ClsCert;
class ClsCertChain;
class ClsPfx;

// `XmlCertVault`: certificates and keys in one XML document, which other classes can be told to search.
class ClsXmlCertVault final : public ClsBase {
public:
  ClsXmlCertVault();
  ~ClsXmlCertVault() override;

  XString get_MasterPassword();
  void put_MasterPassword(const XString& password);

  bool AddCert(const ClsCert& cert);
  bool AddCertBinary(ByteView bytes) { return addCertBytes("AddCertBinary", bytes); }
  bool AddCertChain(const ClsCertChain& chain);
  bool AddCertEncoded(const XString& text, const XString& encoding);
  bool AddCertFile(const XString& path);
  bool AddCertString(const XString& text) { return addCertBytes("AddCertString", text.bytes()); }
  bool AddPemFile(const XString& pathOrPem, const XString& password);
  bool AddPfx(const ClsPfx& pfx);
  bool AddPfxBinary(ByteView bytes, const XString& password);
  bool AddPfxEncoded(const XString& text, const XString& encoding, const XString& password);
  bool AddPfxFile(const XString& path, const XString& password);

  std::optional<XString> GetXml();
  bool LoadXml(const XString& xml);
  bool LoadXmlFile(const XString& path);
  bool SaveXml(const XString& path);

  // What `UseCertVault` does in every class: the repository gains the certificates and keys that the vault
  // has now. Fails for a vault that was never used.
  [[nodiscard]] bool addTo(SystemCerts& repository, LogBase& log) const;

private:
  CertMgr& getCreateCertMgr();
  bool addCertificate(const Ref<Certificate>& cert, LogBase& log);
  bool addCertBytes(std::string_view method, ByteView bytes);
  bool importPfxData(ByteView bytes, std::string_view password, LogBase& log);

  std::unique_ptr<CertMgr> m_vault;
};

}  // namespace quorvan
