#pragma once

#include "pki/stores/certificate_store.h"
#include "runtime/cls_base.h"

namespace quorvan {

class ClsCert;

// `CertStore`: certificates to search, in an open store or loaded from PEM and PFX data.
class ClsCertStore final : public ClsBase {
public:
  int get_NumCertificates() const;
  XString get_SmartCardPin() const;
  void put_SmartCardPin(const XString& pin);

  Ref<ClsCert> FindCertByRfc822Name(const XString& address);
  Ref<ClsCert> FindCertBySerial(const XString& serialNumber);
  Ref<ClsCert> FindCertBySha1Thumbprint(const XString& thumbprint);
  Ref<ClsCert> FindCertBySubject(const XString& value);
  Ref<ClsCert> FindCertBySubjectCN(const XString& commonName);
  Ref<ClsCert> FindCertBySubjectE(const XString& address);
  Ref<ClsCert> FindCertBySubjectO(const XString& organization);
  Ref<ClsCert> GetCertificate(int index);

  // These close the store, and add to what was loaded before.
  bool LoadPemFile(const XString& path);
  bool LoadPemStr(const XString& pem);
  bool LoadPfxData(ByteView bytes, const XString& password);
  bool LoadPfxFile(const XString& path, const XString& password);

  // The rest is for C++ callers: scripts open no stores. A store that fails to open leaves the last one open.
  bool CreateFileStore(const XString& path);
  bool CreateMemoryStore();
  bool CreateRegistryStore(const XString& hive, const XString& keyPath);
  bool OpenCurrentUserStore(bool readOnly) { return OpenWindowsStore("CurrentUser", "MY", readOnly); }
  bool OpenFileStore(const XString& path, bool readOnly);
  bool OpenLocalSystemStore(bool readOnly) { return OpenWindowsStore("LocalMachine", "MY", readOnly); }
  bool OpenOutlookStore(bool readOnly);
  bool OpenQuorvanStore(bool readOnly);
  bool OpenRegistryStore(const XString& hive, const XString& keyPath, bool readOnly);
  bool OpenSmartcard(const XString& provider);
  bool OpenWindowsStore(const XString& location, const XString& name, bool readOnly);

  bool AddCertificate(const ClsCert& cert);
  bool RemoveCertificate(const ClsCert& cert);

  Ref<ClsCert> FindCertByKeyContainer(const XString& name);
  Ref<ClsCert> FindCertForEmail(const XString& address);
  Ref<ClsCert> GetEmailCert(int index);
  int get_NumEmailCerts() const;

private:
  // The open store, valid certificates first, and then what was loaded.
  Ref<Certificate> search(const CertTest& test) const;
  // The first test that something passes decides.
  Ref<ClsCert> find(std::string_view method, std::string_view tag, std::string_view value,
                    std::initializer_list<CertTest> tests);

  bool load(const std::optional<CertList>& certs, LogBase& log);
  bool install(std::optional<CertificateStore> store);

  std::optional<CertificateStore> m_store;
  CertRepository m_loaded;
  XString m_smartCardPin = XString::secure();
};

}  // namespace quorvan
