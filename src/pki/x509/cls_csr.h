#pragma once

#include <tuple>

#include "pki/x509/certification_request.h"
#include "pki/x509/x509_oids.h"
#include "runtime/cls_base.h"
#include "runtime/refusal.h"

namespace quorvan {

class ClsBinData;
class ClsPrivateKey;
class ClsPublicKey;

// `Csr`: builds, signs, loads and checks a certificate signing request.
class ClsCsr final : public ClsBase {
public:
  XString get_CommonName() const { return getField(oids::commonName); }
  void put_CommonName(const XString& value) {
    std::ignore = setField(oids::commonName, Tag::Utf8String, value);
  }
  XString get_Company() const { return getField(oids::organization); }
  void put_Company(const XString& value) {
    std::ignore = setField(oids::organization, Tag::Utf8String, value);
  }
  XString get_CompanyDivision() const { return getField(oids::organizationalUnit); }
  void put_CompanyDivision(const XString& value) {
    std::ignore = setField(oids::organizationalUnit, Tag::Utf8String, value);
  }
  XString get_Country() const { return getField(oids::country); }
  Refusal put_Country(const XString& value) { return setField(oids::country, Tag::PrintableString, value); }
  XString get_EmailAddress() const { return getField(oids::emailAddress); }
  Refusal put_EmailAddress(const XString& value) {
    return setField(oids::emailAddress, Tag::Ia5String, value);
  }
  XString get_Locality() const { return getField(oids::locality); }
  void put_Locality(const XString& value) { std::ignore = setField(oids::locality, Tag::Utf8String, value); }
  XString get_State() const { return getField(oids::state); }
  void put_State(const XString& value) { std::ignore = setField(oids::state, Tag::Utf8String, value); }

  XString get_HashAlgorithm() const;
  void put_HashAlgorithm(const XString& name);
  XString get_MgfHashAlg() const;
  void put_MgfHashAlg(const XString& name);
  bool get_PssPadding() const { return m_pssPadding; }
  void put_PssPadding(bool usePss) { m_pssPadding = usePss; }

  bool AddSan(const XString& type, const XString& value);
  bool GenCsrBd(const ClsPrivateKey& key, ClsBinData& out);
  std::optional<XString> GenCsrPem(const ClsPrivateKey& key);
  bool GetPublicKey(ClsPublicKey& out);
  std::optional<XString> GetSubjectField(const XString& oid);
  bool LoadCsrPem(const XString& pem);
  bool SetSubjectField(const XString& oid, const XString& value, const XString& asnType);
  bool VerifyCsr();

private:
  struct AltName {
    GeneralName::Type type;
    std::string value;
  };

  XString getField(std::string_view oid) const;
  Refusal setField(std::string_view oid, AsnTag stringType, std::string_view value);
  bool sign(const _qvPublicKey& key, LogBase& log);

  CertificationRequest m_request;
  std::vector<AltName> m_sans;
  XString m_hashAlg = "SHA256";
  XString m_mgfHashAlg = "SHA256";
  std::atomic<bool> m_pssPadding = false;
};

}  // namespace quorvan
