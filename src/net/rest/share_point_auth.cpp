#include "net/rest/share_point_auth.h"

#include "core/html_entities.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "core/url_object.h"
#include "crypto/secure/cls_secure_string.h"
#include "docmodel/xml/xml_syntax.h"
#include "files/time/sys_time.h"
#include "net/http/cls_http.h"
#include "net/http/cls_http_response.h"
#include "net/http/http_fields.h"
#include "net/http/http_request.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

constexpr std::string_view loginHost = "login.microsoftonline.com";

std::string loginUrl(std::string_view page) {
  return "https://" + std::string{loginHost} + '/' + std::string{page};
}

// A parameter of the IDCRL challenge: EndPoint="...", RootDomain="...".
std::string challengeParameter(std::string_view challenge, std::string_view name) {
  for (const std::string_view item : split(challenge, ',', SplitRules{.quotes = true})) {
    const auto halves = separateAt(trimmed(item), "=");
    if (!halves || !equalsIgnoreCase(trimmed(halves->before), name)) continue;
    return std::string{trimmed(trimmed(halves->after), "\"")};
  }
  return {};
}

// The text of the first element with that local name, whatever its prefix.
std::optional<std::string> elementText(std::string_view xml, std::string_view localName) {
  for (size_t at = 0; (at = xml.find(localName, at)) != std::string_view::npos; at += localName.size()) {
    const size_t open = xml.rfind('<', at);
    if (open == std::string_view::npos ||
        xml.substr(open + 1, at - open - 1).find_first_of(" />") != std::string_view::npos)
      continue;
    const char after = at + localName.size() < xml.size() ? xml[at + localName.size()] : '\0';
    if (after != '>' && after != ' ') continue;
    const size_t start = xml.find('>', at);
    const size_t end = xml.find("</", start);
    if (start == std::string_view::npos || end == std::string_view::npos) return std::nullopt;
    std::string text{xml.substr(start + 1, end - start - 1)};
    decodeHtmlEntitiesToUtf8(text);
    return text;
  }
  return std::nullopt;
}

std::string isoTime(const QuorvanSysTime& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", time.year, time.month, time.day,
                time.hour, time.minute, time.second);
  return text;
}

std::string origin(std::string_view url) {
  const size_t host = url.find("://");
  const size_t path = url.find('/', host == std::string_view::npos ? 0 : host + 3);
  return std::string{url.substr(0, path)};
}

}  // namespace

SharePointAuth::SharePointAuth() : m_http{makeRef<ClsHttp>()} {}
SharePointAuth::~SharePointAuth() = default;

// The site answers a request with an empty bearer token with the IDCRL challenge.
std::optional<SharePointAuth::Challenge> SharePointAuth::discoverEndpoint(std::string_view siteUrl,
                                                                          ProgressMonitor* monitor,
                                                                          LogBase& log) {
  const LogContextExitor context{log, "discoverEndpoint"};
  m_http->setUserHeader("Authorization", "Bearer", log);
  const Ref<ClsHttpResponse> response = m_http->quickRequest(
      "GET", std::string{trimmedRight(siteUrl, "/")} + "/_vti_bin/idcrl.svc/", monitor, log);
  m_http->removeUserHeader("Authorization");
  if (!response) return log.fail("The SharePoint site did not answer.");

  const std::string challenge = response->GetHeaderField("WWW-Authenticate").value_or(XString{}).getUtf8();
  if (!beginsWithIgnoreCase(trimmed(challenge), "IDCRL"))
    return log.fail("The site does not offer the IDCRL sign-in.", "responseStatusCode",
                    response->get_StatusCode());
  Challenge found{challengeParameter(challenge.substr(5), "EndPoint"),
                  challengeParameter(challenge.substr(5), "RootDomain"),
                  challengeParameter(challenge.substr(5), "Policy")};
  if (found.endpoint.empty()) found.endpoint = "/_vti_bin/idcrl.svc/";
  if (found.rootDomain.empty()) found.rootDomain = "sharepoint.com";
  if (found.policy.empty()) found.policy = "MBI";
  log.logData("endpoint", found.endpoint);
  log.logData("rootDomain", found.rootDomain);
  return found;
}

bool SharePointAuth::checkManagedRealm(std::string_view user, ProgressMonitor* monitor, LogBase& log) {
  const LogContextExitor context{log, "getUserRealm"};
  _qvHttpRequest form;
  form.addParam("login", user);
  form.addParam("xml", "1");
  const Ref<ClsHttpResponse> response =
      m_http->postUrlEncodedUtf8(loginUrl("GetUserRealm.srf"), form, monitor, log);
  if (!response || response->get_StatusCode() != 200)
    return log.fail("The user's realm could not be looked up.");
  const std::string kind =
      elementText(response->get_BodyStr().value_or(XString{}), "NameSpaceType").value_or("");
  log.logData("nameSpaceType", kind);
  if (equalsIgnoreCase(kind, "Managed")) return true;
  if (equalsIgnoreCase(kind, "Federated"))
    return log.fail("Sign-in through a federated realm is not supported.");
  return log.fail("The user's realm is unknown to the sign-in service.");
}

// WS-Trust: the user's name and password for a token that applies to the site's root domain.
std::optional<XString> SharePointAuth::requestToken(std::string_view user, const XString& password,
                                                    const Challenge& challenge, ProgressMonitor* monitor,
                                                    LogBase& log) {
  const LogContextExitor context{log, "requestSecurityToken"};
  const QuorvanSysTime now = QuorvanSysTime::getCurrentGmt();
  XString envelope = XString::secure();
  envelope.appendUtf8(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<S:Envelope xmlns:S=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\" "
      "xmlns:wsp=\"http://schemas.xmlsoap.org/ws/2004/09/policy\" "
      "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\" "
      "xmlns:wsa=\"http://www.w3.org/2005/08/addressing\" "
      "xmlns:wst=\"http://schemas.xmlsoap.org/ws/2005/02/trust\">"
      "<S:Header><wsa:Action "
      "S:mustUnderstand=\"1\">http://schemas.xmlsoap.org/ws/2005/02/trust/RST/Issue</wsa:Action>"
      "<wsa:To S:mustUnderstand=\"1\">");
  envelope.appendUtf8(loginUrl("rst2.srf"));
  envelope.appendUtf8("</wsa:To><wsse:Security><wsse:UsernameToken wsu:Id=\"user\"><wsse:Username>");
  envelope.appendVerbatim(escapeXmlContent(user));
  envelope.appendUtf8("</wsse:Username><wsse:Password>");
  std::string escaped = escapeXmlContent(password);
  envelope.appendVerbatim(escaped);
  std::fill(escaped.begin(), escaped.end(), '\0');
  envelope.appendUtf8(
      "</wsse:Password></wsse:UsernameToken><wsu:Timestamp wsu:Id=\"Timestamp\"><wsu:Created>");
  envelope.appendUtf8(isoTime(now));
  envelope.appendUtf8("</wsu:Created><wsu:Expires>");
  envelope.appendUtf8(isoTime(QuorvanSysTime::fromUnixTime(now.toUnixTime64() + 3600)));
  envelope.appendUtf8(
      "</wsu:Expires></wsu:Timestamp></wsse:Security></S:Header><S:Body>"
      "<wst:RequestSecurityToken "
      "Id=\"RST0\"><wst:RequestType>http://schemas.xmlsoap.org/ws/2005/02/trust/Issue"
      "</wst:RequestType><wsp:AppliesTo><wsa:EndpointReference><wsa:Address>");
  envelope.appendUtf8(escapeXmlContent(challenge.rootDomain));
  envelope.appendUtf8("</wsa:Address></wsa:EndpointReference></wsp:AppliesTo><wsp:PolicyReference URI=\"");
  envelope.appendUtf8(escapeXmlContent(challenge.policy));
  envelope.appendUtf8("\"></wsp:PolicyReference></wst:RequestSecurityToken></S:Body></S:Envelope>");

  BodyOptions options;
  options.contentType = "application/soap+xml; charset=utf-8";
  auto call = m_http->binaryRequest("POST", loginUrl("rst2.srf"), envelope.bytes(), options, monitor, log);
  envelope.secureClear();
  if (!call) return log.fail("The security token request failed.");

  XString body = XString::secure();
  body.appendUtf8(call->body.text());
  call->body.secureClear();
  auto token = elementText(body, "BinarySecurityToken");
  body.secureClear();
  if (!token || token->empty()) {
    log.logDataLong("responseStatusCode", call->result.response.statusCode);
    return log.fail("The sign-in service gave no security token.");
  }
  XString result = XString::secure();
  result.setFromUtf8(*token);
  std::fill(token->begin(), token->end(), '\0');
  return result;
}

bool SharePointAuth::sharepointAuth(ClsHttp& caller, std::string_view siteUrl, std::string_view user,
                                    const XString& password, ProgressMonitor* monitor, LogBase& log) {
  const LogContextExitor context{log, "sharepointAuth"};
  log.logData("siteUrl", maskedUrl(siteUrl));
  log.logData("username", withLoginPasswordMasked(user));
  if (!beginsWithIgnoreCase(trimmed(siteUrl), "https://"))
    return log.fail("The SharePoint site must be reached over https, which carries the password.");

  // The same network path as the caller's: its proxies, its choice on verifying the servers' certificates,
  // and its session log.
  m_http->tcpSettings().httpProxy = caller.tcpSettings().httpProxy;
  m_http->tlsSettings().requireSslCertVerify = caller.tlsSettings().requireSslCertVerify;
  m_http->tcpSettings().socks = caller.tcpSettings().socks;
  m_http->httpControl().sessionLogFilename = caller.httpControl().sessionLogFilename;

  const auto challenge = discoverEndpoint(siteUrl, monitor, log);
  if (!challenge || !checkManagedRealm(user, monitor, log)) return false;
  auto token = requestToken(user, password, *challenge, monitor, log);
  if (!token) return false;

  CookieMgr& cookies = caller.httpControl().cookies;
  cookies.saveCookies = true;
  cookies.sendCookies = true;
  if (cookies.cookieDir.isEmpty()) cookies.cookieDir = "memory";
  caller.setUserHeader("Authorization", "BPOSIDCRL " + token->getUtf8(), log);
  caller.setUserHeader("X-IDCRL_ACCEPTED", "t", log);
  token->secureClear();
  const Ref<ClsHttpResponse> response =
      caller.quickRequest("GET", origin(siteUrl) + challenge->endpoint, monitor, log);
  caller.removeUserHeader("Authorization");
  caller.removeUserHeader("X-IDCRL_ACCEPTED");
  if (!response || response->get_StatusCode() != 200) return log.fail("Expected 200 response status code.");
  return true;
}

// Defined here, above the HTTP client, since the sign-in belongs to the REST layer.
bool ClsHttp::SharePointOnlineAuth(const XString& siteUrl, const XString& username, ClsSecureString& password,
                                   ClsJsonObject&, ProgressEvent* events) {
  MethodFrame call{*this, "SharePointOnlineAuth", events};
  const std::optional<std::string_view> site = givenUrl(siteUrl.view(), call.log());
  if (!site) return call.fail();
  std::optional<XString> secret = password.Access();
  if (!secret) return call.fail("The password cannot be read.");
  secret->setSecure();
  SharePointAuth login;
  const bool signedIn =
      login.sharepointAuth(*this, *site, trimmed(username.view()), *secret, call.monitor(), call.log());
  secret->secureClear();
  return call.finish(signedIn);
}

}  // namespace quorvan
