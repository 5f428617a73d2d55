/*
 * Turns the head of an HTTP response into a status, fields and body framing, and derives from them
 * the proxy scheme, the start of a range and the next URL of a redirect. parseResponseHeader
 * refuses a head that leaves the end of the body in doubt, while fromCachedHeader rebuilds a 200
 * from stored fields and refuses nothing. A redirect runs through getRedirectUrl, which vets the
 * Location, then newLocation, which makes it absolute, then withoutDotSegments.
 */
#include "net/http/http_result.h"

#include <algorithm>

#include "core/log_base.h"
#include "core/numbers.h"
#include "core/string_ops.h"
#include "core/url_operations.h"
#include "net/http/url_normal_form.h"

namespace quorvan {
namespace {

// Takes the digits that the text starts with and drops the rest: "200 OK" gives 200.
template <class Integer>
std::optional<Integer> leadingNumber(std::string_view text) {
  return parseNumber<Integer>(leadingRun(text, isDigit));
}

// RFC 3986 section 5.2.2: whatever form a reference has, its path is taken without dot segments, so that
// what is requested, and judged before it is, is the page that the server will serve.
std::string withoutDotSegments(const std::string& url) {
  const size_t authority = url.find("//");
  const size_t path = authority == std::string::npos ? authority : url.find_first_of("/?#", authority + 2);
  // Without an authority, or with a '?' or '#' straight after it, there is no path to clean.
  if (path == std::string::npos || url[path] != '/') return url;

  const size_t pathEnd = std::min(url.find_first_of("?#", path), url.size());
  return url.substr(0, path) + removeDotSegments(std::string_view{url}.substr(path, pathEnd - path)) +
         url.substr(pathEnd);
}

// Unreserved characters are decoded first (RFC 3986, section 6.2.2), so that "%2e%2e" is a dot segment too.
std::string newLocation(std::string_view currentUrl, std::string_view given) {
  const std::string location = withUnreservedDecoded(given);
  const UrlObject current = crackUrl(currentUrl);
  if (location.starts_with("//")) return withoutDotSegments((current.tls ? "https:" : "http:") + location);
  if (location.starts_with('/')) return withoutDotSegments(getUrlOrigin(current) + location);
  return withoutDotSegments(resolveUrl(currentUrl, location));
}

}  // namespace

std::optional<HttpResponseHeader> HttpResponseHeader::parseResponseHeader(std::string_view text) {
  const std::string_view line = firstLine(text);
  const auto afterVersion = separateAt(line, " ");
  if (!line.starts_with("HTTP") || !afterVersion) return std::nullopt;

  const std::string_view status = trimmed(afterVersion->after);
  HttpResponseHeader header;
  header.statusLine = line;
  header.statusCode = leadingNumber<int>(status).value_or(0);
  // A status with no leading number became 0 above, so it is refused here along with codes below
  // 100.
  if (header.statusCode < HttpStatus::Continue) return std::nullopt;

  header.statusText = trimmed(status.substr(leadingToken(status).size()));
  header.fields = HttpFields::parse(text.substr(line.size()));
  for (const std::string_view value : header.fields.findAll("Transfer-Encoding")) {
    for (const std::string_view coding : splitAndTrim(value, ',')) {
      std::string name = toLowerAscii(trimmed(getBefore(coding, ";")));
      // The order matters, since isChunked looks at the last coding: "gzip, Chunked;x=1" gives
      // gzip, then chunked.
      if (!name.empty() && name != "identity") header.transferCodings.push_back(std::move(name));
    }
  }
  // RFC 9112 section 6.3: transfer codings override a Content-Length, which then is not read.
  if (header.hasTransferCoding()) return header;

  // RFC 9110 section 8.6: repeats of one value, in fields or in a list, are that value. Two values, or one
  // that is not a decimal number, leave the end of the body unknown (RFC 9112 section 6.3), which fails the
  // response.
  for (const StringPair& field : header.fields) {
    if (!equalsIgnoreCase(field.key, "Content-Length")) continue;
    bool hasValue = false;
    for (const std::string_view value : splitAndTrim(field.value, ',')) {
      if (value.empty()) continue;
      // A value such as "12abc" is refused here, whereas fromCachedHeader reads 12 from it.
      const auto length = consistsOf(value, isDigit) ? parseNumber<uint64_t>(value) : std::nullopt;
      // The length found so far carries over between fields: "5, 5" followed by a second field "5"
      // gives 5, while "5, 6" fails.
      if (!length || (header.contentLength && *header.contentLength != *length)) return std::nullopt;
      header.contentLength = *length;
      hasValue = true;
    }
    // Empty list items are skipped, but a field with nothing else in it fails, even beside one
    // that has a length.
    if (!hasValue) return std::nullopt;
  }
  return header;
}

// The transfer codings stay empty, so isChunked is false here whatever the stored fields say.
HttpResponseHeader HttpResponseHeader::fromCachedHeader(std::string_view text) {
  HttpResponseHeader header;
  header.statusCode = HttpStatus::Ok;
  header.statusText = "200 OK";
  header.fields = HttpFields::parse(text);
  header.contentLength = leadingNumber<uint64_t>(header.fields.get("Content-Length"));
  return header;
}

bool HttpResponseHeader::isInterim() const {
  // A 101 is final although it is below 200: after it the connection speaks the other protocol.
  return statusCode < HttpStatus::Ok && statusCode != HttpStatus::SwitchingProtocols;
}

bool HttpResponseHeader::isRedirect() const {
  using namespace HttpStatus;
  // Not the whole 3xx range: a 304, for one, points to a stored copy and not to another URL.
  return statusCode == MovedPermanently || statusCode == Found || statusCode == SeeOther ||
         statusCode == TemporaryRedirect || statusCode == PermanentRedirect;
}

std::string HttpResponseHeader::getProxyAuthMethod() const {
  std::vector<std::string> offered;
  for (const std::string_view challenge : fields.findAll("Proxy-Authenticate"))
    offered.push_back(toLowerAscii(leadingToken(challenge)));
  if (offered.empty()) return {};

  // The first challenge decides, unless it is Negotiate or Kerberos, which give way to NTLM and
  // then to Basic. Negotiate, Basic, NTLM gives "ntlm"; Negotiate alone stays "negotiate"; Basic,
  // NTLM gives "basic".
  if (offered.front() == "negotiate" || offered.front() == "kerberos") {
    for (const char* preferred : {"ntlm", "basic"}) {
      if (std::find(offered.begin(), offered.end(), preferred) != offered.end()) return preferred;
    }
  }
  return offered.front();
}

std::optional<uint64_t> HttpResponseHeader::getRangeStart() const {
  // From "bytes 500-999/1234" this cuts " 500", which is trimmed and read as 500.
  const auto start = getBetween(fields.get("Content-Range"), "bytes", "-", Case::Ignore);
  return start ? parseNumber<uint64_t>(trimmed(*start, " =")) : std::nullopt;
}

std::optional<std::string> HttpResponseHeader::getRedirectUrl(std::string_view currentUrl,
                                                              LogBase& log) const {
  const LogContextExitor context{log, "getRedirectUrl"};
  if (!fields.has("Location")) return log.fail("No Location response header field for redirect.");

  std::string location{fields.get("Location")};
  if (location.empty()) return log.fail("Location response header is empty.");

  log.logData("Location", maskedUrl(location));
  if (namesLoginWithoutAuthority(location))
    return log.fail(
        "The redirect's Location begins with a login and a host without \"//\"; it is not followed.");
  replaceAllOccurrences(location, " ", "%20");
  // Tested before the URL is resolved, so that only the Location's own text counts and not a part
  // taken over from the current URL.
  if (containsSubstringNoCase(location, "PageNotFound"))
    return log.fail("Redirect is a page-not-found error.");

  std::string url = newLocation(currentUrl, location);
  log.logData("newUrlFinal", maskedUrl(url));
  return url;
}

}  // namespace quorvan
