/*
 * Gets an access token for a service account by trading a signed JWT for it. `ObtainAccessToken`
 * drops the old token, lets `signingKey` choose the key and perhaps the issuer's address, builds
 * the claims, signs them with RS256 and hands the assertion to `requestToken`. Only when that
 * succeeds are the token, its start time and the valid flag stored. A key and a scope must be set
 * first, and an issuer too unless the JSON key names one.
 */
#include "net/rest/cls_auth_google.h"

#include "core/json_escape.h"
#include "core/string_ops.h"
#include "docmodel/json/cls_json_object.h"
#include "net/connection/cls_socket.h"
#include "net/rest/cls_auth_azure_ad.h"
#include "net/rest/cls_auth_token.h"
#include "pki/jose/cls_jwt.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keystores/cls_pfx.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

// Host and path serve both as the address of the request and, joined, as the `aud` claim, so the
// two cannot drift apart.
constexpr std::string_view tokenHost = "www.googleapis.com";
constexpr std::string_view tokenPath = "/oauth2/v4/token";

}  // namespace

ClsAuthGoogle::ClsAuthGoogle() = default;
ClsAuthGoogle::~ClsAuthGoogle() = default;

XString ClsAuthGoogle::read(const XString& field) const {
  const CritSecExitor lock{*this};
  return field;
}

void ClsAuthGoogle::write(XString& field, const XString& text) {
  const CritSecExitor lock{*this};
  field.setFromUtf8(text);
}

int ClsAuthGoogle::get_NumSecondsRemaining() const {
  // Counts from the lifetime now set in ExpireNumSeconds, not from the `expires_in` of the answer.
  return secondsRemaining(m_valid, m_obtainedAt, m_expireNumSeconds);
}

bool ClsAuthGoogle::SetP12(ClsPfx& pfx) {
  const CritSecExitor lock{*this};
  m_p12 = Ref<ClsPfx>{&pfx};
  return true;
}

Ref<ClsPfx> ClsAuthGoogle::GetP12() {
  const CritSecExitor lock{*this};
  return m_p12;
}

// The JSON key wins over the key store when both are set.
Ref<ClsPrivateKey> ClsAuthGoogle::signingKey(std::string& email, LogBase& log) {
  const LogContextExitor context{log, "getAuthPrivateKey"};
  // An empty address tells the caller to use the EmailAddress property. It stays empty for a P12
  // key, and for a JSON key without `client_email`.
  email.clear();
  if (!m_jsonKey.isEmpty()) {
    auto json = makeRef<ClsJsonObject>();
    if (!json->Load(m_jsonKey)) return log.fail("The JSON key is not JSON.");
    email = json->StringOf("client_email").value_or("");
    std::string pem = json->StringOf("private_key").value_or("");
    if (pem.empty()) return log.fail("Did not find private_key in JSON key.");
    auto key = makeRef<ClsPrivateKey>();
    const bool loaded = key->LoadPem(XString{pem});
    // Overwrites this copy of the private key's text, whether or not the key could be loaded.
    std::fill(pem.begin(), pem.end(), '\0');
    return loaded ? key : log.fail("The private_key of the JSON key cannot be loaded.");
  }
  if (m_p12) {
    Ref<ClsPrivateKey> key = m_p12->GetPrivateKey(0);
    return key ? key : log.fail("The key store holds no private key.");
  }
  return log.fail("Neither the JSON nor P12 key was set.");
}

bool ClsAuthGoogle::ObtainAccessToken(ClsSocket& connection, ProgressEvent* events) {
  MethodFrame call{*this, "ObtainAccessToken", events};
  LogBase& log = call.log();
  // The old token goes before anything can fail, so a failed call leaves no token and Valid false.
  m_valid = false;
  m_obtainedAt = 0;
  m_accessToken.secureClear();

  std::string email;
  const Ref<ClsPrivateKey> key = signingKey(email, log);
  if (!key) return call.fail("Failed to use private key.");
  const std::string iss{trimmed(email.empty() ? m_emailAddress.view() : std::string_view{email})};
  const std::string scope{trimmed(m_scope.view())};
  const std::string sub{trimmed(m_subEmailAddress.view())};
  const std::string aud = "https://" + std::string{tokenHost} + std::string{tokenPath};
  // Both settings are checked before the call fails, so one log names everything that is missing.
  if (iss.empty()) log.logError("Missing client email address");
  if (scope.empty()) log.logError("Missing scope");
  if (iss.empty() || scope.empty()) return call.fail("Missing one or more required property settings.");
  if (log.isVerbose()) {
    log.logData("iss", iss);
    log.logData("scope", scope);
    log.logData("sub", sub);
    log.logData("aud", aud);
  }

  // An Iat of 0 means the current time. With an `iat` of 1700000000 and a lifetime of 3600, `exp`
  // becomes 1700003600.
  const int64_t iat = m_iat != 0 ? static_cast<int64_t>(m_iat) : currentUnixTime();
  std::string claims = "{";
  appendJsonStringMember(claims, false, "iss", iss);
  appendJsonStringMember(claims, true, "scope", scope);
  appendJsonStringMember(claims, true, "aud", aud);
  if (!sub.empty()) appendJsonStringMember(claims, true, "sub", sub);
  claims += ",\"exp\":" + std::to_string(iat + m_expireNumSeconds) + ",\"iat\":" + std::to_string(iat) + '}';
  if (log.isVerbose()) log.logData("jwtClaimSet", claims);

  auto jwt = makeRef<ClsJwt>();
  const auto assertion = jwt->CreateJwtPk(R"({"alg":"RS256","typ":"JWT"})", claims, *key);
  if (!assertion) return call.fail("Failed to sign string.");

  const std::vector<StringPair> params{{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"},
                                       {"assertion", *assertion}};
  // Taken before the request is sent, so the time the exchange takes counts against the token and
  // the seconds remaining are not overstated.
  const int64_t sentAt = currentUnixTime();
  const auto answer = requestToken(connection, tokenHost, tokenPath, params, log.isVerbose(), events, log);
  if (!answer) return call.fail();
  m_accessToken.setFromUtf8(answer->accessToken);
  m_obtainedAt = sentAt;
  // Set last, when the token and its start time are in place, because the getters read these
  // atomics without the lock.
  m_valid = true;
  return call.finish(true);
}

}  // namespace quorvan
