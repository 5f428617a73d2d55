/*
 * Gets an access token from Azure AD for an application's own credentials and reports how long it
 * remains usable. ObtainAccessToken drops the old token, checks the settings, sends the request
 * and stores the answer; secondsRemaining works from the validity flag, time and lifetime that it
 * leaves behind.
 */
#include "net/rest/cls_auth_azure_ad.h"

#include "net/connection/cls_socket.h"
#include "net/rest/cls_auth_token.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

constexpr std::string_view tokenHost = "login.microsoftonline.com";
constexpr TokenRequestErrors azureAdErrors{"Failed to send HTTP request to get Azure AD access token.",
                                           "Failed to get the HTTP response for the Azure AD access token."};

}  // namespace

int secondsRemaining(bool valid, int64_t obtainedAt, int64_t lifetime) {
  const int64_t now = currentUnixTime();
  // An obtainedAt of 0 stands for no token. A clock that has been set back would make the age
  // negative and the token seem to last longer, so that gives 0 too.
  if (!valid || obtainedAt == 0 || now < obtainedAt) return 0;
  const int64_t elapsed = now - obtainedAt;
  // Obtained at 1000 with a lifetime of 3600, a token has 3000 seconds left at 1600 and 0 from
  // 4600 on.
  return elapsed >= lifetime ? 0 : static_cast<int>(lifetime - elapsed);
}

XString ClsAuthAzureAD::read(const XString& field) const {
  const CritSecExitor lock{*this};
  // The returned copy is made before the lock is released.
  return field;
}

void ClsAuthAzureAD::write(XString& field, const XString& text) {
  const CritSecExitor lock{*this};
  field.setFromUtf8(text);
}

int ClsAuthAzureAD::get_NumSecondsRemaining() const {
  return secondsRemaining(m_valid, m_obtainedAt, m_lifetime);
}

bool ClsAuthAzureAD::ObtainAccessToken(ClsSocket& connection, ProgressEvent* events) {
  MethodFrame call{*this, "ObtainAccessToken", events};
  LogBase& log = call.log();
  // Cleared before anything can fail, so that a failed call does not leave the previous token
  // looking current.
  m_valid = false;
  m_obtainedAt = 0;
  m_accessToken.secureClear();

  bool missing = false;
  // Notes the gap and carries on, so that one call logs all the settings that are missing.
  const auto require = [&](const XString& value, std::string_view error) {
    if (value.isEmpty()) {
      log.logError(error);
      missing = true;
    }
  };
  require(m_clientId, "Missing client id.");
  require(m_clientSecret, "Missing client secret.");
  require(m_resource, "Resource property is empty.");
  require(m_tenantId, "Missing tenant ID.");
  if (missing) return call.fail("Missing one or more required property settings.");
  if (log.isVerbose()) {
    log.logData("tenantId", m_tenantId);
    log.logData("clientId", m_clientId);
    log.logData("resource", m_resource);
  }

  const std::vector<StringPair> params{{"client_id", m_clientId.getUtf8()},
                                       {"client_secret", m_clientSecret.getUtf8()},
                                       {"resource", m_resource.getUtf8()},
                                       {"grant_type", "client_credentials"}};
  // Taken before the request, so that the time it spends under way counts against the lifetime and
  // the token is never thought to last longer than it does.
  const int64_t sentAt = currentUnixTime();
  const auto answer = requestToken(connection, tokenHost, "/" + m_tenantId.getUtf8() + "/oauth2/token",
                                   params, log.isVerbose(), events, log, azureAdErrors);
  if (!answer) return call.fail("Failed to get an Azure AD access token.");
  m_accessToken.setFromUtf8(answer->accessToken);
  // An answer that gives no lifetime still stores its token, but the seconds remaining are then 0.
  m_lifetime = answer->expiresIn.value_or(0);
  m_obtainedAt = sentAt;
  m_valid = true;
  return call.finish(true);
}

}  // namespace quorvan
