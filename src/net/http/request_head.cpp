#include "net/http/request_head.h"

#include "core/log_base.h"
#include "core/percent_encoding.h"
#include "core/string_ops.h"
#include "core/url_object.h"
#include "core/url_operations.h"
#include "net/http/authorization.h"
#include "net/http/body_text.h"
#include "net/http/http_control.h"
#include "net/socket/tcp_stream.h"
#include "runtime/progress_monitor.h"

namespace quorvan {
namespace {

std::string encodeTarget(std::string_view path, std::string_view extraQuery) {
  const auto halves = separateAt(path, "?");
  std::string target = halves ? uriEncodePath(halves->before) + '?' + escapeRequestTarget(halves->after)
                              : percentEncodePath(path);
  if (!extraQuery.empty()) target += (halves ? '&' : '?') + escapeRequestTarget(extraQuery);
  return target;
}

// The caller's fields, less those that must not go where this hop leads.
HttpFields fieldsForHop(const HttpCall& call, const HttpHop& hop, const HttpControl& control) {
  HttpFields fields = call.request ? call.request->fields : control.defaultFields;
  if (hop.isForeign) fields.removeCredentials();
  if (!hop.authorization.empty()) fields.remove("Authorization");
  if (hop.dropsBody) {
    for (const char* name : {"Content-Encoding", "Content-MD5", "Expect"}) fields.remove(name);
  }
  return fields;
}

bool breaksLine(std::string_view text) {
  return containsAnyOf(text, lineEndChars);
}

// What the caller gave is sent as given or not at all: a CR, LF or NUL would end its line, or cut a secret
// short. Values are not logged, since some of them are secrets.
bool checkCallersValues(const HttpCall& call, const HttpHop& hop, const HttpFields& fields,
                        const HttpControl& control, const _clsHttpProxyClient* proxy, LogBase& log) {
  if (breaksLine(hop.verb)) return log.fail("The HTTP verb holds CR, LF or NUL; nothing was sent.");
  if (!isValidVerb(hop.verb))
    return log.fail("The HTTP verb is not a token; nothing was sent.", "verb", hop.verb);
  for (const StringPair& field : fields) {
    if (breaksLine(field.key))
      return log.fail("The name of a header field holds CR, LF or NUL; nothing was sent.");
    if (breaksLine(field.value))
      return log.fail("The header field holds CR, LF or NUL; nothing was sent.", "field", field.key);
  }
  if (call.request && (breaksLine(call.request->hostOverride) || breaksLine(call.request->httpVersion)))
    return log.fail("The request's Host or HTTP version holds CR, LF or NUL; nothing was sent.");
  if (call.request && call.request->urlRefusal)
    return log.fail(call.request->urlRefusal, "member", "SetFromUrl");
  // A parameter is percent-encoded, or a part's escaped name and its body, so that only a NUL in it is
  // refused; the path is checked where the request line is written.
  if (call.request) {
    for (const HttpRequestItem& item : call.request->data.items) {
      if (item.isParameter() && (containsChar(item.name, '\0') || containsChar(item.data.text(), '\0')))
        return log.fail("A parameter holds a NUL; nothing was sent.", "index",
                        std::to_string(&item - call.request->data.items.data()));
    }
  }
  if (const char* const setting = loginSettingWithLineBreak(hop, control, log))
    return log.fail("A login setting holds CR, LF or NUL; nothing was sent.", "setting", setting);
  if (proxy && (breaksLine(proxy->username.getUtf8()) || breaksLine(proxy->password.getUtf8()) ||
                breaksLine(proxy->domain.getUtf8())))
    return log.fail("The proxy's login name, password or domain holds CR, LF or NUL; nothing was sent.");
  const bool sendsBasic = proxy && equalsIgnoreCase(proxy->authMethod, "basic");
  if (sendsBasic && (!holdsAnsi(proxy->username.getUtf8()) || !holdsAnsi(proxy->password.getUtf8())))
    return log.fail(
        "The proxy's login name or password has characters that windows-1252, the charset of its Basic "
        "credentials, lacks; nothing was sent.");
  return true;
}

bool keepsCallersHost(const HttpCall& call, const HttpHop& hop) {
  return !hop.isForeign && hop.url.port == call.url.port;
}

void appendQuickFields(std::string& head, HttpFields& fields, std::string_view cookieLine,
                       const HttpCall& call, const HttpHop& hop, const HttpControl& control) {
  if (control.addHostHeader || !keepsCallersHost(call, hop)) {
    fields.remove("Host");
    appendField(head, "Host", hostFieldValue(hop.url));
  }

  // The offsets of a resumed transfer count bytes that are not compressed.
  if (call.resumePoint || !fields.has("Accept-Encoding"))
    fields.set("Accept-Encoding", control.allowGzip && !call.resumePoint ? "gzip" : "", true);

  fields.appendEachOf(head, {"User-Agent", "Accept", "Accept-Language", "Accept-Encoding", "Referer"});
  head += cookieLine;
  fields.appendEachOf(head, {"Connection", "Upgrade-Insecure-Requests", "DNT"});
  fields.appendAllBut(head,
                      {"User-Agent", "Accept", "Accept-Language", "Accept-Encoding", "Referer", "Connection",
                       "Upgrade-Insecure-Requests", "DNT", "Content-Length", "Transfer-Encoding", "Expect"});
  if (hop.verb == "PUT" || hop.verb == "POST") appendField(head, "Content-Length", "0");

  head += hop.conditionalField;
  if (call.resumePoint > 0u) appendField(head, "Range", "bytes=" + std::to_string(*call.resumePoint) + '-');
}

void appendFullFields(std::string& head, HttpFields& fields, std::string_view cookieLine,
                      const _qvHttpRequest::Content& content, const HttpCall& call, const HttpHop& hop) {
  const std::string& hostOverride = call.request->hostOverride;
  appendField(head, "Host",
              !hostOverride.empty() && keepsCallersHost(call, hop) ? hostOverride : hostFieldValue(hop.url));
  fields.remove("Host");

  std::string generated;
  if (!content.contentType.empty()) appendField(generated, "Content-Type", content.contentType);
  if (!isGetOrHead(hop.verb)) appendField(generated, "Content-Length", std::to_string(content.body.size()));
  appendRequestFields(head, fields, generated.append(cookieLine));
}

void addProxyBasicAuthHeader(std::string& head, const _clsHttpProxyClient& proxy, ProgressMonitor* monitor,
                             LogBase& log) {
  if (proxy.username.isEmpty() || proxy.password.isEmpty() || !equalsIgnoreCase(proxy.authMethod, "basic"))
    return;

  log.logInfo("Adding Basic Proxy Authentication Header");
  log.logData("proxyLogin", withLoginPasswordMasked(proxy.username));
  if (monitor) monitor->progressInfo("HttpAuth", "Adding Proxy Authentication Header");
  appendField(head, "Proxy-Authorization",
              basicCredentials(proxy.username.getAnsi(), proxy.password.getAnsi()));
}

}  // namespace

bool targetIsWhole(std::string_view written, LogBase& log) {
  if (!containsAnyOf(written, lineEndChars)) return true;
  return log.fail("The request's path or query holds CR, LF or NUL; nothing was sent.");
}

std::string escapeRequestTarget(std::string_view target) {
  constexpr ByteSet printable = ByteSet::alnumAnd("!\"$%&'()*+,-./:;<=>?@[\\]^_`{|}~");
  return percentEncode(target, printable);
}

std::optional<RenderedRequest> renderRequest(const HttpCall& call, const HttpHop& hop,
                                             const HttpControl& control, const TcpSettings& route,
                                             ProgressMonitor* monitor, LogBase& log) {
  auto content = call.request && !hop.dropsBody ? call.request->prepareContent(hop.verb, monitor, log)
                                                : _qvHttpRequest::Content{};
  if (!content) return std::nullopt;

  if (hop.isAuthOnly) content->body = {};

  if (!targetIsWhole(hop.url.path, log) || !targetIsWhole(hop.url.query, log)) return std::nullopt;
  RenderedRequest request;
  request.target = encodeTarget(hop.url.path, hop.url.query);
  if (!hop.isRedirected && !content->query.empty())
    request.target += (containsChar(request.target, '?') ? '&' : '?') + escapeRequestTarget(content->query);

  const bool goesToProxy = leadsToHttpProxy(hop.url.tls, route);
  HttpFields fields = fieldsForHop(call, hop, control);
  if (!checkCallersValues(call, hop, fields, control, goesToProxy ? &route.httpProxy : nullptr, log))
    return std::nullopt;
  if (breaksLine(content->contentType))
    return log.fail("The content type holds CR, LF or NUL; nothing was sent.");
  const std::string origin = (hop.url.tls ? "https://" : "http://") + hostFieldValue(hop.url);
  std::string& head = request.head;
  head = withoutLineBreaks(hop.verb + ' ' + (goesToProxy ? origin : "") + request.target + " HTTP/" +
                           (call.request ? call.request->httpVersion : "1.1"));
  head += "\r\n";

  std::string cookieLine;
  if (const std::string cookies = control.cookies.addCookies(hop.url, monitor, log); !cookies.empty())
    appendField(cookieLine, "Cookie", cookies);

  if (call.request) {
    appendFullFields(head, fields, cookieLine, *content, call, hop);
  } else {
    appendQuickFields(head, fields, cookieLine, call, hop, control);
  }

  if (!fields.has("Authorization")) {
    const std::string form =
        content->isForm ? call.request->data.getUrlEncodedParams(call.request->charset) : "";
    const auto authorization = chooseAuthorization(hop, request.target, form, control, monitor, log);
    if (!authorization) return std::nullopt;
    if (!authorization->empty()) appendField(head, "Authorization", *authorization);
  }
  if (goesToProxy) addProxyBasicAuthHeader(head, route.httpProxy, monitor, log);

  head += "\r\n";
  request.body = std::move(content->body);
  return request;
}

}  // namespace quorvan
