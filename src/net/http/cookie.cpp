#include "net/http/cookie.h"

#include <algorithm>
#include <climits>

#include "core/log_base.h"
#include "core/numbers.h"
#include "core/string_ops.h"
#include "core/url_object.h"
#include "files/time/date_parser.h"

namespace quorvan {
namespace {

// Longer ages than an int holds are cut to that.
std::optional<int> parseMaxAge(std::string_view text) {
  const bool isNegative = text.starts_with('-');
  const std::string_view digits = text.substr(isNegative ? 1 : 0);
  if (digits.empty() || !consistsOf(digits, isDigit)) return std::nullopt;
  return isNegative ? 0 : parseNumber<int>(digits).value_or(INT_MAX);
}

void applyAttribute(_qvCookie& cookie, std::string_view attribute) {
  const NameValueView pair = splitNameValue(attribute, false);
  const std::string name = toLowerAscii(pair.name);
  std::string value{pair.value};
  removeAnyOf(value, "\"");

  if (name == "domain") cookie.domain = normalizeCookieDomain(value);
  if (name == "path") cookie.path = value;
  if (name == "expires") cookie.expire = value;
  if (name == "priority") cookie.priority = value;
  if (name == "max-age") cookie.maxAge = parseMaxAge(value);
  if (name == "version" && (value == "0" || value == "1")) cookie.version = parseDecimalInt(value);
  if (name == "secure") cookie.secure = true;
  if (name == "discard") cookie.discard = true;
}

}  // namespace

_qvCookie _qvCookie::parse(std::string_view fieldValue, int version) {
  _qvCookie cookie;
  cookie.version = version;

  const TextPieces parts = splitAndTrim(fieldValue, ';', quotesAndEscapes);
  if (parts.empty()) return cookie;

  const NameValueView pair = splitNameValue(parts.front(), false);
  cookie.name = pair.name;
  cookie.value.setFromUtf8(pair.value);
  for (size_t i = 1; i < parts.size(); ++i) applyAttribute(cookie, parts[i]);
  return cookie;
}

void _qvCookie::applyMaxAge() {
  if (!maxAge) return;

  const int64_t end = *maxAge > 0 ? QuorvanFileTime::getCurrentGmt().unixTime + *maxAge : 0;
  expire = _qvDateParser::generateDateRFC822(QuorvanSysTime::fromUnixTime(end));
}

bool _qvCookie::isExpired() const {
  if (expire.empty()) return false;

  LogNull quiet;
  const auto end = _qvDateParser::parseRfc822Date(expire, quiet);
  return end && QuorvanSysTime::getCurrentGmt().isAfter(*end);
}

bool _qvCookie::coversHost(std::string_view host) const {
  const std::string wanted = normalizeCookieDomain(host);
  const std::string own = domain.substr(domain.starts_with('.') ? 1 : 0);

  return wanted == own || (!hostHasNoLetters(wanted) && wanted.ends_with('.' + own));
}

bool _qvCookie::matchesRequest(std::string_view host, std::string_view requestPath, bool tls) const {
  return (tls || !secure) && coversHost(host) && requestPath.starts_with(path);
}

std::string normalizeCookieDomain(std::string_view domain) {
  std::string name = toLowerAscii(trimmed(domain));
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (name.starts_with(scheme)) name.erase(0, scheme.size());
  }
  if (name.starts_with(".www.")) name.erase(0, 4);

  // Several colons make an IPv6 address.
  if (std::ranges::count(name, ':') == 1) chopAtFirstChar(name, ':');
  return name;
}

std::vector<_qvCookie> getCookies(const HttpFields& fields, std::string_view defaultDomain) {
  std::vector<_qvCookie> cookies;
  for (const StringPair& field : fields) {
    const bool isVersion1 = equalsIgnoreCase(field.key, "Set-Cookie2");
    if (!isVersion1 && !equalsIgnoreCase(field.key, "Set-Cookie")) continue;

    _qvCookie cookie = _qvCookie::parse(field.value, isVersion1 ? 1 : 0);
    if (cookie.domain.empty()) cookie.domain = normalizeCookieDomain(defaultDomain);
    if (!cookie.domain.empty()) cookies.push_back(std::move(cookie));
  }
  return cookies;
}

}  // namespace quorvan
