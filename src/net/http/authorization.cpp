#include "net/http/authorization.h"

#include "auth/http_digest.h"
#include "core/log_base.h"
#include "core/percent_encoding.h"
#include "core/split.h"
#include "core/url_object.h"
#include "core/url_operations.h"
#include "net/http/http_control.h"
#include "runtime/progress_monitor.h"
#include "text/codecs/content_coding.h"
#include "text/strings/param_set.h"

namespace quorvan {
namespace {

struct Login {
  XString login;
  XString password = XString::secure();
};

Login credentialsFor(const HttpHop& hop, const HttpControl& control, LogBase& log) {
  if (!hop.url.login.empty()) {
    UrlLogin own = loginOf(hop.url);
    return {own.login, std::move(own.password)};
  }
  if (hop.isForeign) return {};
  if (control.password.isEmpty()) return {control.login};
  return {control.login, control.password.getSecStringX(log).value_or(XString{})};
}

std::optional<std::string_view> findChallenge(const HttpFields& fields, std::string_view scheme) {
  for (const std::string_view challenge : fields.findAll("WWW-Authenticate")) {
    if (beginsWithIgnoreCase(challenge, scheme)) return challenge;
  }
  return std::nullopt;
}

// A server may offer Digest in several fields, one for each algorithm (RFC 7616, 3.7). Together they are one
// list of challenges, of which the engine answers the first it can.
std::optional<std::string> findDigestChallenges(const HttpFields& fields) {
  TextPieces offers;
  for (const std::string_view challenge : fields.findAll("WWW-Authenticate")) {
    if (beginsWithIgnoreCase(challenge, "Digest")) offers.push_back(challenge);
  }
  if (offers.empty()) return std::nullopt;
  return join(offers, ", ");
}

// Signs the target as it is sent.
std::optional<std::string> addOAuth1Header(OAuth1Params oauth, const HttpHop& hop, std::string_view target,
                                           std::string_view form, LogBase& log) {
  constexpr int nonceSize = 20;
  const LogContextExitor context{log, "addOAuth1Header"};
  const std::string url = getUrlOrigin(hop.url).append(target);
  oauth.httpMethod = hop.verb;
  oauth.url = getBaseStringUri(url).value_or("");
  oauth.version = "1.0";
  if (oauth.callback.isEmpty()) oauth.callback = "oob";
  if (oauth.signatureMethod.isEmpty()) oauth.signatureMethod = "HMAC-SHA1";

  for (const std::string& text : {crackUrl(url).query, std::string{form}}) {
    for (StringPair& field : decodeQueryFields(text)) {
      if (!field.key.empty()) oauth.params.push_back(std::move(field));
    }
  }
  oauth.genTimestamp();
  if (!oauth.genNonce(nonceSize, log) || !oauth.oauth1_generate(log)) return std::nullopt;

  const std::pair<std::string, std::string_view> items[] = {
      {" realm", oauth.realm},
      {"oauth_callback", oauth.verifier.isEmpty() ? oauth.callback.view() : ""},
      {"oauth_consumer_key", oauth.consumerKey},
      {"oauth_nonce", oauth.nonce},
      {"oauth_signature", oauth.result.signature},
      {"oauth_signature_method", oauth.signatureMethod},
      {"oauth_timestamp", oauth.timestamp},
      {"oauth_token", oauth.token},
      {"oauth_verifier", oauth.verifier},
      {"oauth_version", oauth.version},
  };
  std::vector<std::string> written;
  for (const auto& [name, value] : items) {
    if (!value.empty()) written.push_back(name + "=\"" + percentEncodeUnreserved(value) + '"');
  }
  return "OAuth " + join(written, ", ");
}

void reportStep(std::string_view step, ProgressMonitor* monitor) {
  if (monitor) monitor->progressInfo("HttpAuth", step);
}

}  // namespace

const char* loginSettingWithLineBreak(const HttpHop& hop, const HttpControl& control, LogBase& log) {
  const auto breaks = [](std::string_view text) { return containsAnyOf(text, lineEndChars); };
  const Login user = credentialsFor(hop, control, log);
  if (breaks(user.login.getUtf8())) return "Login";
  if (breaks(user.password.getUtf8())) return "Password";
  if (hop.isForeign) return nullptr;
  if (breaks(control.loginDomain.getUtf8())) return "LoginDomain";
  if (breaks(control.authToken.getUtf8())) return "AuthToken";
  if (control.authMethod != HttpAuthMethod::OAuth1) return nullptr;
  const OAuth1Params& oauth = control.oauth1;
  const std::pair<const char*, const XString*> settings[] = {{"OAuthConsumerKey", &oauth.consumerKey},
                                                             {"OAuthConsumerSecret", &oauth.consumerSecret},
                                                             {"OAuthToken", &oauth.token},
                                                             {"OAuthTokenSecret", &oauth.tokenSecret},
                                                             {"OAuthRealm", &oauth.realm},
                                                             {"OAuthCallback", &oauth.callback},
                                                             {"OAuthVerifier", &oauth.verifier}};
  for (const auto& [name, value] : settings) {
    if (breaks(value->getUtf8())) return name;
  }
  return nullptr;
}

std::optional<std::string> chooseAuthorization(const HttpHop& hop, std::string_view target,
                                               std::string_view form, const HttpControl& control,
                                               ProgressMonitor* monitor, LogBase& log) {
  const HttpAuthMethod method = control.authMethod;
  if (!hop.authorization.empty()) return hop.authorization;
  if (!hop.isForeign && method == HttpAuthMethod::OAuth1)
    return addOAuth1Header(control.oauth1, hop, target, form, log);
  if (!hop.isForeign && !control.authToken.isEmpty()) return "Bearer " + control.authToken.getUtf8();
  if (method != HttpAuthMethod::Basic && !(method == HttpAuthMethod::None && hop.url.tls)) return "";

  const Login user = credentialsFor(hop, control, log);
  if (user.login.isEmpty()) return "";

  log.logInfo("Adding Basic Authentication Header");
  log.logData("login", withLoginPasswordMasked(user.login.getUtf8()));
  if (user.password.isEmpty()) log.logInfo("Warning: password is empty.");
  reportStep("Adding Basic Authentication Header", monitor);
  return basicCredentials(user.login, user.password);
}

std::optional<std::string> ChallengeResponder::nextToken(std::string_view scheme, std::string_view challenge,
                                                         const HttpHop& hop, const Credentials& user,
                                                         LogBase& log) {
  std::optional<DataBuffer> token;
  if (!std::exchange(m_isNegotiating, true)) {
    token = m_sspi.sspiBegin(scheme, "HTTP@" + hop.url.host, user, log);
    m_isDone = false;
  } else if (const std::string_view serverToken = trimmed(challenge.substr(scheme.size()));
             !serverToken.empty()) {
    if (auto step = m_sspi.sspiNext(ContentCoding::decodeBase64(serverToken), log)) {
      token = std::move(step->token);
      m_isDone = step->finished;
    }
  }
  if (!token) return std::nullopt;
  return std::string{scheme} + ' ' + ContentCoding::encodeBase64(*token);
}

bool ChallengeResponder::computeAuthorization(HttpHop& hop, std::string_view target,
                                              const HttpFields& responseFields, const HttpControl& control,
                                              ProgressMonitor* monitor, LogBase& log) {
  const LogContextExitor context{log, "computeAuthorization"};
  const Login user = credentialsFor(hop, control, log);
  if (std::exchange(m_isDone, true) || user.password.isEmpty()) return false;

  const auto answerWith = [&](const std::optional<std::string>& value) {
    hop.authorization = value.value_or("");
    return value.has_value();
  };
  if (const auto challenges = findDigestChallenges(responseFields)) {
    reportStep("Starting Digest Authentication", monitor);
    return answerWith(
        calcDigestAuthHeader({user.login.getUtf8(), user.password, hop.verb, target}, *challenges, log));
  }

  for (const std::string_view scheme : {"NTLM", "Negotiate", "Kerberos"}) {
    const auto challenge = findChallenge(responseFields, scheme);
    if (!challenge) continue;

    // The first leg of Kerberos can already be accepted, so it carries the body.
    hop.isAuthOnly = scheme == "NTLM" && !m_isNegotiating;
    return answerWith(
        nextToken(scheme, *challenge, hop, {control.loginDomain, user.login, user.password}, log));
  }
  if (!findChallenge(responseFields, "Basic"))
    return log.fail("No useful WWW-Authenticate response header was found.");

  reportStep("Server requests Basic Authentication", monitor);
  if (hop.url.tls) return answerWith(basicCredentials(user.login, user.password));

  log.logError("Cannot automatically choose non-secure Basic authentication for non-SSL/TLS connections...");
  return log.fail("Set the BasicAuth property to explicitly request Basic authentication.");
}

}  // namespace quorvan
