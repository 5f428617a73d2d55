// Logins to particular services.
#include "basics/cls_hashtable.h"
#include "core/json_escape.h"
#include "crypto/hash/hash.h"
#include "crypto/pubkey/rsa.h"
#include "docmodel/json/json_container.h"
#include "docmodel/json/json_parser.h"
#include "net/http/cls_http.h"
#include "pki/keys/public_key.h"
#include "pki/x509/cls_cert.h"
#include "runtime/method_frame.h"
#include "text/codecs/content_coding.h"

namespace quorvan {

namespace {

constexpr std::string_view googleTokenUrl = "https://accounts.google.com/o/oauth2/token";

// RFC 7523, section 2.1.
std::optional<std::string> signAssertion(const std::vector<StringPair>& claims, int seconds, ClsCert& cert,
                                         LogBase& log) {
  const Ref<Certificate> certificate = cert.requireCertificate(log);
  const auto key = certificate ? certificate->getKeyForUse(log) : nullptr;
  if (!key || !key->isRsa()) return log.fail("The certificate has no RSA private key.");

  std::string json = "{";
  for (const StringPair& claim : claims) {
    if (!claim.value.empty()) appendJsonStringMember(json, json.size() > 1, claim.key, claim.value);
  }
  const int64_t now = QuorvanFileTime::getCurrentGmt().unixTime;
  json += ",\"exp\":" + std::to_string(now + seconds) + ",\"iat\":" + std::to_string(now) + '}';
  log.logData("jwtClaimSet", json);

  constexpr auto encode = ContentCoding::encodeBase64UrlUnpadded;
  const std::string input = encode(asBytes(R"({"alg":"RS256","typ":"JWT"})")) + '.' + encode(asBytes(json));
  const auto signature = Rsa2::padAndSignHash(
      sha256(asBytes(input)), RsaSignaturePadding::pkcs1(HashId::Sha256), *key->getRsaKey(), log);
  if (!signature) return log.fail("Failed to sign string.");
  return input + '.' + encode(*signature);
}

}  // namespace

std::optional<XString> ClsHttp::googleSvcAccessToken(const _qvHashMap& claims, int seconds, ClsCert& cert,
                                                     MethodFrame& call) {
  LogBase& log = call.log();
  const auto claim = [&](std::string_view name) {
    return std::string{claims.hashLookupString(name).value_or("")};
  };
  if (!claims.hashContains("iss")) log.logError("Missing iss param");
  if (!claims.hashContains("scope")) log.logError("Missing scope param");
  if (claim("iss").empty() || !claims.hashContains("scope")) return log.fail("Missing required params");

  const std::string url = claim("aud").empty() ? std::string{googleTokenUrl} : claim("aud");
  const auto assertion =
      signAssertion({{"iss", claim("iss")}, {"scope", claim("scope")}, {"aud", url}, {"sub", claim("sub")}},
                    seconds, cert, log);
  if (!assertion) return std::nullopt;

  _qvHttpRequest request;
  request.addParam("grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer");
  request.addParam("assertion", *assertion);
  const Ref<ClsHttpResponse> response = postUrlEncodedUtf8(url, request, call.monitor(), log);
  if (!response) return std::nullopt;

  const auto json =
      m_lastResult.response.isSuccess() ? parseJsonAnswer(asText(response->body()), log) : std::nullopt;
  const JsonValue* found = json ? json->asObject()->find("access_token") : nullptr;
  XString token = XString::secure();
  if (found && found->type() == JsonType::String) token.setFromUtf8(trimmed(found->text()));
  if (token.isEmpty()) return log.fail("access_token not found.");
  return token;
}

std::optional<XString> ClsHttp::G_SvcOauthAccessToken(const XString& iss, const XString& scope,
                                                      const XString& sub, int seconds, ClsCert& cert,
                                                      ProgressEvent* events) {
  MethodFrame call{*this, "G_SvcOauthAccessToken", events};
  _qvHashMap claims;
  claims.hashInsertString("iss", iss);
  claims.hashInsertString("scope", scope);
  claims.hashInsertString("sub", sub);
  return call.finish(googleSvcAccessToken(claims, seconds, cert, call));
}

std::optional<XString> ClsHttp::G_SvcOauthAccessToken2(ClsHashtable& claims, int seconds, ClsCert& cert,
                                                       ProgressEvent* events) {
  MethodFrame call{*this, "G_SvcOauthAccessToken2", events};
  return call.finish(googleSvcAccessToken(claims.map(), seconds, cert, call));
}

}  // namespace quorvan
