// What the application sets on a `Rest` object before a request, and what it reads after one.
#include <algorithm>
#include <climits>

#include "auth/cls_auth_aws.h"
#include "auth/cls_oauth1.h"
#include "basics/cls_bin_data.h"
#include "basics/cls_stream.h"
#include "basics/cls_string_builder.h"
#include "basics/cls_url.h"
#include "core/string_ops.h"
#include "core/url_operations.h"
#include "crypto/hash/hmac.h"
#include "crypto/secure/cls_secure_string.h"
#include "files/time/sys_time.h"
#include "net/http/http_fields.h"
#include "net/rest/cls_auth_azure_ad.h"
#include "net/rest/cls_auth_azure_sas.h"
#include "net/rest/cls_auth_azure_storage.h"
#include "net/rest/cls_auth_google.h"
#include "net/rest/cls_oauth2.h"
#include "net/rest/cls_rest.h"
#include "runtime/method_frame.h"
#include "text/codecs/content_coding.h"
#include "text/codecs/url_encode.h"

namespace quorvan {

bool ClsRest::AddHeader(const XString& name, const XString& value) {
  MethodFrame call{*this, "AddHeader"};
  HttpFields& header = currentHeader();
  if (name.view() == "x-ms-date" && value.view() == "NOW") {
    header.set(name, QuorvanSysTime::getCurrentGmt().getRfc822String());
  } else {
    header.set(name, trimmed(value).empty() ? "" : value.view());
  }
  return call.finish(true);
}

bool ClsRest::RemoveHeader(const XString& name) {
  MethodFrame call{*this, "RemoveHeader"};
  currentHeader().remove(name);
  return call.finish(true);
}

bool ClsRest::ClearAllHeaders() {
  MethodFrame call{*this, "ClearAllHeaders"};
  currentHeader() = {};
  return call.finish(true);
}

bool ClsRest::AddQueryParam(const XString& name, const XString& value) {
  MethodFrame call{*this, "AddQueryParam"};
  m_queryParams.removeParam(name, true);
  m_queryParams.addParam(name, value, true);
  return call.finish(true);
}

bool ClsRest::AddQueryParamSb(const XString& name, ClsStringBuilder& value) {
  return AddQueryParam(name, value.text());
}

// The names stand as written; only the values are decoded.
bool ClsRest::AddQueryParams(const XString& queryString) {
  MethodFrame call{*this, "AddQueryParams"};
  LogBase& log = call.log();
  log.logData("queryString", queryString);
  if (queryString.isEmpty()) return call.finish(true);

  for (const std::string_view piece : split(queryString.view(), '&')) {
    const size_t equals = piece.find('=');
    const std::string_view name = piece.substr(0, equals);
    const std::string value =
        equals == std::string_view::npos ? std::string{} : _qvUrlEncode::urlDecode(piece.substr(equals + 1));
    log.logData("name", name);
    log.logData("value", value.empty() ? "<empty>" : value);
    m_queryParams.removeParam(name, true);
    m_queryParams.addParam(name, value, true);
  }
  return call.finish(true);
}

bool ClsRest::RemoveQueryParam(const XString& name) {
  MethodFrame call{*this, "RemoveQueryParam"};
  m_queryParams.removeParam(name, true);
  return call.finish(true);
}

bool ClsRest::ClearAllQueryParams() {
  MethodFrame call{*this, "ClearAllQueryParams"};
  m_queryParams.clearAllParams();
  return call.finish(true);
}

bool ClsRest::AddPathParam(const XString& name, const XString& value) {
  MethodFrame call{*this, "AddPathParam"};
  m_pathParams.removeParam(name, true);
  m_pathParams.addParam(name, value, true);
  return call.finish(true);
}

bool ClsRest::ClearAllPathParams() {
  MethodFrame call{*this, "ClearAllPathParams"};
  m_pathParams.clearAllParams();
  return call.finish(true);
}

bool ClsRest::SetAuthBasic(const XString& login, const XString& password) {
  const CritSecExitor lock{*this};
  m_basicLogin.setFromUtf8(login);
  m_basicPassword.setFromUtf8(password);
  return true;
}

bool ClsRest::SetAuthBasicSecure(ClsSecureString& login, ClsSecureString& password) {
  const CritSecExitor lock{*this};
  std::optional<XString> loginText = login.Access();
  std::optional<XString> passwordText = password.Access();
  if (loginText) loginText->setSecure();
  if (passwordText) passwordText->setSecure();
  if (!loginText || !passwordText) return false;
  m_basicLogin.setFromUtf8(*loginText);
  m_basicPassword.setFromUtf8(*passwordText);
  loginText->secureClear();
  passwordText->secureClear();
  return true;
}

bool ClsRest::SetAuthOAuth1(ClsOAuth1& provider, bool useQueryParams) {
  MethodFrame call{*this, "SetAuthOAuth1"};
  m_oauth1InQuery = useQueryParams;
  if (m_oauth1.get() != &provider) m_oauth1 = Ref<ClsOAuth1>{&provider};
  return call.finish(true);
}

bool ClsRest::SetAuthAws(ClsAuthAws& provider) {
  MethodFrame call{*this, "SetAuthAws"};
  if (m_aws.get() != &provider) {
    m_aws = Ref<ClsAuthAws>{&provider};
    matchAwsToHost(call.log());
  }
  return call.finish(true);
}

bool ClsRest::SetAuthOAuth2(ClsOAuth2& provider) {
  MethodFrame call{*this, "SetAuthOAuth2"};
  m_oauth2 = Ref<ClsOAuth2>{&provider};
  return call.finish(true);
}

bool ClsRest::SetAuthAzureAD(ClsAuthAzureAD& provider) {
  MethodFrame call{*this, "SetAuthAzureAD"};
  m_azureAd = Ref<ClsAuthAzureAD>{&provider};
  return call.finish(true);
}

bool ClsRest::SetAuthAzureSas(ClsAuthAzureSAS& provider) {
  MethodFrame call{*this, "SetAuthAzureSas"};
  m_azureSas = Ref<ClsAuthAzureSAS>{&provider};
  return call.finish(true);
}

bool ClsRest::SetAuthAzureStorage(ClsAuthAzureStorage& provider) {
  MethodFrame call{*this, "SetAuthAzureStorage"};
  m_azureStorage = Ref<ClsAuthAzureStorage>{&provider};
  return call.finish(true);
}

bool ClsRest::SetAuthGoogle(ClsAuthGoogle& provider) {
  MethodFrame call{*this, "SetAuthGoogle"};
  m_google = Ref<ClsAuthGoogle>{&provider};
  return call.finish(true);
}

bool ClsRest::ClearAuth() {
  MethodFrame call{*this, "ClearAuth"};
  m_oauth1 = nullptr;
  m_oauth2 = nullptr;
  m_azureAd = nullptr;
  m_azureSas = nullptr;
  m_azureStorage = nullptr;
  m_google = nullptr;
  m_aws = nullptr;
  m_requestHeader.remove("Authorization");
  m_basicLogin.secureClear();
  m_basicPassword.secureClear();
  return call.finish(true);
}

// Amazon MWS: signature version 2 with HMAC-SHA256, over the sorted query.
bool ClsRest::AddMwsSignature(const XString& httpVerb, const XString& uriPath, const XString& domain,
                              const XString& mwsSecretKey) {
  MethodFrame call{*this, "AddMwsSignature"};
  LogBase& log = call.log();
  // No request sends such a path, so none is signed; the query is left as it was.
  if (containsAnyOf(uriPath.getUtf8(), lineEndChars))
    return log.fail("The path holds CR, LF or NUL; nothing was signed.");
  m_queryParams.removeParam("Signature", true);
  m_queryParams.removeParam("Timestamp", true);

  const QuorvanSysTime now = QuorvanSysTime::getCurrentGmt();
  char timestamp[32];
  std::snprintf(timestamp, sizeof timestamp, "%04d-%02d-%02dT%02d:%02d:%02dZ", now.year, now.month, now.day,
                now.hour, now.minute, now.second);
  log.logData("timestamp", timestamp);
  m_queryParams.addParam("Timestamp", timestamp, true);
  m_queryParams.sortParams(true);

  std::string toSign;
  toSign.append(httpVerb).append("\n").append(domain).append("\n").append(uriPath).append("\n");
  bool first = true;
  for (const StringPair& param : m_queryParams.params()) {
    if (!std::exchange(first, false)) toSign += '&';
    toSign += _qvUrlEncode::urlEncodeOAuth(param.key);
    toSign += '=';
    toSign += _qvUrlEncode::urlEncodeOAuth(param.value);
  }
  log.logData("stringToSign", toSign);

  const Digest mac = Hmac::hmacSha256(mwsSecretKey.bytes(), asBytes(toSign));
  m_queryParams.addParam("Signature", ContentCoding::encodeBase64(mac.view()), true);
  return call.finish(true);
}

// A negative status names a range: -200 the 2xx answers, -210 those from 210 to 219.
bool ClsRest::SetResponseBodyStream(int expectedStatus, bool autoSetStreamCharset, ClsStream& stream) {
  MethodFrame call{*this, "SetResponseBodyStream"};
  // In 64 bits, since the most negative int has no positive counterpart.
  int64_t low = expectedStatus;
  int64_t high = expectedStatus;
  if (expectedStatus < 0) {
    low = -low;
    high = low % 100 == 0 ? low + 99 : low % 10 == 0 ? low + 9 : low;
  }
  m_streamStatusLow = static_cast<int>(std::min<int64_t>(low, INT_MAX));
  m_streamStatusHigh = static_cast<int>(std::min<int64_t>(high, INT_MAX));
  m_streamSetsCharset = autoSetStreamCharset;
  m_responseStream = Ref<ClsStream>{&stream};
  return call.finish(true);
}

void ClsRest::ClearResponseBodyStream() {
  const CritSecExitor lock{*this};
  m_responseStream = nullptr;
}

XString ClsRest::get_PartSelector() const {
  const CritSecExitor lock{*this};
  return XString{m_partSelector};
}

void ClsRest::put_PartSelector(const XString& selector) {
  const CritSecExitor lock{*this};
  m_partSelector = trimmed(selector.view());
}

bool ClsRest::setPartBody(std::string_view method, const std::function<void(RestRequestPart&)>& set) {
  MethodFrame call{*this, method};
  RestRequestPart* part = selectedPart();
  if (!part)
    return call.fail("Must first set the PartSelector property to a value such as \"1\", \"1.2\", etc.");
  part->binary.clear();
  part->text.clear();
  part->stream = nullptr;
  set(*part);
  return call.finish(true);
}

bool ClsRest::SetMultipartBodyBinary(ByteView body) {
  return setPartBody("SetMultipartBodyBinary", [&](RestRequestPart& part) {
    part.kind = RestRequestPart::Kind::Binary;
    part.binary.append(body);
  });
}

bool ClsRest::SetMultipartBodyBd(ClsBinData& body) {
  const DataBuffer bytes{body.data().view()};
  return setPartBody("SetMultipartBodyBd", [&](RestRequestPart& part) {
    part.kind = RestRequestPart::Kind::Binary;
    part.binary.append(bytes.view());
  });
}

bool ClsRest::SetMultipartBodyString(const XString& body) {
  return setPartBody("SetMultipartBodyString", [&](RestRequestPart& part) {
    part.kind = RestRequestPart::Kind::Text;
    part.text = body;
  });
}

bool ClsRest::SetMultipartBodySb(ClsStringBuilder& body) {
  const XString text = body.text();
  return SetMultipartBodyString(text);
}

bool ClsRest::SetMultipartBodyStream(ClsStream& body) {
  return setPartBody("SetMultipartBodyStream", [&](RestRequestPart& part) {
    part.kind = RestRequestPart::Kind::Stream;
    part.stream = Ref<ClsStream>{&body};
  });
}

bool ClsRest::ClearAllParts() {
  MethodFrame call{*this, "ClearAllParts"};
  m_parts.clear();
  return call.finish(true);
}

std::optional<XString> ClsRest::ResponseHdrByName(const XString& name) {
  LightFrame call{*this, "ResponseHdrByName"};
  if (!m_response) return std::nullopt;
  const auto value = m_response->fields.find(name);
  return value ? std::optional<XString>{*value} : std::nullopt;
}

std::optional<XString> ClsRest::ResponseHdrName(int index) {
  LightFrame call{*this, "ResponseHdrName"};
  if (!m_response) return std::nullopt;
  const auto name = m_response->fields.nameAt(index);
  return name ? std::optional<XString>{*name} : std::nullopt;
}

std::optional<XString> ClsRest::ResponseHdrValue(int index) {
  LightFrame call{*this, "ResponseHdrValue"};
  if (!m_response) return std::nullopt;
  const auto value = m_response->fields.valueAt(index);
  return value ? std::optional<XString>{*value} : std::nullopt;
}

Ref<ClsUrl> ClsRest::RedirectUrl() {
  MethodFrame call{*this, "RedirectUrl"};
  if (!m_response) return call.fail("No response header.");
  const auto location = m_response->fields.find("Location");
  if (!location) return call.fail("No Location header.");
  if (namesLoginWithoutAuthority(*location)) {
    call.log().logData("Location", maskedUrl(*location));
    return call.fail(
        "The redirect's Location begins with a login and a host without \"//\"; it is not followed.");
  }

  // The Location is read against the last request: the server this object is connected to and the path
  // that request named.
  UrlObject server;
  server.host = m_host;
  server.ipv6 = m_host.find(':') != std::string::npos && !m_host.starts_with('[');
  server.port = m_port;
  server.tls = m_tls;
  const std::string_view startLine = m_lastStartLine;
  const size_t space = startLine.find(' ');
  std::string_view target =
      space == std::string_view::npos ? std::string_view{} : startLine.substr(space + 1);
  target = target.substr(0, target.rfind(' '));
  const std::string url =
      resolveUrl(getUrlOrigin(server) + std::string{target.starts_with('/') ? target : "/"}, *location);

  auto result = makeRef<ClsUrl>();
  if (!result->ParseUrl(url)) {
    call.log().logData("url", maskedUrl(url));
    return call.fail("Failed to load URL object.");
  }
  if (call.log().isVerbose()) call.log().logData("url", maskedUrl(url));
  return call.finish(result);
}

bool ClsRest::GetLastDebugRequest(ClsBinData& bd) {
  const CritSecExitor lock{*this};
  bd.data().clear();
  bd.data().append(m_debugBuffer.view());
  return true;
}

}  // namespace quorvan
