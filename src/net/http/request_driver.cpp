#include "net/http/request_driver.h"

#include "core/url_operations.h"
#include "net/http/authorization.h"
#include "net/http/body_decoding.h"
#include "net/socket/cls_tls.h"
#include "runtime/progress_event.h"
#include "runtime/progress_monitor.h"

namespace quorvan {
namespace {

constexpr int maxPasses = 20;
constexpr int maxQuickRedirects = 16;
constexpr int maxOtherRedirects = 9;

class RequestDriver : private HttpSession {
public:
  RequestDriver(HttpCall& call, const HttpSession& session)
      : HttpSession{session},
        m_call{call},
        m_hop{.url = call.url, .verb = call.verb},
        m_usedTls{call.url.tls} {}

  bool run();

private:
  enum class Next { Done, Again, Fail };

  HttpResponseHeader& response() { return m_call.result.response; }
  bool isQuick() const { return !m_call.request && m_call.downloadPath.empty(); }

  bool fetch();
  bool exchange();
  Next judgeResponse();
  bool learnProxyMethod();
  bool answerChallenge();
  Next followRedirect();
  bool mayRedirect(std::string_view from, std::string_view to);
  void moveTo(UrlObject url);

  HttpCall& m_call;
  HttpHop m_hop;
  std::string m_target;
  bool m_usedTls;
  bool m_hasAnsweredProxy = false;
  std::optional<ChallengeResponder> m_responder{std::in_place};
  int m_redirectCount = 0;
};

bool RequestDriver::run() {
  for (int pass = 0; pass < maxPasses; ++pass) {
    if (!fetch()) return false;

    const Next next = judgeResponse();
    if (next == Next::Fail) return false;
    if (next == Next::Again) continue;

    return checkUngzipResponse(m_call.body, response(), control.maxResponseSize, *sp.progressMonitor, log) ||
           log.fail("Failed to ungzip response body.");
  }
  return log.fail("Too many requests were needed for one response.");
}

// From the cache, or from the server.
bool RequestDriver::fetch() {
  response() = {};
  m_call.body.clear();
  m_call.result.fromCache = false;

  const std::string& url = m_hop.url.text;
  if (!m_call.request && std::ssize(url) > control.maxUrlLen)
    return log.fail("URL is longer than the maximum allowed length.", "maxUrlLen", control.maxUrlLen.get());

  const HttpCache& cache = control.cache;
  const bool usesCache = isQuick() && !m_call.resumePoint && equalsIgnoreCase(m_hop.verb, "GET");
  auto cached = usesCache ? cache.checkHttpCache(url, log) : std::nullopt;
  m_hop.conditionalField = cached ? cached->conditionalField() : "";

  if (cached && !cached->isStale) {
    sp.progressInfo("HttpCacheHit", "Returning page from cache.");
    m_call.result.requestHeader = cached->header.fields.toText();
  } else if (!exchange()) {
    return false;
  } else if (cached && response().statusCode == HttpStatus::NotModified) {
    cache.renew(url, cached->header.fields, log);
  } else {
    if (usesCache && !control.cookies.willSave(response().fields))
      cache.updateCache(url, response(), m_call.body, log);
    return true;
  }

  response() = std::move(cached->header);
  m_call.body = std::move(cached->body);
  m_call.result.fromCache = true;
  return true;
}

bool RequestDriver::exchange() {
  // This finds the system's proxy, on which the form of the request depends.
  settings.tcpSettings().httpProxy.getEffectiveHttpProxy(m_hop.url.tls, log);

  const auto request = renderRequest(m_call, m_hop, control, settings.tcpSettings(), sp.progressMonitor, log);
  if (!request) return log.fail("Failed to build request header.");

  m_target = request->target;
  m_call.result.requestHeader = request->head;
  return exchangeOnce(m_call, m_hop, *request, *this);
}

RequestDriver::Next RequestDriver::judgeResponse() {
  const int status = response().statusCode;
  const bool lackedBody = std::exchange(m_hop.isAuthOnly, false) && m_call.request;
  if (lackedBody && response().isSuccess()) {
    m_hop.authorization.clear();
    return Next::Again;
  }
  if (status == HttpStatus::ProxyAuthRequired && learnProxyMethod()) return Next::Again;
  if (status == HttpStatus::Unauthorized && answerChallenge()) return Next::Again;
  return response().isRedirect() ? followRedirect() : Next::Done;
}

bool RequestDriver::learnProxyMethod() {
  _clsHttpProxyClient& proxy = settings.tcpSettings().httpProxy;
  const std::string method = response().getProxyAuthMethod();
  if (!proxy.hasHttpProxy() || method.empty() || std::exchange(m_hasAnsweredProxy, true))
    return log.fail("Proxy authentication failed or not satisfied.");

  log.logData("proxyAuthMethodRequired", method);
  log.logInfo("Retrying the HTTP request with the indicated proxy authentication method.");
  proxy.authMethod = method;
  return true;
}

bool RequestDriver::answerChallenge() {
  if (m_responder->computeAuthorization(m_hop, m_target, response().fields, control, sp.progressMonitor, log))
    return true;

  if (!control.authToken.isEmpty()) {
    log.logInfo(
        "Hint: If using an access token and it previously succeeded, it may be that the token expired and "
        "needs to be refreshed.");
  }
  return false;
}

RequestDriver::Next RequestDriver::followRedirect() {
  const std::string currentUrl = getUrlOrigin(m_hop.url) + m_hop.url.getPathWithQuery();
  const auto newUrl = response().getRedirectUrl(currentUrl, log);
  if (newUrl) m_call.result.finalRedirectUrl = *newUrl;
  if (!control.followRedirects || equalsIgnoreCase(m_hop.verb, "HEAD")) return Next::Done;
  // Only http and https are spoken here; a Location of another scheme is no page of this server.
  const std::string_view scheme = newUrl ? urlScheme(*newUrl) : "http";
  if (!equalsIgnoreCase(scheme, "http") && !equalsIgnoreCase(scheme, "https")) {
    (void)log.fail("The redirect names a URL whose scheme is not http or https; it is not followed.",
                   "scheme", scheme);
    return Next::Fail;
  }

  UrlObject url;
  if (!newUrl || !url.urlObject_loadUrl(*newUrl, log)) {
    if (newUrl)
      log.logError(isQuick() ? "Redirect URL is invalid." : "Invalid redirect URL.");
    else
      log.logError(isQuick() ? "Failed to get redirect URL." : "Failed to get redirect location.");
    return Next::Fail;
  }

  m_call.result.wasRedirected = true;
  if (!mayRedirect(currentUrl, *newUrl)) return Next::Fail;

  // Read as every verb is; the request line's writer refuses one that is not a token.
  const std::string_view redirectVerb = requestVerb(control.redirectVerb.view());
  const bool takesRedirectVerb =
      m_call.request && response().statusCode == HttpStatus::Found && !redirectVerb.empty();
  if (takesRedirectVerb || response().statusCode == HttpStatus::SeeOther) {
    m_hop.verb = takesRedirectVerb ? redirectVerb : "GET";
    m_hop.dropsBody = m_hop.dropsBody || isGetOrHead(m_hop.verb);
  }
  moveTo(std::move(url));
  return Next::Again;
}

bool RequestDriver::mayRedirect(std::string_view from, std::string_view to) {
  log.logDataLong("redirectCount", ++m_redirectCount);
  if (isQuick() && m_redirectCount > maxQuickRedirects)
    return log.fail("Redirect count is greater than 16, no longer following redirects.");
  if (!isQuick() && m_redirectCount > maxOtherRedirects)
    return log.fail("Too many redirects, no longer following redirects.");
  if (control.redirectCheck && !control.redirectCheck(to, log)) return false;

  sp.progressInfo("HttpRedirect", response().fields.get("Location"));
  ProgressEvent* events = sp.progressMonitor->getProgressEvent();
  return !events || !events->HttpRedirect(from, to) || log.fail("Redirect aborted by application callback.");
}

void RequestDriver::moveTo(UrlObject url) {
  if (url.host != m_hop.url.host) {
    log.logInfo(isQuick() ? "Redirecting to a different host..." : "Redirecting to a different host..");
    if (control.defaultFields.has("Authorization")) log.logInfo("Removing Authorization header..");
    if (!control.authToken.isEmpty()) log.logInfo("Clearing Auth Bearer Token..");
    control.defaultFields.remove("Authorization");
    control.authToken.secureClear();
  }

  m_hop.isForeign = url.host != m_call.url.host || (m_usedTls && !url.tls);
  m_hop.isRedirected = true;
  m_hop.authorization.clear();
  m_responder.emplace();
  m_usedTls = m_usedTls || url.tls;
  m_hop.url = std::move(url);
}

}  // namespace

bool driveRequest(HttpCall& call, const HttpSession& session) {
  return RequestDriver{call, session}.run();
}

}  // namespace quorvan
