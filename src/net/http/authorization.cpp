#include "net/http/authorization.h"

#include "auth/http_digest.h"
#include "auth/oauth1_signer.h"
#include "core/log_base.h"
#include "core/url_operations.h"
#include "net/http/http_control.h"
#include "runtime/progress_monitor.h"

namespace quorvan {
namespace {

struct Credentials {
  XString login;
  XString password = XString::secure();
};

Credentials credentialsFor(const HttpHop& hop, const HttpControl& control, LogBase& log) {
  if (!hop.url.login.empty()) return {hop.url.login, hop.url.password};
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

void reportStep(std::string_view step, ProgressMonitor* monitor) {
  if (monitor) monitor->progressInfo("HttpAuth", step);
}

}  // namespace

std::optional<std::string> chooseAuthorization(const HttpHop& hop, std::string_view target,
                                               std::string_view form, const HttpControl& control,
                                               ProgressMonitor* monitor, LogBase& log) {
  const HttpAuthMethod method = control.authMethod;
  if (!hop.authorization.empty()) return hop.authorization;
  if (!hop.isForeign && method == HttpAuthMethod::OAuth1)
    return signOAuth1Request(control.oauth1, hop.verb, getUrlOrigin(hop.url).append(target), form, log);
  if (!hop.isForeign && !control.authToken.isEmpty()) return "Bearer " + control.authToken.getUtf8();
  if (method != HttpAuthMethod::Basic && !(method == HttpAuthMethod::None && hop.url.tls)) return "";

  const Credentials user = credentialsFor(hop, control, log);
  if (user.login.isEmpty()) return "";

  log.logInfo("Adding Basic Authentication Header");
  log.logData("login", user.login);
  if (user.password.isEmpty()) log.logInfo("Warning: password is empty.");
  reportStep("Adding Basic Authentication Header", monitor);
  return basicCredentials(user.login, user.password);
}

std::optional<std::string> computeAuthorization(const HttpHop& hop, std::string_view target,
                                                const HttpFields& responseFields, const HttpControl& control,
                                                ProgressMonitor* monitor, LogBase& log) {
  const LogContextExitor context{log, "computeAuthorization"};
  const Credentials user = credentialsFor(hop, control, log);
  if (user.password.isEmpty()) return std::nullopt;

  if (const auto challenge = findChallenge(responseFields, "Digest")) {
    reportStep("Starting Digest Authentication", monitor);
    return calcDigestAuthHeader({user.login.getAnsi(), user.password, hop.verb, target}, *challenge, log);
  }
  for (const std::string_view scheme : {"NTLM", "Negotiate", "Kerberos"}) {
    if (findChallenge(responseFields, scheme))
      return log.fail("This authentication scheme is not supported.", "notSupported", scheme);
  }
  if (!findChallenge(responseFields, "Basic"))
    return log.fail("No useful WWW-Authenticate response header was found.");

  reportStep("Server requests Basic Authentication", monitor);
  if (hop.url.tls) return basicCredentials(user.login, user.password);

  log.logError("Cannot automatically choose non-secure Basic authentication for non-SSL/TLS connections...");
  return log.fail("Set the BasicAuth property to explicitly request Basic authentication.");
}

}  // namespace quorvan
