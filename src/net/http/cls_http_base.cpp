#include "net/http/cls_http_base.h"

#include "core/ascii.h"
#include "core/percent_encoding.h"
#include "core/string_ops.h"
#include "core/url_object.h"
#include "crypto/secure/cls_secure_string.h"
#include "net/http/body_decoding.h"
#include "net/http/request_driver.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

constexpr size_t maxKeptBodySize = 65'536;

void warnOfDomainInLogin(std::string_view login, LogBase& log) {
  const auto parts = separateAt(login, "\\");
  if (!parts) return;

  const LogContextExitor context{log, "PossibleLoginDomainError"};
  log.logInfo("Warning: Your Login seems to contain a domain part.");
  log.logData("loginValue", withLoginPasswordMasked(login));
  log.logInfo(
      "If an NTLM authentication failure occurs, try setting the LoginDomain and Login properties as "
      "follows:");
  log.logInfo("Set http.LoginDomain = \"" + std::string{parts->before} + '"');
  log.logInfo("Set http.Login = \"" + withLoginPasswordMasked(parts->after) + '"');
}

}  // namespace

XString _clsHttp::getDefaultHeader(std::string_view name) const {
  const CritSecExitor lock{*this};
  return m_control.defaultFields.get(name);
}

void _clsHttp::setDefaultHeader(std::string_view name, std::string_view value) {
  const CritSecExitor lock{*this};
  m_control.defaultFields.set(name, value);
}

// Both take the lock before changing anything, so that a set refused at its wait changes nothing.
void _clsHttp::put_MimicFireFox(bool mimic) {
  const CritSecExitor lock{*this};
  m_mimicFireFox = mimic;
  if (!mimic) return;

  m_mimicIe = false;
  setDefaultHeader("User-Agent",
                   "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:68.0) Gecko/20100101 Firefox/68.0");
}

void _clsHttp::put_MimicIE(bool mimic) {
  const CritSecExitor lock{*this};
  m_mimicIe = mimic;
  if (!mimic) return;

  m_mimicFireFox = false;
  setDefaultHeader("User-Agent",
                   "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                   "Chrome/64.0.3282.140 Safari/537.36 Edge/18.17763");
}

XString _clsHttp::get_Password() const {
  const CritSecExitor lock{*this};
  LogNull quiet;
  return m_control.password.getSecStringX(quiet).value_or(XString{});
}

void _clsHttp::put_Password(const XString& password) {
  const CritSecExitor lock{*this};
  LogNull quiet;
  if (password.isEmpty() || !m_control.password.setSecString(password, quiet))
    m_control.password.secureClear();
}

bool _clsHttp::SetSecurePassword(ClsSecureString& password) {
  MethodFrame call{*this, "SetSecurePassword"};
  const auto text = password.getSecStringX(call.log());
  if (text) put_Password(*text);
  return call.finish(text.has_value());
}

void _clsHttp::AddCacheRoot(const XString& directory) {
  MethodFrame call{*this, "AddCacheRoot"};
  call.log().logData("dir", directory);
  m_control.cache.store.addRoot(directory);
}

std::optional<XString> _clsHttp::GetCacheRoot(int index) {
  MethodFrame call{*this, "GetCacheRoot"};
  return call.finish(m_control.cache.store.getRoot(index, call.log()));
}

int _clsHttp::get_NumCacheRoots() const {
  return locked(m_control.cache.store).getNumRoots();
}

int _clsHttp::get_NumCacheLevels() const {
  return locked(m_control.cache.store).getLevel();
}

void _clsHttp::put_NumCacheLevels(int levels) {
  const CritSecExitor lock{*this};
  m_control.cache.store.setLevel(levels);
}

void _clsHttp::resetLastResult() {
  m_lastResult = {};
  m_lastResponseBody.clear();
}

std::string _clsHttp::replaceUrlVars(std::string_view url) const {
  std::string filled{url};
  for (const auto& [name, value] : m_urlVars)
    replaceAllOccurrences(filled, "{$" + name + '}', percentEncodeUnreserved(value));
  return filled;
}

std::optional<HttpCall> _clsHttp::beginCall(std::string_view verb, std::string_view url, LogBase& log) {
  resetLastResult();
  log.logData("url", maskedUrl(url));

  HttpCall call;
  call.verb = requestVerb(verb);
  if (!call.url.urlObject_loadUrl(replaceUrlVars(url), log)) {
    setConnectFailReason(ConnectFailure::MalformedUrl);
    return std::nullopt;
  }
  // A URL of another scheme is not fetched over HTTP. A text without a scheme starts with its host.
  const std::string& scheme = call.url.scheme;
  if (!scheme.empty() && scheme != "http" && scheme != "https") {
    setConnectFailReason(ConnectFailure::MalformedUrl);
    (void)log.fail("The URL's scheme is not http or https; nothing was sent.", "scheme", scheme);
    return std::nullopt;
  }

  const UrlLogin login = loginOf(call.url);
  call.url.login.clear();
  call.url.password.secureClear();
  // A login that decodes to a line break is refused before it replaces the caller's own.
  if (containsAnyOf(login.login, lineEndChars) || containsAnyOf(login.password.getUtf8(), lineEndChars)) {
    (void)log.fail("The URL's login name or password decodes to CR, LF or NUL; nothing was sent.");
    return std::nullopt;
  }
  if (!login.login.empty()) m_control.login = login.login;
  if (!login.password.isEmpty()) put_Password(login.password);
  return call;
}

bool _clsHttp::perform(HttpCall& call, ProgressMonitor* monitor, LogBase& log) {
  warnOfDomainInLogin(m_control.login, log);
  if (!m_control.sessionLogFilename.isEmpty())
    log.logData("sessionLogFilename", m_control.sessionLogFilename);
  if (log.isVerbose()) m_control.logHttpOptions(log);
  if (log.isVerbose() && call.request) call.request->logHttpRequest(log);

  ProgressMonitor ownMonitor;
  SocketParams sp{monitor ? monitor : &ownMonitor};
  setConnectFailReason(ConnectFailure::None);
  const bool completed = driveRequest(call, {m_control, *this, m_pool, sp, log});
  m_lastResult = call.result;
  return completed;
}

bool _clsHttp::checkStatus(const HttpCall& call, LogBase& log) {
  const HttpResponseHeader& response = call.result.response;
  return !response.isError() || log.fail("Returning failed status because of HTTP response code.",
                                         "responseStatus", response.statusCode);
}

bool _clsHttp::isWorthKeeping(size_t bodySize) const {
  return m_keepResponseBody || bodySize <= maxKeptBodySize;
}

std::optional<XString> _clsHttp::takeText(const HttpCall& call, LogBase& log) {
  std::optional<XString> text = convertResponseBodyToUtf8(call.body, call.result.response, log);
  if (text && isWorthKeeping(text->getSizeUtf8())) m_lastResponseBody = *text;
  return text;
}

Partial<XString> _clsHttp::httpRequestStr(std::string_view verb, std::string_view url,
                                          ProgressMonitor* monitor, LogBase& log) {
  const CritSecExitor lock{*this};
  auto call = beginCall(verb, url, log);
  if (!call) return {};
  if (equalsIgnoreCase(call->url.text, "about:blank")) {
    log.logInfo("Skipping about:blank");
    return {{}, true};
  }

  if (!perform(*call, monitor, log)) return {};
  std::optional<XString> text = takeText(*call, log);
  if (!text) return {};
  return {std::move(*text), checkStatus(*call, log)};
}

Partial<_clsHttp::BodyBytes> _clsHttp::httpRequestBytes(std::string_view verb, std::string_view url,
                                                        ProgressMonitor* monitor, LogBase& log) {
  const CritSecExitor lock{*this};
  auto call = beginCall(verb, url, log);
  if (!call) return {};
  if (equalsIgnoreCase(call->url.text, "about:blank")) {
    log.logInfo("Skipping about:blank");
    return {{}, true};
  }

  if (!perform(*call, monitor, log)) return {};
  const bool succeeded = checkStatus(*call, log);
  return {{std::move(call->body), std::string{call->result.response.getCharset()}}, succeeded};
}

}  // namespace quorvan
