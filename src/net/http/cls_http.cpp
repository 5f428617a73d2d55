#include "net/http/cls_http.h"
#include <algorithm>
#include "core/url_object.h"
#include "docmodel/html/html_help.h"
#include "files/time/date_parser.h"
#include "net/socket/dns_cache.h"
#include "pki/keys/cls_private_key.h"
#include "platform/clock.h"
#include "runtime/method_frame.h"
#include "text/codecs/url_encode.h"

namespace quorvan {

namespace {

std::atomic<int> sendBufferSize = 65'535;

}  // namespace

ClsHttp::ClsHttp() {
  m_control.cache.updates = false;
  m_control.cache.fetches = false;
  m_control.redirectVerb = "GET";
  tlsSettings().skipCheckAdvice = skipCheckByProperty;
}

void ClsHttp::closeConnections(LogBase& log) {
  m_pool.removeAllHttpConnections(log.hasOption("QuickDisconnect"));
}

void ClsHttp::clientCertChanged(LogBase& log) {
  closeConnections(log);
  m_pool.clearRecentTlsSessions();
}

void ClsHttp::setUserHeader(std::string_view name, std::string_view value, LogBase& log) {
  m_control.defaultFields.set(name, value, log.hasOption("AllowEmptyHeaders"));
  if (equalsIgnoreCase(name, "Host")) m_control.addHostHeader = !m_control.defaultFields.has("Host");
  m_userHeaders.insert(toLowerAscii(name));
}

void ClsHttp::removeUserHeader(std::string_view name) {
  m_control.defaultFields.remove(name);
  if (equalsIgnoreCase(name, "Host")) m_control.addHostHeader = true;
  m_userHeaders.erase(toLowerAscii(name));
}

XString ClsHttp::get_AwsSubResources() const {
  const CritSecExitor lock{*this};
  return m_awsSubResources;
}

void ClsHttp::put_AwsSubResources(const XString& value) {
  const CritSecExitor lock{*this};
  m_awsSubResources = trimmedLeft(value, "?");
}

int ClsHttp::get_AwsSignatureVersion() const {
  const CritSecExitor lock{*this};
  return m_aws.signatureVersion;
}

void ClsHttp::put_AwsSignatureVersion(int value) {
  const CritSecExitor lock{*this};
  m_aws.signatureVersion = value > 3 ? 4 : 2;
}

bool ClsHttp::get_AutoAddHostHeader() const {
  const CritSecExitor lock{*this};
  return m_control.addHostHeader;
}

void ClsHttp::put_AutoAddHostHeader(bool value) {
  const CritSecExitor lock{*this};
  m_control.addHostHeader = value;
  if (value) m_control.defaultFields.remove("Host");
}

XString ClsHttp::get_RequiredContentType() const {
  const CritSecExitor lock{*this};
  return m_control.requiredContentType;
}

void ClsHttp::put_RequiredContentType(const XString& value) {
  const CritSecExitor lock{*this};
  m_control.requiredContentType = mediaTypeOf(value);
}

int ClsHttp::get_SendBufferSize() const {
  const CritSecExitor lock{*this};
  return sendBufferSize;
}

void ClsHttp::put_SendBufferSize(int value) {
  const CritSecExitor lock{*this};
  sendBufferSize = value <= 0 ? 65'535 : std::clamp(value, 300, 3'000'000);
}

XString ClsHttp::get_LastContentType() const {
  const CritSecExitor lock{*this};
  return m_lastResult.response.fields.get("Content-Type");
}

XString ClsHttp::get_LastHeader() const {
  const CritSecExitor lock{*this};
  return m_lastResult.requestHeader;
}

XString ClsHttp::get_LastResponseHeader() const {
  const CritSecExitor lock{*this};
  return m_lastResult.response.fields.toText();
}

int ClsHttp::get_LastStatus() const {
  const CritSecExitor lock{*this};
  return m_lastResult.response.statusCode;
}

XString ClsHttp::get_LastStatusText() const {
  const CritSecExitor lock{*this};
  return m_lastResult.response.statusText;
}

XString ClsHttp::get_LastModDate() const {
  const CritSecExitor lock{*this};
  LogNull quiet;
  const auto date = _qvDateParser::parseRfc822Date(m_lastResult.response.fields.get("Last-Modified"), quiet);
  return date ? _qvDateParser::generateFromPattern("YYYY-MM-DD", *date) : "";
}

void ClsHttp::SetRequestHeader(const XString& name, const XString& value) {
  MethodFrame call{*this, "SetRequestHeader"};
  setUserHeader(name, value, call.log());
}

void ClsHttp::RemoveRequestHeader(const XString& name) {
  MethodFrame call{*this, "RemoveRequestHeader"};
  removeUserHeader(name);
  if (equalsIgnoreCase(name, "Content-Encoding")) m_namesIdentityEncoding = false;
}

void ClsHttp::ClearHeaders() {
  MethodFrame call{*this, "ClearHeaders"};
  for (const std::string& name : std::exchange(m_userHeaders, {})) removeUserHeader(name);
}

std::optional<XString> ClsHttp::GetRequestHeader(const XString& name) {
  MethodFrame call{*this, "GetRequestHeader"};
  return call.finish(m_control.defaultFields.find(name));
}

bool ClsHttp::HasRequestHeader(const XString& name) {
  MethodFrame call{*this, "HasRequestHeader"};
  return m_control.defaultFields.has(name);
}

bool ClsHttp::SetUrlVar(const XString& name, const XString& value) {
  MethodFrame call{*this, "SetUrlVar"};
  m_urlVars[name.getUtf8()] = value.getUtf8();
  return call.finish(true);
}

void ClsHttp::ClearUrlVars() {
  MethodFrame call{*this, "ClearUrlVars"};
  m_urlVars.clear();
}

bool ClsHttp::SetOAuthRsaKey(ClsPrivateKey& key) {
  MethodFrame call{*this, "SetOAuthRsaKey"};
  const auto der = key.key().toPrivKeyDer(PrivateKeyForm::Pkcs8, call.log());
  m_control.oauth1.rsaKey = der.value_or(DataBuffer{});
  return call.finish(der.has_value());
}

void ClsHttp::dropOAuthRsaKey() {
  const CritSecExitor lock{*this};
  m_control.oauth1.rsaKey.secureClear();
}

bool ClsHttp::CloseAllConnections(ProgressEvent* events) {
  MethodFrame call{*this, "CloseAllConnections", events};
  closeConnections(call.log());
  return call.finish(true);
}

void ClsHttp::DnsCacheClear() {
  MethodFrame call{*this, "DnsCacheClear"};
  DnsCache::dnsCacheClear();
}

void ClsHttp::ClearInMemoryCookies() {
  MethodFrame call{*this, "ClearInMemoryCookies"};
  m_control.cookies.clearInMemoryCookies();
}

std::optional<XString> ClsHttp::GetCookieXml(const XString& domain) {
  MethodFrame call{*this, "GetCookieXml"};
  call.log().logData("domain", withPasswordsMasked(domain));
  return call.finish(m_control.cookies.GetDomainCookiesXml(domain, call.log()));
}

bool ClsHttp::SetCookieXml(const XString& domain, const XString& cookieXml) {
  MethodFrame call{*this, "SetCookieXml"};
  const std::string mark{m_control.cookies.isInMemory() ? "" : utf8Bom};
  return call.finish(m_control.cookies.setDomainCookiesXml(domain, mark + cookieXml.getUtf8(), call.log()));
}

// A text that the requests refuse as no URL is no URL here either: its parts would be other parts.
std::optional<XString> ClsHttp::GetDomain(const XString& url) {
  MethodFrame call{*this, "GetDomain"};
  if (refusesUrl(url.getUtf8(), call.log())) return call.fail();
  return crackUrl(urlAsWritten(url.getUtf8())).host;
}

std::optional<XString> ClsHttp::GetUrlPath(const XString& url) {
  MethodFrame call{*this, "GetUrlPath"};
  if (refusesUrl(url.getUtf8(), call.log())) return call.fail();
  return crackUrl(urlAsWritten(url.getUtf8())).path;
}

std::optional<XString> ClsHttp::ExtractMetaRefreshUrl(const XString& html) {
  MethodFrame call{*this, "ExtractMetaRefreshUrl"};
  return call.finish(_qvHtmlHelp::getMetaRefreshUrl(html));
}

std::optional<XString> ClsHttp::UrlEncode(const XString& text) {
  return _qvUrlEncode::urlEncodeRfc3986(text);
}

std::optional<XString> ClsHttp::UrlDecode(const XString& text) {
  return _qvUrlEncode::urlDecode(text);
}

std::optional<XString> ClsHttp::GenTimeStamp() {
  MethodFrame call{*this, "GenTimeStamp"};
  return _qvDateParser::generateCurrentGmtDateRFC822();
}

void ClsHttp::SleepMs(int milliseconds) {
  if (milliseconds > 0) platform::sleepMs(static_cast<uint32_t>(milliseconds));
}

}  // namespace quorvan
