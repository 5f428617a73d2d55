#pragma once

#include "auth/aws_s3.h"
#include "core/ascii.h"
#include "runtime/cls_base.h"

namespace quorvan {

// `AuthAws`: the credentials and options with which a `Rest` object signs its requests for an AWS
// service, and presigned URLs.
class ClsAuthAws final : public ClsBase {
public:
  XString get_AccessKey() const { return read(m_accessKey); }
  void put_AccessKey(const XString& text) { write(m_accessKey, text); }
  XString get_SecretKey() const { return read(m_secretKey); }
  void put_SecretKey(const XString& text) { write(m_secretKey, text); }
  XString get_Region() const { return read(m_region); }
  void put_Region(const XString& text) { write(m_region, text); }
  XString get_ServiceName() const { return read(m_serviceName); }
  void put_ServiceName(const XString& text) { write(m_serviceName, text); }
  XString get_PrecomputedSha256() const { return read(m_precomputedSha256); }
  void put_PrecomputedSha256(const XString& text) { write(m_precomputedSha256, text); }
  XString get_PrecomputedMd5() const { return read(m_precomputedMd5); }
  void put_PrecomputedMd5(const XString& text) { write(m_precomputedMd5, text); }
  XString get_CanonicalizedResourceV2() const { return read(m_canonicalizedResourceV2); }
  void put_CanonicalizedResourceV2(const XString& text) { write(m_canonicalizedResourceV2, text); }
  int get_SignatureVersion() const { return m_signatureVersion; }
  void put_SignatureVersion(int version) { m_signatureVersion = version <= 2 ? 2 : 4; }

  std::optional<XString> GenPresignedUrl(const XString& httpVerb, bool useHttps, const XString& domain,
                                         const XString& path, int numSecondsValid, const XString& awsService);

  // For a `Rest` object, which holds this object's lock meanwhile.
  bool isS3() const { return equalsIgnoreCase(trimmed(m_serviceName), "s3"); }
  _qvAwsS3 signer() const;
  // Make the region and service agree with an AWS host name.
  void matchRegionToHost(std::string_view host, LogBase& log);
  void matchServiceToHost(std::string_view host, LogBase& log);

private:
  XString read(const XString& field) const;
  void write(XString& field, const XString& text);

  XString m_accessKey;
  XString m_secretKey = XString::secure();
  int m_signatureVersion = 4;
  XString m_region = "us-east-1";
  XString m_serviceName;
  XString m_precomputedSha256;
  XString m_precomputedMd5;
  XString m_canonicalizedResourceV2;
};

// The domain of AWS's public endpoints.
inline constexpr std::string_view awsServiceDomain = "amazonaws.com";

}  // namespace quorvan
