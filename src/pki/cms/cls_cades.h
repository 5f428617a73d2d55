#pragma once

#include <memory>

#include "core/xstring.h"
#include "pki/cms/verification.h"

namespace quorvan {

class TimestampTransport;

// The base of the API classes that make or check CMS signatures: which attributes to sign, the CAdES policy
// and the `CmsOptions`. The owner's lock guards it.
class _clsCades {
public:
  _clsCades();
  ~_clsCades();

  bool get_CadesEnabled() const { return m_cadesEnabled; }
  void put_CadesEnabled(bool value) { m_cadesEnabled = value; }
  XString get_CadesSigPolicyHash() const { return m_policyHash; }
  void put_CadesSigPolicyHash(const XString& value) { m_policyHash = value; }
  XString get_CadesSigPolicyId() const { return m_policyId; }
  void put_CadesSigPolicyId(const XString& value) { m_policyId = value; }
  XString get_CadesSigPolicyUri() const { return m_policyUri; }
  void put_CadesSigPolicyUri(const XString& value) { m_policyUri = value; }
  XString get_SigningAttributes() const { return m_signingAttributes; }
  void put_SigningAttributes(const XString& value) { m_signingAttributes.setFromUtf8(value); }
  XString get_CmsOptions() const;
  void put_CmsOptions(const XString& value);

  // Null stands for a new HTTP client for each request.
  void setTsaHttp(std::shared_ptr<TimestampTransport> transport) { m_tsaHttp = std::move(transport); }
  std::shared_ptr<TimestampTransport> getTsaHttp() const { return m_tsaHttp; }

  bool isCadesEpes() const { return m_cadesEnabled && !m_policyId.isEmpty() && !m_policyUri.isEmpty(); }
  bool hasIcpBrasilPolicy() const;
  bool signingAttrsHaveIcpBrasil() const;

  // These also heed the `UncommonOptions` that the log carries.
  bool useConstructedOctets(const LogBase& log) const;
  bool includeAlgIdNull(const LogBase& log) const;

  bool canonicalizesItida() const { return hasCmsOption("CanonicalizeITIDA"); }
  std::string_view signedContentType() const;
  VerifyOptions verifyOptions() const { return {hasCmsOption("ValidateTimestampTokens")}; }

  // A JSON text that lists the types of one signer's signed attributes.
  static std::optional<std::string> getSignedAttributes(int signerIndex, ByteView der, LogBase& log);

private:
  bool hasCmsOption(std::string_view name) const;

  bool m_cadesEnabled = false;
  XString m_policyId;
  XString m_policyUri;
  XString m_policyHash;
  XString m_signingAttributes = XString::secure();  // It may hold the password for a time-stamp authority.
  Ref<ClsJsonObject> m_cmsOptions;
  std::shared_ptr<TimestampTransport> m_tsaHttp;
};

}  // namespace quorvan
