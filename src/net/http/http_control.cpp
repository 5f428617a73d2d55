#include "net/http/http_control.h"

#include "core/log_base.h"
#include "core/url_object.h"

namespace quorvan {

void HttpControl::logHttpOptions(LogBase& log) const {
  // In the order of `HttpAuthMethod`.
  constexpr std::string_view methodNames[] = {"", "basic", "digest", "ntlm", "negotiate", "oauth1"};

  const LogContextExitor context{log, "HttpOptions"};
  log.logDataBool("AddHostHeader", addHostHeader);
  log.logDataBool("AllowGzip", allowGzip);
  log.logData("CookieDir", cookies.cookieDir);
  log.logDataBool("FollowRedirects", followRedirects);
  log.logData("Login", withLoginPasswordMasked(login.getUtf8()));
  log.logData("LoginDomain", loginDomain);
  log.logData("AuthMethod", methodNames[static_cast<size_t>(authMethod.get())]);
  log.logDataLong("MaxResponseSize", maxResponseSize);
  log.logDataLong("MaxUrlLen", maxUrlLen);
  log.logDataLong("ReadTimeoutMs", readTimeoutMs);
  log.logData("RequiredContentType", requiredContentType);
  log.logDataBool("SaveCookies", cookies.saveCookies);
  log.logDataBool("SendCookies", cookies.sendCookies);
}

}  // namespace quorvan
