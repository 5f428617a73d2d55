#pragma once

#include <set>

#include "auth/aws_s3.h"
#include "net/http/cls_http_base.h"
#include "net/http/cls_http_response.h"

namespace quorvan {

class ClsCert;
class ClsDateTime;
class ClsHashtable;
class ClsHttpRequest;
class ClsPrivateKey;
class ClsStringArray;
class MethodFrame;
class TimestampTransport;

// `Http`: an HTTP/1.1 client, with the requests of S3, OCSP and a few other services.
class ClsHttp final : public _clsHttp {
public:
  ClsHttp();

  // For other classes, which hold this object's lock. Only `quickGet` fails for an error status.

  std::optional<DataBuffer> quickGet(std::string_view url, ProgressMonitor* monitor, LogBase& log);
  Ref<ClsHttpResponse> quickRequest(std::string_view verb, std::string_view url, ProgressMonitor* monitor,
                                    LogBase& log);
  Ref<ClsHttpResponse> postBody(std::string_view url, std::string_view text, ProgressMonitor* monitor,
                                LogBase& log);
  Ref<ClsHttpResponse> postUrlEncodedUtf8(std::string_view url, _qvHttpRequest& request,
                                          ProgressMonitor* monitor, LogBase& log);
  std::optional<HttpCall> binaryRequest(std::string_view verb, std::string_view url, ByteView body,
                                        const BodyOptions& options, ProgressMonitor* monitor, LogBase& log);
  void setUserHeader(std::string_view name, std::string_view value, LogBase& log);
  void removeUserHeader(std::string_view name);
  using _clsHttp::checkStatus;

  // A client for a URL that a certificate names: this object's connection settings and timeouts, but none
  // of its credentials or headers.
  Ref<ClsHttp> clientForCertificateUrl() const;

  // 0 for good, 1 for revoked, 2 for unknown; -1 without a reply that can be believed.
  int askOcspResponder(const Ref<Certificate>& cert, SystemCerts& repository, ProgressMonitor* monitor,
                       LogBase& log);
  std::shared_ptr<TimestampTransport> asTimestampTransport();

  // Properties

  template <HttpAuthMethod method>
  bool usesAuth() const {
    return m_control.authMethod == method;
  }

  template <HttpAuthMethod method>
  void useAuth(bool use) {
    if (use || usesAuth<method>()) m_control.authMethod = use ? method : HttpAuthMethod::None;
  }

  XString get_Accept() const { return getDefaultHeader("Accept"); }
  void put_Accept(const XString& value) { setDefaultHeader("Accept", value); }
  XString get_AcceptCharset() const { return getDefaultHeader("Accept-Charset"); }
  void put_AcceptCharset(const XString& value) { setDefaultHeader("Accept-Charset", value); }
  XString get_AcceptLanguage() const { return getDefaultHeader("Accept-Language"); }
  void put_AcceptLanguage(const XString& value) { setDefaultHeader("Accept-Language", value); }
  XString get_Connection() const { return getDefaultHeader("Connection"); }
  void put_Connection(const XString& value) { setDefaultHeader("Connection", value); }
  XString get_Referer() const { return getDefaultHeader("Referer"); }
  void put_Referer(const XString& value) { setDefaultHeader("Referer", value); }
  XString get_AwsAccessKey() const { return locked(m_aws.accessKey); }
  void put_AwsAccessKey(const XString& value) { setLocked(m_aws.accessKey, value); }
  XString get_AwsSecretKey() const { return locked(m_aws.secretKey); }
  void put_AwsSecretKey(const XString& value) { setLocked(m_aws.secretKey, value); }
  XString get_AwsRegion() const { return locked(m_aws.region); }
  void put_AwsRegion(const XString& value) { setLocked(m_aws.region, value); }
  XString get_AwsEndpoint() const { return locked(m_awsEndpoint); }
  void put_AwsEndpoint(const XString& value) { setLocked(m_awsEndpoint, value); }
  XString get_AwsSubResources() const;
  void put_AwsSubResources(const XString& value);
  int get_AwsSignatureVersion() const;
  void put_AwsSignatureVersion(int value);
  bool get_S3Ssl() const { return m_s3Ssl; }
  void put_S3Ssl(bool value) { m_s3Ssl = value; }
  bool get_AutoAddHostHeader() const;
  void put_AutoAddHostHeader(bool value);
  int get_MaxConnections() const { return m_pool.maxConnections; }
  void put_MaxConnections(int value) { m_pool.maxConnections = value; }
  int get_MaxFreshPeriod() const { return m_control.cache.maxFreshPeriod; }
  void put_MaxFreshPeriod(int value) { m_control.cache.maxFreshPeriod = value < 1 ? 1 : value; }
  int get_MinFreshPeriod() const { return m_control.cache.minFreshPeriod; }
  void put_MinFreshPeriod(int value) { m_control.cache.minFreshPeriod = value < 1 ? 1 : value; }
  XString get_RequiredContentType() const;
  void put_RequiredContentType(const XString& value);
  int get_SendBufferSize() const;
  void put_SendBufferSize(int value);

  // The last request
  XString get_LastContentType() const;
  XString get_LastHeader() const;
  XString get_LastResponseHeader() const;
  int get_LastStatus() const;
  XString get_LastStatusText() const;
  XString get_LastModDate() const;

  // Settings and helpers
  void SetRequestHeader(const XString& name, const XString& value);
  void RemoveRequestHeader(const XString& name);
  void ClearHeaders();
  std::optional<XString> GetRequestHeader(const XString& name);
  bool HasRequestHeader(const XString& name);
  bool SetUrlVar(const XString& name, const XString& value);
  void ClearUrlVars();
  bool SetOAuthRsaKey(ClsPrivateKey& key);
  // What a failed SetOAuthRsaKey leaves, and a refused one too: no RSA key for OAuth 1.0a.
  void dropOAuthRsaKey();
  bool CloseAllConnections(ProgressEvent* events);
  void DnsCacheClear();
  void ClearInMemoryCookies();
  std::optional<XString> GetCookieXml(const XString& domain);
  bool SetCookieXml(const XString& domain, const XString& cookieXml);
  std::optional<XString> GetDomain(const XString& url);
  std::optional<XString> GetUrlPath(const XString& url);
  std::optional<XString> ExtractMetaRefreshUrl(const XString& html);
  std::optional<XString> UrlEncode(const XString& text);
  std::optional<XString> UrlDecode(const XString& text);
  std::optional<XString> GenTimeStamp();
  void SleepMs(int milliseconds);

  // Requests without a body: cls_http_quick.cpp
  std::optional<XString> QuickGetStr(const XString& url, ProgressEvent* events);
  std::optional<XString> QuickDeleteStr(const XString& url, ProgressEvent* events);
  std::optional<XString> QuickPutStr(const XString& url, ProgressEvent* events);
  bool QuickGetSb(const XString& url, ClsStringBuilder& sb, ProgressEvent* events);
  std::optional<DataBuffer> QuickGet(const XString& url, ProgressEvent* events);
  bool QuickGetBd(const XString& url, ClsBinData& binData, ProgressEvent* events);
  bool DownloadBd(const XString& url, ClsBinData& binData, ProgressEvent* events);
  Ref<ClsHttpResponse> QuickGetObj(const XString& url, ProgressEvent* events);
  Ref<ClsHttpResponse> QuickRequest(const XString& verb, const XString& url, ProgressEvent* events);
  bool DownloadSb(const XString& url, const XString& charset, ClsStringBuilder& sb, ProgressEvent* events);
  std::optional<XString> DownloadHash(const XString& url, const XString& hashAlgorithm,
                                      const XString& encoding, ProgressEvent* events);
  bool Download(const XString& url, const XString& path, ProgressEvent* events);
  bool DownloadAppend(const XString& url, const XString& path, ProgressEvent* events);
  bool ResumeDownload(const XString& url, const XString& path, ProgressEvent* events);
  bool ResumeDownloadBd(const XString& url, ClsBinData& binData, ProgressEvent* events);
  std::optional<XString> RenderGet(const XString& url);

  // Requests with a body: cls_http_post.cpp
  Ref<ClsHttpResponse> PBinary(const XString& verb, const XString& url, ByteView data,
                               const XString& contentType, bool md5, bool gzip, ProgressEvent* events);
  Ref<ClsHttpResponse> PBinaryBd(const XString& verb, const XString& url, ClsBinData& binData,
                                 const XString& contentType, bool md5, bool gzip, ProgressEvent* events);
  Ref<ClsHttpResponse> PText(const XString& verb, const XString& url, const XString& text,
                             const XString& charset, const XString& contentType, bool md5, bool gzip,
                             ProgressEvent* events);
  Ref<ClsHttpResponse> PTextSb(const XString& verb, const XString& url, ClsStringBuilder& sb,
                               const XString& charset, const XString& contentType, bool md5, bool gzip,
                               ProgressEvent* events);
  Ref<ClsHttpResponse> PFile(const XString& verb, const XString& url, const XString& path,
                             const XString& contentType, bool md5, bool gzip, ProgressEvent* events);
  std::optional<XString> PostBinary(const XString& url, ByteView data, const XString& contentType, bool md5,
                                    bool gzip, ProgressEvent* events);
  std::optional<XString> PutBinary(const XString& url, ByteView data, const XString& contentType, bool md5,
                                   bool gzip, ProgressEvent* events);
  std::optional<XString> PutText(const XString& url, const XString& text, const XString& charset,
                                 const XString& contentType, bool md5, bool gzip, ProgressEvent* events);
  Ref<ClsHttpResponse> PostJson(const XString& url, const XString& json, ProgressEvent* events);
  Ref<ClsHttpResponse> PostJson2(const XString& url, const XString& contentType, const XString& json,
                                 ProgressEvent* events);
  Ref<ClsHttpResponse> PostJson3(const XString& url, const XString& contentType, ClsJsonObject& json,
                                 ProgressEvent* events);
  Ref<ClsHttpResponse> PostXml(const XString& url, const XString& xml, const XString& charset,
                               ProgressEvent* events);
  Ref<ClsHttpResponse> PostUrlEncoded(const XString& url, ClsHttpRequest& request, ProgressEvent* events);
  std::optional<XString> XmlRpc(const XString& url, const XString& xml, ProgressEvent* events);
  std::optional<XString> XmlRpcPut(const XString& url, const XString& xml, ProgressEvent* events);
  Ref<ClsHttpResponse> GetHead(const XString& url, ProgressEvent* events);
  Ref<ClsHttpResponse> SynchronousRequest(const XString& domain, int port, bool ssl, ClsHttpRequest& request,
                                          ProgressEvent* events);

  // S3: cls_http_s3.cpp
  bool S3_CreateBucket(const XString& bucket, ProgressEvent* events);
  bool S3_DeleteBucket(const XString& bucket, ProgressEvent* events);
  bool S3_DeleteObject(const XString& bucket, const XString& object, ProgressEvent* events);
  std::optional<XString> S3_ListBuckets(ProgressEvent* events);
  std::optional<XString> S3_ListBucketObjects(const XString& bucket, ProgressEvent* events);
  bool S3_UploadBytes(ByteView data, const XString& contentType, const XString& bucket, const XString& object,
                      ProgressEvent* events);
  bool S3_UploadBd(ClsBinData& binData, const XString& contentType, const XString& bucket,
                   const XString& object, ProgressEvent* events);
  bool S3_UploadString(const XString& text, const XString& charset, const XString& contentType,
                       const XString& bucket, const XString& object, ProgressEvent* events);
  bool S3_UploadFile(const XString& path, const XString& contentType, const XString& bucket,
                     const XString& object, ProgressEvent* events);
  std::optional<DataBuffer> S3_DownloadBytes(const XString& bucket, const XString& object,
                                             ProgressEvent* events);
  bool S3_DownloadBd(const XString& bucket, const XString& object, ClsBinData& binData,
                     ProgressEvent* events);
  std::optional<XString> S3_DownloadString(const XString& bucket, const XString& object,
                                           const XString& charset, ProgressEvent* events);
  bool S3_DownloadFile(const XString& bucket, const XString& object, const XString& path,
                       ProgressEvent* events);
  int S3_FileExists(const XString& bucket, const XString& object, ProgressEvent* events);
  Ref<ClsHttpResponse> S3_DeleteMultipleObjects(const XString& bucket, ClsStringArray& objects,
                                                ProgressEvent* events);
  std::optional<XString> S3_GenerateUrl(const XString& bucket, const XString& path, ClsDateTime& expiry);
  std::optional<XString> S3_GenPresignedUrl(const XString& verb, bool useHttps, const XString& bucket,
                                            const XString& path, int seconds, const XString& service);
  std::optional<XString> S3_GenerateUrlV4(bool useHttps, const XString& bucket, const XString& path,
                                          int seconds, const XString& service);

  // Certificates and time stamps: cls_http_pki.cpp
  Ref<ClsCert> GetServerSslCert(const XString& domain, int port, ProgressEvent* events);
  int OcspCheck(const XString& domain, int port, ProgressEvent* events);
  bool CreateOcspRequest(ClsJsonObject& description, ClsBinData& request);
  int ParseOcspReply(ClsBinData& reply, ClsJsonObject& json);
  bool CreateTimestampRequest(const XString& hashAlg, const XString& hashVal, const XString& policyOid,
                              bool addNonce, bool requestTsaCert, ClsBinData& request);
  int VerifyTimestampReply(ClsBinData& reply, ClsCert& tsaCert);

  // Logins to services: cls_http_logins.cpp
  std::optional<XString> G_SvcOauthAccessToken(const XString& iss, const XString& scope, const XString& sub,
                                               int seconds, ClsCert& cert, ProgressEvent* events);
  std::optional<XString> G_SvcOauthAccessToken2(ClsHashtable& claims, int seconds, ClsCert& cert,
                                                ProgressEvent* events);
  bool SharePointOnlineAuth(const XString& siteUrl, const XString& username, ClsSecureString& password,
                            ClsJsonObject& extraInfo, ProgressEvent* events);

private:
  class S3Request;

  void clientCertChanged(LogBase& log) override;
  void closeConnections(LogBase& log);

  // A call passes through these steps, and is nothing once one of them has failed.
  std::optional<HttpCall> beginBodyCall(std::string_view verb, std::string_view url, ByteView body,
                                        const BodyOptions& options, LogBase& log);
  std::optional<HttpCall> quickRequestDb(std::optional<HttpCall> call, ProgressMonitor* monitor,
                                         LogBase& log);
  std::optional<HttpCall> fullRequest(std::optional<HttpCall> call, ProgressMonitor* monitor, LogBase& log);
  std::optional<XString> textUnlessError(const std::optional<HttpCall>& call, LogBase& log);
  static Ref<ClsHttpResponse> toResponse(std::optional<HttpCall> call);
  static std::optional<XString> toText(Partial<XString> text);

  void finalizeRequestHeader(_qvHttpRequest& request) const;
  bool quickGetInto(std::string_view url, DataBuffer& body, ProgressMonitor* monitor, LogBase& log);
  bool downloadToFile(std::string_view url, std::string_view path, DownloadFile::Mode mode,
                      ProgressMonitor* monitor, LogBase& log);
  std::optional<HttpCall> fileRequest(std::string_view verb, std::string_view url, std::string_view path,
                                      std::string_view contentType, ProgressMonitor* monitor, LogBase& log);
  static std::optional<DataBuffer> bodyText(std::string_view charset, std::string_view text, LogBase& log);
  static std::optional<DataBuffer> xmlBody(std::string_view xml, LogBase& log);
  // Nothing is sent without a body.
  std::optional<XString> textRequest(std::string_view verb, std::string_view url,
                                     const std::optional<DataBuffer>& body, const BodyOptions& options,
                                     ProgressMonitor* monitor, LogBase& log);
  Ref<ClsHttpResponse> textBodyRequest(std::string_view verb, std::string_view url,
                                       const std::optional<DataBuffer>& body, const BodyOptions& options,
                                       ProgressMonitor* monitor, LogBase& log);
  Ref<ClsHttpResponse> postJsonCore(std::string_view url, std::string_view contentType, std::string_view json,
                                    ProgressMonitor* monitor, LogBase& log);

  void checkS3ClockSkew(LogBase& log);
  bool lastStatusIs(int status, LogBase& log) const;
  std::optional<XString> s3Text(S3Request&& request, std::string_view verb, MethodFrame& call);
  std::optional<DataBuffer> s3Download(S3Request&& request, MethodFrame& call);
  bool s3Upload(S3Request&& request, std::string_view contentType, ByteView bytes, std::string_view path,
                MethodFrame& call);
  UrlObject s3PresignedPlace(std::string_view bucket, std::string_view path) const;
  std::string s3_GenerateUrlV4(std::string_view verb, bool useHttps, std::string_view bucket,
                               std::string_view path, int seconds, std::string_view service,
                               LogBase& log) const;

  Ref<Certificate> fetchServerCert(const HostPort& server, ProgressMonitor* monitor, LogBase& log);
  std::optional<XString> googleSvcAccessToken(const _qvHashMap& claims, int seconds, ClsCert& cert,
                                              MethodFrame& call);

  std::set<std::string> m_userHeaders;  // the names that `ClearHeaders` removes
  bool m_namesIdentityEncoding = true;  // when JSON is posted

  _qvAwsS3 m_aws;
  XString m_awsEndpoint = "s3.amazonaws.com";
  std::string m_awsSubResources;
  AtomicValue<bool> m_s3Ssl = true;
};

}  // namespace quorvan
