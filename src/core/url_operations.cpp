#include "core/url_operations.h"

#include <algorithm>
#include <span>

#include "core/ascii.h"
#include "core/split.h"
#include "core/string_ops.h"

namespace quorvan {
namespace {

constexpr std::string_view genericTopLabels[] = {"com",  "org",  "edu",  "net",  "mil",   "biz",
                                                 "info", "coop", "name", "aero", "museum"};

// These give each of their users a name of the third level.
constexpr std::string_view hostingLabels[] = {"blogspot", "typepad",   "blogs",     "weblogs",    "tripod",
                                              "f2s",      "geocities", "wordpress", "lockergnome"};

constexpr std::string_view registryLabels[] = {"co", "com", "edu", "org", "net"};

constexpr std::string_view chineseProvinces[] = {
    "ah", "bj", "cq", "fj", "gd", "gs", "gz", "gx", "ha", "hb", "he", "hi", "hl", "hn", "jl", "js",
    "jx", "ln", "nm", "nx", "qh", "sc", "sd", "sh", "sn", "sx", "tj", "xj", "xz", "yn", "zj"};

bool isOneOf(std::string_view label, std::span<const std::string_view> labels) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

bool hasHttpScheme(std::string_view url) {
  return beginsWithIgnoreCase(url, "http:") || beginsWithIgnoreCase(url, "https:");
}

bool isRegisteredAtThirdLevel(std::string_view top, std::string_view second, size_t labelCount) {
  if (isOneOf(top, genericTopLabels))
    return labelCount == 3 && (top == "com" || top == "net") && isOneOf(second, hostingLabels);
  if (top == "us") return false;

  return isOneOf(second, registryLabels) || (second == "gov" && top.size() == 2) ||
         (top == "cn" && isOneOf(second, chineseProvinces));
}

}  // namespace

std::string bracketedHost(const UrlObject& url) {
  return url.ipv6 ? '[' + url.host + ']' : url.host;
}

std::string getUrlOrigin(const UrlObject& url) {
  // A URL of another protocol keeps its scheme: it is no page of a web server.
  const bool isWeb = url.scheme.empty() || url.scheme == "http" || url.scheme == "https";
  const std::string scheme = isWeb ? (url.tls ? "https" : "http") : url.scheme;
  std::string origin = scheme + "://" + bracketedHost(url);
  if (!url.unreadPort.empty()) return origin + ':' + url.unreadPort;
  // Kept as written, so that a URL made from it is refused as this one is.
  if (url.portOutOfRange.starts_with(']')) return origin + url.portOutOfRange.substr(1);
  if (!url.portOutOfRange.empty()) return origin + ':' + url.portOutOfRange;
  // Only the scheme's own port goes unwritten: a scheme without a known one keeps the port that the URL
  // names.
  const std::optional<int> usualPort = defaultPortOf(scheme);
  if (usualPort ? url.port != *usualPort : url.portWritten) origin += ':' + std::to_string(url.port);
  return origin;
}

std::string hostFieldValue(const UrlObject& url) {
  // Only the scheme's own port goes unwritten: 443 is written for http, 80 for https.
  const int usualPort = url.tls ? UrlObject::httpsPort : UrlObject::httpPort;
  return bracketedHost(url) + (url.port == usualPort ? "" : ':' + std::to_string(url.port));
}

bool hasUrlScheme(std::string_view reference) {
  return !urlScheme(reference).empty();
}

bool readsAsItsOwnUrl(std::string_view base, std::string_view reference) {
  reference = trimmed(reference);
  const std::string_view scheme = urlScheme(reference);
  if (base.empty() || scheme.empty()) return base.empty();
  // A reference that names the page's scheme but no authority, as in "http:x.html", is a relative one, as
  // browsers read it (RFC 3986, section 5.2.2, the lenient reading); any other that names its scheme is the
  // URL itself, whatever the scheme.
  return !equalsIgnoreCase(scheme, urlScheme(base)) || hasSchemeAndAuthority(reference);
}

bool namesItsOwnUrl(std::string_view base, std::string_view reference) {
  // One that begins with a login and a host without "//" is no path of the base (see
  // `namesLoginWithoutAuthority`): joined, its password would be requested and logged as a path.
  return namesLoginWithoutAuthority(reference) || readsAsItsOwnUrl(base, reference);
}

bool namesLoginWithoutAuthority(std::string_view reference, bool localPage) {
  std::string_view rest = trimmed(reference);
  const std::string_view scheme = urlScheme(rest);
  if (!scheme.empty()) {
    if (!equalsIgnoreCase(scheme, "http") && !equalsIgnoreCase(scheme, "https")) return false;
    rest.remove_prefix(scheme.size() + 1);
  }
  if (rest.starts_with('/')) return false;
  const size_t colon = rest.find(':');
  const size_t segmentEnd = rest.find_first_of(localPage ? std::string_view{"/\\?#"} : "/?#");
  return colon < std::min(segmentEnd, rest.size()) && rest.find('@', colon) != rest.npos;
}

std::string resolveUrl(std::string_view base, std::string_view reference) {
  if (namesItsOwnUrl(base, reference)) return std::string{trimmed(reference)};
  return joinedUrl(base, reference);
}

std::string joinedUrl(std::string_view base, std::string_view reference) {
  reference = trimmed(reference);
  const std::string_view baseScheme = urlScheme(base);
  if (readsAsItsOwnUrl(base, reference)) return std::string{reference};
  // What follows the page's own scheme is a path, whatever it looks like.
  if (hasUrlScheme(reference)) reference = reference.substr(urlScheme(reference).size() + 1);
  if (reference.empty()) return std::string{base};
  // A network-path reference ("//host/x") takes the scheme of the page.
  if (reference.starts_with("//"))
    return std::string{baseScheme.empty() ? std::string_view{"http"} : baseScheme} + ':' +
           std::string{reference};

  const UrlObject page = crackUrl(base);
  const std::string_view givenPath = reference.substr(0, reference.find_first_of("?#"));
  std::string path = page.path;
  if (givenPath.starts_with('/')) {
    path = givenPath;
  } else if (!givenPath.empty()) {
    path.resize(path.rfind('/') + 1);
    path += givenPath;
  }
  // RFC 3986, section 5.2.2: a reference without a path or a query, as "#f", keeps the query of the page.
  const std::string_view rest = reference.substr(givenPath.size());
  std::string resolved = getUrlOrigin(page) + removeDotSegments(path);
  if (givenPath.empty() && !rest.starts_with('?') && !page.query.empty()) resolved += '?' + page.query;
  return resolved.append(rest);
}

std::string withoutTabsAndNewlines(std::string_view link) {
  std::string out;
  out.reserve(link.size());
  for (const char c : link)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

std::string normalizeUrl(std::string_view url) {
  UrlObject parts = crackUrl(url);
  parts.path = removeDotSegments(parts.path);
  return getUrlOrigin(parts) + parts.getPathWithQuery();
}

std::string removeDotSegments(std::string_view path) {
  TextPieces kept;
  bool endsInDots = false;
  for (const std::string_view segment : split(path.substr(path.starts_with('/') ? 1 : 0), '/')) {
    endsInDots = segment == "." || segment == "..";
    if (segment == ".." && !kept.empty()) kept.pop_back();
    if (!endsInDots) kept.push_back(segment);
  }
  if (endsInDots) kept.emplace_back();
  return '/' + join(kept, "/");
}

std::optional<std::string> getBaseStringUri(std::string_view url) {
  if (!hasHttpScheme(url)) return std::nullopt;

  const UrlObject parts = crackUrl(url);
  return getUrlOrigin(parts) + parts.path;
}

std::string getBaseDomain(std::string_view host) {
  host = trimmed(host);
  host = trimmed(host.substr(0, host.find_first_of("%&?= ")));
  const TextPieces labels = split(host, '.');
  if (labels.size() <= 2) return std::string{host};

  const std::string_view top = labels.back();
  const std::string_view second = labels[labels.size() - 2];
  if (top == "us" && (second.size() == 2 || second == "dni" || second == "fed"))
    return std::string{host.substr(host.starts_with("www.") ? 4 : 0)};

  return join(std::span{labels}.last(isRegisteredAtThirdLevel(top, second, labels.size()) ? 3 : 2), ".");
}

}  // namespace quorvan
