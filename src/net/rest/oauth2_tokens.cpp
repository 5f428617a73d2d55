// The token endpoint of an OAuth 2.0 flow: the code exchange and the refresh.
#include "basics/cls_url.h"
#include "core/json_escape.h"
#include "core/string_ops.h"
#include "core/url_object.h"
#include "core/utf8.h"
#include "docmodel/json/json_parser.h"
#include "net/connection/cls_socket.h"
#include "net/http/http_fields.h"
#include "net/rest/cls_oauth2.h"
#include "net/rest/cls_rest.h"
#include "net/rest/oauth2_providers.h"
#include "runtime/log/logger.h"
#include "runtime/method_frame.h"
#include "runtime/progress_event.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/param_set.h"

namespace quorvan {
namespace {

bool isSuccess(int status) {
  return status == 200 || status == 201;
}

}  // namespace

struct ClsOAuth2::Endpoint {
  std::string url;
  std::string host;
  int port = 443;
  bool tls = true;
  std::string path;
};

struct ClsOAuth2::Tokens {
  std::string accessToken;
  std::string refreshToken;
  std::string tokenType;
};

// A failure tells why, in the words of the object that connected: a refused certificate names the ways past
// it that `Rest` or the given Socket has.
Ref<ClsRest> ClsOAuth2::connectToTokenEndpoint(const Endpoint& endpoint, ProgressEvent* events,
                                               LogBase& log) {
  auto rest = makeRef<ClsRest>();
  rest->put_HeartbeatMs(100);
  rest->put_UncommonOptions(get_UncommonOptions());
  rest->put_VerboseLogging(log.isVerbose());
  XString why;
  if (m_tokenConnection && !m_tokenConnection->get_IsConnected() &&
      !m_tokenConnection->Connect(endpoint.host, endpoint.port, endpoint.tls,
                                  m_tokenConnection->get_ConnectTimeoutMs(), events)) {
    why = m_tokenConnection->get_LastErrorText();
  } else if (m_tokenConnection ? rest->UseConnection(*m_tokenConnection, true)
                               : rest->Connect(endpoint.host, endpoint.port, endpoint.tls, true, events)) {
    return rest;
  } else {
    why = rest->get_LastErrorText();
  }
  log.logError("Connect to token endpoint failed.");
  log.logData("connectLog", why);
  addFailureInfo("Connect to token endpoint failed.\r\n");
  addFailureInfo(why);
  return nullptr;
}

// The tokens of a JSON answer, at the top or under "data", or of a form answer. Nothing without an access
// token. The answer's bytes come as they arrived: the parser of answers refuses what is not UTF-8, and an
// unescaped control character, and says where.
std::optional<ClsOAuth2::Tokens> ClsOAuth2::parseTokenResponse(std::string_view contentType, ByteView bytes,
                                                               LogBase& log) {
  // The readers are given the answer as received, so that an offset they log counts in it.
  const std::string_view answer = asText(bytes);
  const std::string_view body = trimmed(answer);
  Tokens tokens;
  if (containsSubstring(toLowerAscii(contentType), "json") || body.starts_with('{')) {
    const std::optional<JsonValue> json = parseJsonAnswer(answer, log);
    if (!json) return log.fail("The token response is not JSON.");
    const JsonObject* members = json->asObject();
    if (!members->find("access_token")) {
      const JsonValue* data = members->find("data");
      members = data ? data->asObject() : nullptr;
    }
    const auto textOf = [&](std::string_view name) {
      return members ? members->textOf(name).value_or("") : std::string{};
    };
    tokens.accessToken = textOf("access_token");
    tokens.refreshToken = textOf("refresh_token");
    tokens.tokenType = textOf("token_type");
  } else if (containsSubstring(contentType, "text/plain") ||
             containsSubstring(contentType, "application/x-www-form-urlencoded")) {
    if (const size_t valid = utf8TextLength(answer); valid != answer.size()) {
      log.logDataLong("offset", static_cast<int64_t>(valid));
      return log.fail(
          "The token response is not UTF-8 text: the byte at this offset is no part of a character.");
    }
    for (const auto& [name, value] : decodeQueryFields(body)) {
      const std::string key = toLowerAscii(name);
      if (key == "access_token") tokens.accessToken = value;
      if (key == "refresh_token") tokens.refreshToken = value;
      if (key == "token_type") tokens.tokenType = value;
    }
  }
  if (tokens.accessToken.empty()) return std::nullopt;
  return tokens;
}

void ClsOAuth2::keepTokenResponse(ByteView body) {
  // An answer that is not text cannot be shown as a string; the parser's refusal says where it breaks.
  if (const std::optional<std::string> text = utf8TextOf(body)) {
    m_accessTokenResponse.setFromUtf8(*text);
  } else {
    m_accessTokenResponse.secureClear();
  }
}

// On the listener thread, with a log that keeps nothing: `FailureInfo` tells what happened, with the code,
// the verifier, the secret and the tokens left out.
void ClsOAuth2::exchangeCodeForToken() {
  LogNull log;
  CancelEvent events{m_cancel};
  std::string code;
  Endpoint endpoint;
  std::string clientId;
  XString clientSecret = XString::secure();
  std::string authorizationEndpoint;
  {
    const CritSecExitor lock{*this};
    for (const auto& [name, value] : m_redirectParams) {
      if (name == "code") code = value;
    }
    endpoint.url = m_tokenEndpoint.getUtf8();
    clientId = m_clientId.getUtf8();
    clientSecret = m_clientSecret;
    authorizationEndpoint = urlAsWritten(m_authorizationEndpoint.getUtf8());
  }
  if (code.empty()) return fail("No code available to exchange for access token.");
  if (const char* why = whyNoUrl(endpoint.url)) return fail(why);
  endpoint.url = std::string{urlAsWritten(endpoint.url)};
  // RFC 6749, appendix A.1 and A.2: neither may hold a control character, and one would be sent cut or split.
  if (containsAnyOf(clientId, lineEndChars) || containsAnyOf(clientSecret.getUtf8(), lineEndChars))
    return fail("The client id or secret holds CR, LF or NUL; nothing was sent.");

  auto url = makeRef<ClsUrl>();
  if (!url->ParseUrl(endpoint.url)) return fail("The token endpoint is not a URL.");
  endpoint.host = url->get_Host().getUtf8();
  endpoint.port = url->get_Port();
  endpoint.tls = url->get_Ssl();
  endpoint.path = url->get_PathWithQueryParams().getUtf8();

  const Ref<ClsRest> rest = connectToTokenEndpoint(endpoint, &events, log);
  if (!rest) return setState(5);

  const auto is = [&](OAuth2Provider provider) { return isOAuth2Provider(endpoint.url, provider); };
  const auto param = [&](std::string_view name, std::string_view value, bool shown = true) {
    rest->AddQueryParam(name, value);
    addFailureInfo(
        std::string{"query param: "}.append(name).append(": ").append(shown ? value : "****").append("\r\n"));
  };
  const std::string options = toLowerAscii(get_UncommonOptions());
  std::optional<DataBuffer> body;
  if (is(OAuth2Provider::Wix)) {
    std::string json = "{";
    appendJsonStringMember(json, false, "grant_type", "authorization_code");
    appendJsonStringMember(json, true, "client_id", clientId);
    appendJsonStringMember(json, true, "client_secret", clientSecret);
    appendJsonStringMember(json, true, "code", code);
    json += '}';
    rest->AddHeader("Content-Type", "application/json");
    body =
        rest->bytesRequest("FullRequestString", "POST", endpoint.path, rest->textBodySender(json), &events);
  } else {
    param("code", code, false);
    const bool basic = m_useBasicAuth || is(OAuth2Provider::Fitbit) || is(OAuth2Provider::Intuit) ||
                       is(OAuth2Provider::GoTo) || is(OAuth2Provider::Ebay) || is(OAuth2Provider::Datev);
    if (basic) {
      rest->SetAuthBasic(clientId, clientSecret);
    } else {
      param("client_id", clientId);
      param("client_secret", clientSecret, false);
    }
    std::string redirectUri;
    const char* refused = nullptr;
    {
      const CritSecExitor lock{*this};
      const std::string& callback = m_appCallbackUrl.getUtf8();
      refused = whyNoUrl(callback);
      redirectUri = !urlAsWritten(callback).empty() ? std::string{urlAsWritten(callback)}
                    : !m_redirectUri.empty()        ? m_redirectUri
                                             : "http://localhost:" + std::to_string(m_listenPort) + '/';
    }
    if (refused) return fail(refused);
    param("redirect_uri", redirectUri);
    if (!m_codeVerifier.empty()) param("code_verifier", m_codeVerifier, false);
    if (!is(OAuth2Provider::Dropbox) && !is(OAuth2Provider::Intuit) && !is(OAuth2Provider::Datev) &&
        !containsSubstring(options, "no_oauth2_scope"))
      rest->AddQueryParam("scope", "");
    if (isOAuth2Provider(authorizationEndpoint, OAuth2Provider::Google) ||
        containsSubstring(options, "oauth2_access_type_offline"))
      rest->AddQueryParam("access_type", "offline");
    param("grant_type", "authorization_code");
    if (const XString resource = get_Resource(); !resource.isEmpty())
      rest->AddQueryParam("resource", resource);
    {
      const CritSecExitor lock{*this};
      for (const auto& [name, value] : m_tokenParams) rest->AddQueryParam(name, value);
    }
    const bool usesGet =
        containsSubstring(options, "exchange_code_for_token_using_get") || is(OAuth2Provider::Wish);
    body = usesGet ? rest->bytesRequest("FullRequestNoBody", "GET", endpoint.path, rest->noBody(), &events)
                   : rest->bytesRequest("FullRequestFormUrlEncoded", "POST", endpoint.path,
                                        rest->formBodySender(), &events);
  }
  if (!body) {
    addFailureInfo("HTTP POST to token endpoint failed.\r\n");
    return fail(rest->get_LastErrorText());
  }

  const int status = rest->get_ResponseStatusCode();
  const std::string header = rest->get_ResponseHeader().getUtf8();
  if (!isSuccess(status)) {
    // An answer that grants nothing holds no token (RFC 6749 section 5.2), and says what went wrong.
    addFailureInfo(
        "HTTP POST to token endpoint received unexpected response.\r\nNon-success response status code "
        "received.\r\nResponse status code: " +
        std::to_string(status) + "\r\n" + rest->get_ResponseStatusText().getUtf8() +
        "\r\nResponse Header:\r\n" + header + "\r\nResponse Body:\r\n" +
        (isUtf8Text(body->text()) ? std::string{body->text()} : std::string{"(not UTF-8 text)"}) + "\r\n");
    {
      const CritSecExitor lock{*this};
      keepTokenResponse(body->view());
    }
    return setState(5);
  }

  // The tokens are stored before the state says that they are there.
  _qvLogger why;
  const auto tokens =
      parseTokenResponse(rest->ResponseHdrByName("Content-Type").value_or(XString{}), body->view(), why);
  {
    const CritSecExitor lock{*this};
    keepTokenResponse(body->view());
    m_failureInfo.appendUtf8("Response Header:\r\n" + header + "\r\n");
    if (tokens) {
      m_accessToken.setFromUtf8(tokens->accessToken);
      m_refreshToken.setFromUtf8(tokens->refreshToken);
      m_tokenType.setFromUtf8(tokens->tokenType);
    }
  }
  if (!tokens) {
    addFailureInfo(why.getErrorText());
    return fail("The token response holds no access token.");
  }
  setState(3);
}

// A failed or tokenless answer changes no token, and an answer without a refresh token keeps the old one.
bool ClsOAuth2::RefreshAccessToken(ProgressEvent* events) {
  MethodFrame call{*this, "RefreshAccessToken", events};
  LogBase& log = call.log();
  // RFC 6749, appendix A: none of them may hold a control character. The values are not shown.
  for (const XString* const value : {&m_clientId, &m_clientSecret, &m_refreshToken}) {
    if (containsAnyOf(value->getUtf8(), lineEndChars))
      return call.fail("The client id, secret or refresh token holds CR, LF or NUL; nothing was sent.");
  }
  Endpoint endpoint;
  const std::optional<std::string_view> given = givenUrl(m_tokenEndpoint.getUtf8(), log);
  if (!given) return call.fail("The token endpoint is no URL.");
  endpoint.url = *given;
  auto url = makeRef<ClsUrl>();
  if (!url->ParseUrl(endpoint.url)) return call.fail("The token endpoint is not a URL.");
  endpoint.host = url->get_Host().getUtf8();
  endpoint.port = url->get_Port();
  endpoint.tls = url->get_Ssl();
  endpoint.path = url->get_PathWithQueryParams().getUtf8();

  const Ref<ClsRest> rest = connectToTokenEndpoint(endpoint, events, log);
  if (!rest) return call.fail("Failed to connect to token endpoint.");
  for (const auto& [name, value] : m_refreshHeaders) rest->AddHeader(name, value);
  if (log.isVerbose()) {
    log.logData("client_id", m_clientId);
    log.logData("tokenEndpoint", maskedUrl(endpoint.url));
  }

  const auto is = [&](OAuth2Provider provider) { return isOAuth2Provider(endpoint.url, provider); };
  const std::string options = toLowerAscii(get_UncommonOptions());
  rest->AddQueryParam("refresh_token", m_refreshToken);
  if (!containsSubstring(options, "oauth2_refresh_no_scope"))
    rest->AddQueryParam("scope", is(OAuth2Provider::Ebay) ? m_scope : XString{});
  rest->AddQueryParam("grant_type", "refresh_token");
  if (m_useBasicAuth || is(OAuth2Provider::Ebay) || is(OAuth2Provider::Xero)) {
    rest->SetAuthBasic(m_clientId, m_clientSecret);
  } else {
    rest->AddQueryParam("client_id", m_clientId);
    if (!m_clientSecret.isEmpty()) rest->AddQueryParam("client_secret", m_clientSecret);
  }
  const bool usesGet =
      containsSubstring(options, "exchange_code_for_token_using_get") || is(OAuth2Provider::Wish);
  const auto body =
      usesGet ? rest->bytesRequest("FullRequestNoBody", "GET", endpoint.path, rest->noBody(), events)
              : rest->bytesRequest("FullRequestFormUrlEncoded", "POST", endpoint.path, rest->formBodySender(),
                                   events);
  if (!body) {
    log.logData("restLog", rest->get_LastErrorText());
    return call.fail("HTTP POST to token endpoint failed.");
  }

  keepTokenResponse(body->view());
  const int status = rest->get_ResponseStatusCode();
  if (status < 200 || status > 299) {
    log.logDataLong("responseStatusCode", status);
    return call.fail("The token endpoint refused to refresh the token.");
  }
  const auto tokens =
      parseTokenResponse(rest->ResponseHdrByName("Content-Type").value_or(XString{}), body->view(), log);
  if (!tokens) return call.fail("The token response holds no access token.");
  m_accessToken.setFromUtf8(tokens->accessToken);
  m_tokenType.setFromUtf8(tokens->tokenType);
  if (!tokens->refreshToken.empty()) m_refreshToken.setFromUtf8(tokens->refreshToken);
  return call.finish(true);
}

}  // namespace quorvan
