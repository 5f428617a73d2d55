#include "basics/cls_bin_data.h"
#include "basics/cls_date_time.h"
#include "basics/cls_hashtable.h"
#include "basics/cls_string_array.h"
#include "basics/cls_string_builder.h"
#include "crypto/secure/cls_secure_string.h"
#include "docmodel/json/cls_json_object.h"
#include "js/classes/connection_members.h"
#include "net/http/cls_http.h"
#include "net/http/cls_http_request.h"
#include "pki/cms/timestamp_transport.h"
#include "pki/keys/cls_private_key.h"

namespace quorvan::js {
namespace {

using C = ClsHttp;
using Builder = ClassBuilder<C>;

template <auto... path>
void addText(Builder& http, const char* name) {
  http.property(name, &C::getText<path...>, &C::putText<path...>);
}

template <class Value, auto... path>
void addValue(Builder& http, const char* name) {
  http.property(name, &C::getValue<Value, path...>, &C::putValue<Value, path...>);
}

template <HttpAuthMethod method>
void addAuthFlag(Builder& http, const char* name) {
  http.property(name, &C::usesAuth<method>, &C::useAuth<method>);
}

void addOptions(Builder& http) {
  constexpr auto cookies = &HttpControl::cookies;
  constexpr auto cache = &HttpControl::cache;
  constexpr auto oauth1 = &HttpControl::oauth1;

  addText<&HttpControl::authToken>(http, "AuthToken");
  addText<&HttpControl::login>(http, "Login");
  addText<&HttpControl::loginDomain>(http, "LoginDomain");
  addText<&HttpControl::redirectVerb>(http, "RedirectVerb");
  addText<&HttpControl::sessionLogFilename>(http, "SessionLogFilename");
  addText<&HttpControl::streamResponseBodyPath>(http, "StreamResponseBodyPath");
  addValue<bool, &HttpControl::allowGzip>(http, "AllowGzip");
  addValue<bool, &HttpControl::allowHeaderFolding>(http, "AllowHeaderFolding");
  addValue<bool, &HttpControl::followRedirects>(http, "FollowRedirects");
  addValue<int, &HttpControl::maxUrlLen>(http, "MaxUrlLen");

  addText<cookies, &CookieMgr::cookieDir>(http, "CookieDir");
  addValue<bool, cookies, &CookieMgr::saveCookies>(http, "SaveCookies");
  addValue<bool, cookies, &CookieMgr::sendCookies>(http, "SendCookies");

  addValue<bool, cache, &HttpCache::fetches>(http, "FetchFromCache");
  addValue<bool, cache, &HttpCache::updates>(http, "UpdateCache");
  addValue<bool, cache, &HttpCache::ignoreMustRevalidate>(http, "IgnoreMustRevalidate");
  addValue<bool, cache, &HttpCache::ignoreNoCache>(http, "IgnoreNoCache");
  addValue<int, cache, &HttpCache::defaultFreshPeriod>(http, "DefaultFreshPeriod");
  addValue<int, cache, &HttpCache::freshnessAlgorithm>(http, "FreshnessAlgorithm");
  addValue<int, cache, &HttpCache::lmFactor>(http, "LMFactor");

  addText<oauth1, &OAuth1Params::callback>(http, "OAuthCallback");
  addText<oauth1, &OAuth1Params::consumerKey>(http, "OAuthConsumerKey");
  addText<oauth1, &OAuth1Params::consumerSecret>(http, "OAuthConsumerSecret");
  addText<oauth1, &OAuth1Params::realm>(http, "OAuthRealm");
  addText<oauth1, &OAuth1Params::token>(http, "OAuthToken");
  addText<oauth1, &OAuth1Params::tokenSecret>(http, "OAuthTokenSecret");
  addText<oauth1, &OAuth1Params::verifier>(http, "OAuthVerifier");
  addText<oauth1, &OAuth1Params::signatureMethod>(http, "OAuthSigMethod");

  addAuthFlag<HttpAuthMethod::Basic>(http, "BasicAuth");
  addAuthFlag<HttpAuthMethod::Digest>(http, "DigestAuth");
  addAuthFlag<HttpAuthMethod::Negotiate>(http, "NegotiateAuth");
  addAuthFlag<HttpAuthMethod::Ntlm>(http, "NtlmAuth");
  addAuthFlag<HttpAuthMethod::OAuth1>(http, "OAuth1");
}

void addProperties(Builder& http) {
  http.logProperties()
      .abortCurrent()
      .heartbeatMs()
      .percentDoneScale()
      .uncommonOptions()
      .property("Accept", &C::get_Accept, &C::put_Accept)
      .property("AcceptCharset", &C::get_AcceptCharset, &C::put_AcceptCharset)
      .property("AcceptLanguage", &C::get_AcceptLanguage, &C::put_AcceptLanguage)
      .property("AutoAddHostHeader", &C::get_AutoAddHostHeader, &C::put_AutoAddHostHeader)
      .property("AwsAccessKey", &C::get_AwsAccessKey, &C::put_AwsAccessKey)
      .property("AwsEndpoint", &C::get_AwsEndpoint, &C::put_AwsEndpoint)
      .property("AwsRegion", &C::get_AwsRegion, &C::put_AwsRegion)
      .property("AwsSecretKey", &C::get_AwsSecretKey, &C::put_AwsSecretKey)
      .property("AwsSignatureVersion", &C::get_AwsSignatureVersion, &C::put_AwsSignatureVersion)
      .property("AwsSubResources", &C::get_AwsSubResources, &C::put_AwsSubResources)
      .property("ClientIpAddress", &C::get_ClientIpAddress, &C::put_ClientIpAddress)
      .property("ConnectFailReason", &C::get_ConnectFailReason)
      .property("ConnectTimeout", &C::get_ConnectTimeout, &C::put_ConnectTimeout)
      .property("Connection", &C::get_Connection, &C::put_Connection)
      .property("FinalRedirectUrl", &C::get_FinalRedirectUrl)
      .property("KeepResponseBody", &C::get_KeepResponseBody, &C::put_KeepResponseBody)
      .property("LastContentType", &C::get_LastContentType)
      .property("LastHeader", &C::get_LastHeader)
      .property("LastModDate", &C::get_LastModDate)
      .property("LastResponseBody", &C::get_LastResponseBody)
      .property("LastResponseHeader", &C::get_LastResponseHeader)
      .property("LastStatus", &C::get_LastStatus)
      .property("LastStatusText", &C::get_LastStatusText)
      .property("MaxConnections", &C::get_MaxConnections, &C::put_MaxConnections)
      .property("MaxFreshPeriod", &C::get_MaxFreshPeriod, &C::put_MaxFreshPeriod)
      .property("MaxResponseSize", &C::get_MaxResponseSize, &C::put_MaxResponseSize)
      .property("MimicFireFox", &C::get_MimicFireFox, &C::put_MimicFireFox)
      .property("MimicIE", &C::get_MimicIE, &C::put_MimicIE)
      .property("MinFreshPeriod", &C::get_MinFreshPeriod, &C::put_MinFreshPeriod)
      .property("NumCacheLevels", &C::get_NumCacheLevels, &C::put_NumCacheLevels)
      .property("NumCacheRoots", &C::get_NumCacheRoots)
      .property("Password", &C::get_Password, &C::put_Password)
      .property("PreferIpv6", &C::get_PreferIpv6, &C::put_PreferIpv6)
      .property("ProxyAuthMethod", &C::get_HttpProxyAuthMethod, &C::put_HttpProxyAuthMethod)
      .property("ProxyDirectTls", &C::get_HttpProxyDirectTls, &C::put_HttpProxyDirectTls)
      .property("ProxyDomain", &C::get_HttpProxyHostname, &C::put_HttpProxyHostname)
      .property("ProxyLogin", &C::get_HttpProxyUsername, &C::put_HttpProxyUsername)
      .property("ProxyLoginDomain", &C::get_HttpProxyDomain, &C::put_HttpProxyDomain)
      .property("ProxyPassword", &C::get_HttpProxyPassword, &C::put_HttpProxyPassword)
      .property("ProxyPort", &C::get_HttpProxyPort, &C::put_HttpProxyPort)
      .property("ReadTimeout", &C::get_ReadTimeout, &C::put_ReadTimeout)
      .property("Referer", &C::get_Referer, &C::put_Referer)
      .property("RequiredContentType", &C::get_RequiredContentType, &C::put_RequiredContentType)
      .property("S3Ssl", &C::get_S3Ssl, &C::put_S3Ssl)
      .property("SendBufferSize", &C::get_SendBufferSize, &C::put_SendBufferSize)
      .property("SniHostname", &C::get_SniHostname, &C::put_SniHostname)
      .property("UseIEProxy", &C::get_UseIEProxy, &C::put_UseIEProxy)
      .property("UserAgent", &C::get_UserAgent, &C::put_UserAgent)
      .property("WasRedirected", &C::get_WasRedirected);
}

void addMethods(Builder& http) {
  http.loadTaskCaller()
      .none("AddCacheRoot", &C::AddCacheRoot, {"directory"})
      .text("GetCacheRoot", &C::GetCacheRoot, {"index"})
      .object("LastJsonData", &C::LastJsonData)
      .status("SetSecurePassword", &C::SetSecurePassword, {"password"})
      .none("SetSslCertRequirement", &C::SetSslCertRequirement, {"name", "value"})
      .none("ClearHeaders", &C::ClearHeaders)
      .none("ClearInMemoryCookies", &C::ClearInMemoryCookies)
      .none("ClearUrlVars", &C::ClearUrlVars)
      .status("CloseAllConnections", &C::CloseAllConnections, {}, withAsync)
      .status("CreateOcspRequest", &C::CreateOcspRequest, {"description", "request"})
      .status("CreateTimestampRequest", &C::CreateTimestampRequest,
              {"hashAlg", "hashVal", "policyOid", "addNonce", "requestTsaCert", "request"})
      .none("DnsCacheClear", &C::DnsCacheClear)
      .status("Download", &C::Download, {"url", "path"}, withAsync)
      .status("DownloadAppend", &C::DownloadAppend, {"url", "path"}, withAsync)
      .status("DownloadBd", &C::DownloadBd, {"url", "binData"}, withAsync)
      .text("DownloadHash", &C::DownloadHash, {"url", "hashAlgorithm", "encoding"}, withAsync)
      .status("DownloadSb", &C::DownloadSb, {"url", "charset", "sb"}, withAsync)
      .text("ExtractMetaRefreshUrl", &C::ExtractMetaRefreshUrl, {"html"})
      .text("G_SvcOauthAccessToken", &C::G_SvcOauthAccessToken, {"iss", "scope", "sub", "seconds", "cert"},
            withAsync)
      .text("G_SvcOauthAccessToken2", &C::G_SvcOauthAccessToken2, {"claims", "seconds", "cert"}, withAsync)
      .text("GenTimeStamp", &C::GenTimeStamp)
      .text("GetCookieXml", &C::GetCookieXml, {"domain"})
      .text("GetDomain", &C::GetDomain, {"url"})
      .object("GetHead", &C::GetHead, {"url"}, withAsync)
      .text("GetRequestHeader", &C::GetRequestHeader, {"name"})
      .object("GetServerSslCert", &C::GetServerSslCert, {"domain", "port"}, withAsync)
      .text("GetUrlPath", &C::GetUrlPath, {"url"})
      .test("HasRequestHeader", &C::HasRequestHeader, {"name"})
      .count("OcspCheck", &C::OcspCheck, {"domain", "port"}, withAsync)
      .object("PBinary", &C::PBinary, {"verb", "url", "data", "contentType", "md5", "gzip"}, withAsync)
      .object("PBinaryBd", &C::PBinaryBd, {"verb", "url", "binData", "contentType", "md5", "gzip"}, withAsync)
      .object("PFile", &C::PFile, {"verb", "url", "path", "contentType", "md5", "gzip"}, withAsync)
      .object("PText", &C::PText, {"verb", "url", "text", "charset", "contentType", "md5", "gzip"}, withAsync)
      .object("PTextSb", &C::PTextSb, {"verb", "url", "sb", "charset", "contentType", "md5", "gzip"},
              withAsync)
      .count("ParseOcspReply", &C::ParseOcspReply, {"reply", "json"})
      .text("PostBinary", &C::PostBinary, {"url", "data", "contentType", "md5", "gzip"}, withAsync)
      .object("PostJson", &C::PostJson, {"url", "json"}, withAsync)
      .object("PostJson2", &C::PostJson2, {"url", "contentType", "json"}, withAsync)
      .object("PostJson3", &C::PostJson3, {"url", "contentType", "json"}, withAsync)
      .object("PostUrlEncoded", &C::PostUrlEncoded, {"url", "request"}, withAsync)
      .object("PostXml", &C::PostXml, {"url", "xml", "charset"}, withAsync)
      .text("PutBinary", &C::PutBinary, {"url", "data", "contentType", "md5", "gzip"}, withAsync)
      .text("PutText", &C::PutText, {"url", "text", "charset", "contentType", "md5", "gzip"}, withAsync)
      .text("QuickDeleteStr", &C::QuickDeleteStr, {"url"}, withAsync)
      .bytes("QuickGet", &C::QuickGet, {"url"}, withAsync)
      .status("QuickGetBd", &C::QuickGetBd, {"url", "binData"}, withAsync)
      .object("QuickGetObj", &C::QuickGetObj, {"url"}, withAsync)
      .status("QuickGetSb", &C::QuickGetSb, {"url", "sb"}, withAsync)
      .text("QuickGetStr", &C::QuickGetStr, {"url"}, withAsync)
      .text("QuickPutStr", &C::QuickPutStr, {"url"}, withAsync)
      .object("QuickRequest", &C::QuickRequest, {"verb", "url"}, withAsync)
      .none("RemoveRequestHeader", &C::RemoveRequestHeader, {"name"})
      .text("RenderGet", &C::RenderGet, {"url"})
      .status("ResumeDownload", &C::ResumeDownload, {"url", "path"}, withAsync)
      .status("ResumeDownloadBd", &C::ResumeDownloadBd, {"url", "binData"}, withAsync)
      .status("S3_CreateBucket", &C::S3_CreateBucket, {"bucket"}, withAsync)
      .status("S3_DeleteBucket", &C::S3_DeleteBucket, {"bucket"}, withAsync)
      .object("S3_DeleteMultipleObjects", &C::S3_DeleteMultipleObjects, {"bucket", "objects"}, withAsync)
      .status("S3_DeleteObject", &C::S3_DeleteObject, {"bucket", "object"}, withAsync)
      .status("S3_DownloadBd", &C::S3_DownloadBd, {"bucket", "object", "binData"}, withAsync)
      .bytes("S3_DownloadBytes", &C::S3_DownloadBytes, {"bucket", "object"}, withAsync)
      .status("S3_DownloadFile", &C::S3_DownloadFile, {"bucket", "object", "path"}, withAsync)
      .text("S3_DownloadString", &C::S3_DownloadString, {"bucket", "object", "charset"}, withAsync)
      .count("S3_FileExists", &C::S3_FileExists, {"bucket", "object"}, withAsync)
      .text("S3_GenPresignedUrl", &C::S3_GenPresignedUrl,
            {"verb", "useHttps", "bucket", "path", "seconds", "service"})
      .text("S3_GenerateUrl", &C::S3_GenerateUrl, {"bucket", "path", "expiry"})
      .text("S3_GenerateUrlV4", &C::S3_GenerateUrlV4, {"useHttps", "bucket", "path", "seconds", "service"})
      .text("S3_ListBucketObjects", &C::S3_ListBucketObjects, {"bucket"}, withAsync)
      .text("S3_ListBuckets", &C::S3_ListBuckets, {}, withAsync)
      .status("S3_UploadBd", &C::S3_UploadBd, {"binData", "contentType", "bucket", "object"}, withAsync)
      .status("S3_UploadBytes", &C::S3_UploadBytes, {"data", "contentType", "bucket", "object"}, withAsync)
      .status("S3_UploadFile", &C::S3_UploadFile, {"path", "contentType", "bucket", "object"}, withAsync)
      .status("S3_UploadString", &C::S3_UploadString, {"text", "charset", "contentType", "bucket", "object"},
              withAsync)
      .status("SetCookieXml", &C::SetCookieXml, {"domain", "cookieXml"})
      .status("SetOAuthRsaKey", &C::SetOAuthRsaKey, {"key"})
      .none("SetRequestHeader", &C::SetRequestHeader, {"name", "value"})
      .status("SetUrlVar", &C::SetUrlVar, {"name", "value"})
      .status("SharePointOnlineAuth", &C::SharePointOnlineAuth,
              {"siteUrl", "username", "password", "extraInfo"}, withAsync)
      .none("SleepMs", &C::SleepMs, {"milliseconds"})
      .object("SynchronousRequest", &C::SynchronousRequest, {"domain", "port", "ssl", "request"}, withAsync)
      .text("UrlDecode", &C::UrlDecode, {"text"})
      .text("UrlEncode", &C::UrlEncode, {"text"})
      .count("VerifyTimestampReply", &C::VerifyTimestampReply, {"reply", "tsaCert"})
      .text("XmlRpc", &C::XmlRpc, {"url", "xml"}, withAsync)
      .text("XmlRpcPut", &C::XmlRpcPut, {"url", "xml"}, withAsync);
}

}  // namespace

void defineHttp(Module& module) {
  Builder http = module.eventClass<C>("Http");
  addOptions(http);
  addProperties(http);
  addMethods(http);
  addSocksProperties(http);
  addSocketBufferProperties(http);
  addThrottleProperties(http);
  addTlsMembers(http);

  TimestampTransport::defaultFactory = [] { return makeRef<C>()->asTimestampTransport(); };
}

}  // namespace quorvan::js
