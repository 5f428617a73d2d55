#include "core/url_object.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/numbers.h"
#include "core/string_ops.h"
#include "core/url_operations.h"
#include "core/utf8.h"

namespace quorvan {
namespace {

constexpr size_t npos = std::string_view::npos;

// A control character other than white space.
bool isControlButTab(char c) {
  return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F;
}

struct Scheme {
  std::string_view prefix;
  int port;
  bool hasAuthority = true;
};

constexpr Scheme schemes[] = {
    {"http://", UrlObject::httpPort}, {"https://", UrlObject::httpsPort}, {"file://", UrlObject::httpPort},
    {"ftp://", UrlObject::ftpPort},   {"ftps://", UrlObject::ftpsPort},   {"ws://", UrlObject::httpPort},
    {"wss://", UrlObject::httpsPort},
};

}  // namespace

bool hasSchemeAndAuthority(std::string_view url) {
  url = trimmed(url);
  const size_t colon = url.find(':');
  if (colon == npos || colon == 0 || !isAlpha(url[0])) return false;
  const bool schemeChars = std::ranges::all_of(
      url.substr(1, colon - 1), [](char c) { return isAlnum(c) || c == '+' || c == '-' || c == '.'; });
  return schemeChars && url.substr(colon + 1).starts_with("//");
}

namespace {

// Schemes whose text never holds an authority, even where it has the form of a login and a host, as in
// "mailto:a:b@c.test".
constexpr std::string_view schemesWithoutAuthority[] = {"mailto",     "news", "urn", "data",
                                                        "javascript", "tel",  "sip", "sips"};

bool isSchemeWithoutAuthority(std::string_view scheme) {
  return std::ranges::any_of(schemesWithoutAuthority,
                             [&](std::string_view name) { return equalsIgnoreCase(scheme, name); });
}

bool isHostChar(char c) {
  return isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '%';
}

// Whether an authority is a login, '@' and a host with an optional port, the host a name or a bracketed
// address.
bool isLoginAndHost(std::string_view authority) {
  const size_t at = authority.rfind('@');
  if (at == npos || at == 0) return false;
  std::string_view hostAndPort = authority.substr(at + 1);
  if (hostAndPort.starts_with('[')) {
    const size_t closing = hostAndPort.find(']');
    if (closing == npos || closing == 1) return false;
    hostAndPort = hostAndPort.substr(closing + 1);
  } else {
    const size_t hostEnd = std::min(hostAndPort.find(':'), hostAndPort.size());
    if (hostEnd == 0 || !consistsOf(hostAndPort.substr(0, hostEnd), isHostChar)) return false;
    hostAndPort = hostAndPort.substr(hostEnd);
  }
  return hostAndPort.empty() || (hostAndPort[0] == ':' && consistsOf(hostAndPort.substr(1), isDigit));
}

Scheme schemeOf(std::string_view url) {
  for (const Scheme& scheme : schemes) {
    if (beginsWithIgnoreCase(url, scheme.prefix)) return scheme;
  }
  // Another scheme before "//" names no port of its own, and what follows is still the authority.
  if (hasSchemeAndAuthority(url)) return {url.substr(0, url.find(':') + 3), UrlObject::httpPort};
  const std::string_view scheme = urlScheme(url);
  if (scheme.empty()) return {{}, UrlObject::httpPort};
  const std::string_view rest = url.substr(scheme.size() + 1);
  const std::string_view restAuthority = rest.substr(0, rest.find_first_of("/?#"));
  // The web's schemes written with a single ':' before a login and a host still name that authority; any
  // other is read as the login of a text without a scheme, as below.
  if ((equalsIgnoreCase(scheme, "http") || equalsIgnoreCase(scheme, "https")) &&
      isLoginAndHost(restAuthority))
    return {url.substr(0, scheme.size() + 1),
            scheme.size() == 5 ? UrlObject::httpsPort : UrlObject::httpPort};
  // So do the schemes of the other protocols that a URL here names, as in "wss:user:pw@host": read as a
  // login, its user would be the scheme's name, and the URL would be fetched over HTTP.
  if (const std::optional<int> port = defaultPortOf(scheme); port && isLoginAndHost(restAuthority))
    return {url.substr(0, scheme.size() + 1), *port};
  // Without "//" a scheme has no authority, as in "mailto:a@b.test"; but a text that begins as a login with
  // its password and a host, or as a name, ':' and a port, is that authority, written without a scheme.
  if (isSchemeWithoutAuthority(scheme)) return {url.substr(0, scheme.size() + 1), UrlObject::httpPort, false};
  if (isLoginAndHost(url.substr(0, url.find_first_of("/?#")))) return {{}, UrlObject::httpPort};
  if (!restAuthority.empty() && consistsOf(restAuthority, isDigit)) return {{}, UrlObject::httpPort};
  return {url.substr(0, scheme.size() + 1), UrlObject::httpPort, false};
}

std::string cleanHost(std::string_view written, bool ipv6) {
  std::string host = toLowerAscii(written);
  if (ipv6) removeAnyOf(host, "[]");

  // A host that holds an encoded line end is kept whole, so that it is refused, not cut to another host.
  const std::string_view name = trimmed(host);
  if (hostHoldsLineEnd(name)) return std::string{name};
  return std::string{trimmed(name.substr(0, name.find_first_of("%&= ")))};
}

// Reads the host and the port of an authority without its login. A drive letter ("c:") is read only where
// the URL names no scheme or the file scheme; after any other scheme a single letter is a host.
void readHostAndPort(std::string_view text, UrlObject& parts, bool mayBeDriveLetter) {
  // The host loses its white space, so that is not what hides a bracket.
  text = trimmedLeft(text);
  parts.ipv6 = text.starts_with('[');
  const size_t closingBracket = parts.ipv6 ? text.find(']') : npos;
  // An address whose bracket is never closed names no host.
  if (parts.ipv6 && closingBracket == npos) return;
  // After a bracketed address comes the end of the authority or ':' and the port; anything else there would
  // be read as part of the address or as a port written without its ':'.
  const std::string_view afterAddress =
      closingBracket == npos ? std::string_view{} : text.substr(closingBracket + 1);
  if (!afterAddress.empty() && afterAddress[0] != ':') {
    parts.host = cleanHost(text.substr(0, closingBracket + 1), true);
    // One that holds a line end is refused for it, as a port that holds one is.
    if (hostHoldsLineEnd(afterAddress)) {
      parts.unreadPort = afterAddress;
    } else {
      parts.portOutOfRange = text.substr(closingBracket);
    }
    return;
  }
  const size_t colon = text.find(':', closingBracket == npos ? 0 : closingBracket);
  const std::string_view portText = colon == npos ? std::string_view{} : text.substr(colon + 1);
  // The port is its ASCII digits and nothing else: no sign, blank, exponent or escape.
  const bool allDigits = consistsOf(portText, isDigit);
  const std::string_view significant =
      portText.substr(std::min(portText.find_first_not_of('0'), portText.size()));
  const bool inRange = significant.size() < 5 || (significant.size() == 5 && significant <= "65535");
  const bool valid = allDigits && inRange && !portText.empty();
  const int port = valid ? static_cast<int>(parseUnsignedDecimal(portText)) : 0;

  const bool isDriveLetter = mayBeDriveLetter && colon == 1 && port <= 0;
  if (isDriveLetter) return;

  parts.host = cleanHost(text.substr(0, colon), parts.ipv6);
  // A port whose text holds a line end is kept whole, so that the URL is refused, not cut to another port.
  if (hostHoldsLineEnd(portText)) {
    parts.unreadPort = portText;
    return;
  }
  // A port above 65535, however many digits its text has, or a text with anything but digits, is kept as
  // written, so that the URL is refused, not read as another port.
  if (!portText.empty() && !valid) {
    parts.portOutOfRange = portText;
    return;
  }
  // An explicit port, 0 included, is the port; an empty one (as in "h:/") is the scheme's.
  if (valid) parts.port = port;
  parts.portWritten = valid;
}

void readPathAndQuery(std::string_view text, UrlObject& parts) {
  if (const size_t hash = fragmentStart(text); hash != npos) {
    parts.fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  const auto aroundMark = separateAt(text, "?");
  std::string_view path = aroundMark ? aroundMark->before : text;
  std::string_view query = aroundMark ? aroundMark->after : std::string_view{};

  parts.path = path.starts_with('/') ? trimmed(path) : "/";
  parts.query = query;
}

}  // namespace

size_t fragmentStart(std::string_view pathAndQuery) {
  // The first '#' begins the fragment, whatever follows it, so that no part of a fragment is sent; but in
  // the query, one with further parameters after its last '#' is taken for part of a value.
  const size_t mark = pathAndQuery.find('?');
  const size_t first = pathAndQuery.find('#');
  if (first == npos || mark == npos || first < mark) return first;
  if (pathAndQuery.find('&', pathAndQuery.rfind('#') + 1) != npos) return npos;
  return first;
}

std::string_view urlScheme(std::string_view url) {
  if (url.empty() || !isAlpha(url[0])) return {};
  const size_t end =
      url.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
  // A single letter before ':' is a drive letter.
  if (end == npos || end < 2 || url[end] != ':') return {};
  return url.substr(0, end);
}

UrlObject crackUrl(std::string_view url) {
  // The blanks around a URL belong to none of its parts, the scheme included.
  url = trimmed(url);
  const Scheme scheme = schemeOf(url);
  UrlObject parts;
  parts.port = scheme.port;
  // TLS is the https scheme's, not that of any text that happens to begin with its letters.
  parts.tls = beginsWithIgnoreCase(scheme.prefix, "https:") && scheme.hasAuthority;
  parts.scheme = toLowerAscii(scheme.prefix.substr(0, scheme.prefix.find(':')));

  // RFC 3986, section 3.2. An '@' anywhere beyond the authority says nothing about the host.
  const std::string_view afterScheme = url.substr(scheme.prefix.size());
  const std::string_view authority =
      scheme.hasAuthority ? afterScheme.substr(0, afterScheme.find_first_of("/?#")) : std::string_view{};
  const size_t hostStart = authority.rfind('@') + 1;

  const std::string_view userInfo = authority.substr(0, hostStart);
  if (const auto user = separateAt(userInfo, ":")) {
    parts.login = user->before;
    parts.password.setVerbatim(user->after.substr(0, user->after.size() - 1));
  } else if (!userInfo.empty()) {
    // A login given without a password.
    parts.login = userInfo.substr(0, userInfo.size() - 1);
  }
  readHostAndPort(authority.substr(hostStart), parts,
                  scheme.prefix.empty() || beginsWithIgnoreCase(scheme.prefix, "file:"));
  readPathAndQuery(afterScheme.substr(authority.size()), parts);

  parts.text = url.substr(0, scheme.prefix.size());
  parts.text += afterScheme.substr(parts.password.isEmpty() ? 0 : hostStart);
  return parts;
}

namespace {

std::string percentDecodedOnce(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%' && at + 2 < text.size() && isHexDigit(text[at + 1]) && isHexDigit(text[at + 2])) {
      decoded += static_cast<char>(hexDigitValue(text[at + 1]) * 16 + hexDigitValue(text[at + 2]));
      at += 2;
    } else {
      decoded += text[at];
    }
  }
  return decoded;
}

}  // namespace

UrlLogin loginOf(const UrlObject& url) {
  UrlLogin login{percentDecodedOnce(url.login)};
  std::string password = percentDecodedOnce(url.password.getUtf8());
  login.password.setVerbatim(password);
  std::fill(password.begin(), password.end(), '\0');
  return login;
}

const char* whyNoUrl(std::string_view url) {
  // Every part of a URL reaches a line of some protocol: the request line, Host, a login. A CR, LF or NUL
  // anywhere would end that line or be trimmed off.
  if (containsAnyOf(url, lineEndChars))
    return "The URL holds CR, LF or NUL, which would end a line of the request; nothing was sent.";
  // Nor is a text with another control character a URL. A TAB is white space, which the host loses.
  if (std::ranges::any_of(trimmed(url), isControlButTab))
    return "The URL holds a control character, so it is no URL; nothing was sent.";
  return nullptr;
}

bool refusesUrl(std::string_view url, LogBase& log) {
  const char* why = whyNoUrl(url);
  if (why) (void)log.fail(why);
  return why != nullptr;
}

std::string_view urlAsWritten(std::string_view url) {
  return trimmed(withoutUtf8Bom(trimmedLeft(url)));
}

std::optional<std::string_view> givenUrl(std::string_view url, LogBase& log) {
  if (refusesUrl(url, log)) return std::nullopt;
  return urlAsWritten(url);
}

bool UrlObject::urlObject_loadUrl(std::string_view url, LogBase& log) {
  LogContextExitor context{log, "urlObject_loadUrl"};
  // Such a text is refused whole, and the parts are those of an empty text, as its failure leaves them. It is
  // not logged: it may hold a password.
  if (refusesUrl(url, log)) {
    *this = crackUrl({});
    return false;
  }
  const std::string_view written = urlAsWritten(url);
  StringBuffer encoded = StringBuffer::secure();
  encoded.append(written);
  replaceAllOccurrences(encoded.str(), " ", "%20");

  *this = crackUrl(encoded);
  if (hostHoldsLineEnd(host)) {
    *this = crackUrl({});
    return log.fail("The URL's host holds CR, LF or NUL, percent-encoded; nothing was sent.");
  }
  if (!unreadPort.empty()) {
    *this = crackUrl({});
    return log.fail("The URL's port holds CR, LF or NUL, percent-encoded; nothing was sent.");
  }
  if (!portOutOfRange.empty()) {
    (void)log.fail(whyPortRefused(*this, true), "url", withPasswordsMasked(text));
    *this = crackUrl({});
    return false;
  }
  if (host.empty()) {
    (void)log.fail("No domain in URL", "url", withPasswordsMasked(text));
    *this = crackUrl({});
    return false;
  }
  return true;
}

UrlObject crackHostAndPort(std::string_view text) {
  UrlObject parts;
  readHostAndPort(trimmed(text), parts, false);
  return parts;
}

const char* whyPortRefused(const UrlObject& parts, bool unsent) {
  if (parts.portOutOfRange.empty()) return nullptr;
  if (parts.portOutOfRange.starts_with(']'))
    return unsent
               ? "The URL's IPv6 address is followed by neither ':' and a port nor a path; nothing was sent."
               : "The URL's IPv6 address is followed by neither ':' and a port nor a path.";
  return unsent ? "The URL's port is not in 0-65535; nothing was sent." : "The URL's port is not in 0-65535.";
}

std::optional<int> defaultPortOf(std::string_view scheme) {
  for (const Scheme& known : schemes) {
    if (equalsIgnoreCase(known.prefix.substr(0, known.prefix.find(':')), scheme)) return known.port;
  }
  return std::nullopt;
}

namespace {

// A local path, absolute or relative to the current folder, names no host and so holds no login, whatever
// its folders' names hold; a text holding a URL is not taken for one.
bool isLocalPath(std::string_view text) {
  // A '\\' beside a '/' at the start reads, as a browser reads it, as the "//" of a network path.
  if (text.find("://") != npos || text.starts_with("//") || text.starts_with("/\\") ||
      text.starts_with("\\/") || text.starts_with("\\\\"))
    return false;
  if (text.starts_with('/') || text.starts_with("./") || text.starts_with("../")) return true;
  return text.size() > 2 && isAlpha(text[0]) && text[1] == ':' && (text[2] == '/' || text[2] == '\\');
}

// A URL, or a text that begins as one without its scheme, whose authority, as crackUrl reads it, holds no
// login but a port that is refused may be a login
// whose password holds a raw '/', '?' or '#', which ends the authority early. Its password is taken to run
// from the first ':' of the authority to the last '@' followed by what may be a host, or failing that to its
// last '@'. That reading is a guess, since the '@' may as well stand in the path or the query of a URL with
// a mistyped port: what is masked runs from the ':' to the end of the host that would follow the login, so
// that the log names only the host the URL was read with. The ':' and the end of what is masked, where the
// URL has both; none otherwise.
std::optional<std::pair<size_t, size_t>> loginOfRefusedUrl(std::string_view url) {
  // A text without a scheme may begin with a login as well, as in "user:password@host/x".
  size_t start = 0;
  if (hasSchemeAndAuthority(url) || url.starts_with("//")) {
    start = url.find("//") + 2;
  } else if (isSchemeWithoutAuthority(urlScheme(url))) {
    return std::nullopt;
  } else if (const std::string_view scheme = urlScheme(url);
             equalsIgnoreCase(scheme, "file") && url.size() > 5 && (url[5] == '/' || url[5] == '\\')) {
    // "file:/x@2x.png" is a path on no host.
    return std::nullopt;
  }
  const size_t authorityEnd = std::min(url.find_first_of("/?#", start), url.size());
  const size_t colon = url.find(':', start);
  // After "//", a password may end in '@' before its raw '#' or '?': the authority then ends in that '@',
  // with no host, and a later '@' before a host ends the login.
  const std::string_view authority = url.substr(start, authorityEnd - start);
  const bool cutAfterAt =
      start > 0 && authority.ends_with('@') && authorityEnd < url.size() && url[authorityEnd] != '/';
  if (colon >= authorityEnd || (authority.find('@') != npos && !cutAfterAt)) return std::nullopt;
  const UrlObject parts = crackUrl(url);
  if (parts.portOutOfRange.empty() && parts.unreadPort.empty() && !parts.host.empty()) return std::nullopt;
  const size_t last = url.rfind('@');
  if (last == npos || last < colon) return std::nullopt;
  // One pass from the end keeps, for each '@', where the host after it would end (the next '/', '?' or '#')
  // and the first character after it that no host holds, so that a text of many '@' is read in linear time.
  const size_t lastHostEnd = std::min(url.find_first_of("/?#", last + 1), url.size());
  size_t hostEnd = url.size();
  size_t firstNonHost = url.size();
  for (size_t at = url.size(); at-- > colon + 1;) {
    const char c = url[at];
    if (c == '@' && at + 1 < hostEnd && firstNonHost >= hostEnd) {
      if (cutAfterAt && at < authorityEnd) return std::nullopt;
      return std::pair{colon, hostEnd};
    }
    if (c == '/' || c == '?' || c == '#') hostEnd = at;
    if (!isHostChar(c) && c != ':' && c != '[' && c != ']') firstNonHost = at;
  }
  if (cutAfterAt) return std::nullopt;
  return std::pair{colon, lastHostEnd};
}

// Whether a first segment may begin a scheme: a letter, then letters, digits, '+', '-' and '.'. One that
// cannot ("12", "snap_12") begins a relative path, whatever follows it.
bool canBeginScheme(std::string_view first) {
  return !first.empty() && isAlpha(first[0]) && consistsOf(first, [](char c) {
    return isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

// Whether the segment of a stored location that a login would begin, the first of a relative location or
// the last before a '?' or '#' after a URL's path, begins with text before a ':' that cannot begin a scheme
// ("1:2.gif?by=me@x.test", "http://h/w/snap_12:00.jpg#by=cam@x.test"): a path, as a browser reads it,
// whatever its query or fragment holds.
bool segmentCannotBeginScheme(std::string_view location) {
  size_t segment = 0;
  size_t end = location.size();
  if (hasSchemeAndAuthority(location)) {
    const size_t path = location.find('/', location.find("//") + 2);
    end = path == npos ? npos : location.find_first_of("?#", path);
    if (end == npos) return false;
    segment = location.rfind('/', end) + 1;
  } else if (!urlScheme(location).empty() || location.starts_with('/') || location.starts_with('\\')) {
    return false;
  }
  const size_t colon = location.find(':', segment);
  if (colon >= end) return false;
  const std::string_view first = location.substr(segment, colon - segment);
  return first.find_first_of("/\\?#") == npos && !canBeginScheme(first);
}

}  // namespace

std::optional<LinkLogin> linkLogin(std::string_view text, bool joined) {
  if (isLocalPath(text)) return std::nullopt;
  if (const auto login = loginOfRefusedUrl(text)) {
    const size_t rest = std::min(login->second, text.size());
    return LinkLogin{login->first, rest, rest};
  }
  size_t segment = 0;
  if (hasSchemeAndAuthority(text)) {
    if (!joined) return std::nullopt;
    const size_t path = text.find('/', text.find("//") + 2);
    if (path == npos) return std::nullopt;
    // Only a segment that a '?' or '#' of the password cut is read so, where an '@' after the cut ends the
    // login before the host's path, which follows a '?' only as a path does: "http://h/img/12:00@2x.png" and
    // "http://h/w/1:2.gif?by=me@x.test" name files of their own.
    const size_t end = text.find_first_of("?#", path);
    if (end == npos) return std::nullopt;
    segment = text.rfind('/', end - 1) + 1;
    const size_t hostPath = text.find('/', end);
    const size_t at = text.rfind('@', hostPath);
    if (at == npos || at < end || (text[end] == '?' && hostPath == npos)) return std::nullopt;
  }
  const std::string_view link = text.substr(segment);
  if (!namesLoginWithoutAuthority(link)) return std::nullopt;
  const std::string_view scheme = urlScheme(link);
  // Without a scheme, a '/', '?' or '#', a name whose first segment cannot begin a scheme ("12:00@2x.png",
  // "a_b:c@d.png") is read by a browser as the relative path that it is.
  if (scheme.empty() && link.find_first_of("/?#") == npos) {
    if (!canBeginScheme(link.substr(0, link.find(':')))) return std::nullopt;
  }
  const size_t colon = text.find(':', segment + (scheme.empty() ? 0 : scheme.size() + 1));
  // The password ends at the last '@' before the folder that follows its first, as the masks read it.
  const size_t at = text.rfind('@', text.find('/', text.find('@', colon)));
  return LinkLogin{colon, at, std::min(text.find_first_of("/?#", at), text.size())};
}

std::string withPasswordsMasked(std::string_view url, bool storedLink) {
  if (isLocalPath(url)) return std::string{url};
  if (const auto login = storedLink ? linkLogin(url, true) : std::nullopt)
    return std::string{url.substr(0, login->colon + 1)}.append("****").append(url.substr(login->end));
  if (const auto login = loginOfRefusedUrl(url))
    return std::string{url.substr(0, login->first + 1)}.append("****").append(url.substr(login->second));
  // Every '@' before the query ends what may be a login and its password: the text after the last '/'
  // before it, or after the scheme, up to the first ':' is the login, and the rest is masked, up to the last
  // '@' before the next '/', since a password may hold '@' itself. A text without a scheme and authority, as
  // a local path or a login and host, has no query, and a '?' or '#' in it may be part of a password.
  const std::string_view scheme = urlScheme(url);
  const size_t end = hasSchemeAndAuthority(url) ? std::min(url.find_first_of("?#"), url.size()) : url.size();
  // The places of every '@', '/' and ':' before the end are listed once and searched by halving, so that a
  // text of many of them is read in n log n time rather than scanned again for each '@'.
  std::vector<size_t> ats;
  std::vector<size_t> slashes;
  std::vector<size_t> colons;
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '@' && i < end) ats.push_back(i);
    if (url[i] == '/') slashes.push_back(i);
    if (url[i] == ':') colons.push_back(i);
  }
  // The first ':' at or after a place, npos if none.
  const auto colonFrom = [&](size_t from) {
    const auto it = std::ranges::lower_bound(colons, from);
    return it == colons.end() ? npos : *it;
  };
  const size_t schemeColon = scheme.empty() ? npos : colonFrom(scheme.size() + 1);
  std::string masked;
  size_t copied = 0;
  for (size_t index = 0; index < ats.size(); ++index) {
    size_t at = ats[index];
    const auto slashAfter = std::ranges::upper_bound(slashes, at);
    const size_t slash = slashAfter == slashes.begin() ? npos : *std::prev(slashAfter);
    size_t start = slash == npos || slash < copied ? copied : slash + 1;
    if (start == 0 && !scheme.empty()) {
      if (schemeColon < at) {
        start = scheme.size() + 1;
      } else if (isSchemeWithoutAuthority(scheme)) {
        continue;
      }
    }
    const size_t colon = colonFrom(start);
    if (colon >= at) continue;
    const size_t segmentEnd = std::min(slashAfter == slashes.end() ? npos : *slashAfter, end);
    index = static_cast<size_t>(std::ranges::lower_bound(ats, segmentEnd) - ats.begin()) - 1;
    at = ats[index];
    masked.append(url.substr(copied, colon + 1 - copied)).append("****");
    copied = at;
  }
  return masked.append(url.substr(copied));
}

std::optional<LinkLogin> locationLogin(std::string_view location) {
  if (segmentCannotBeginScheme(location)) return std::nullopt;
  if (const auto login = linkLogin(location, true)) return login;
  if (!hasSchemeAndAuthority(location) || withPasswordsMasked(location) != location) return std::nullopt;
  const size_t path = location.find('/', location.find("//") + 2);
  const size_t cut = path == npos ? npos : location.find_first_of("?#", path);
  if (cut == npos) return std::nullopt;
  const size_t colon = location.find(':', location.rfind('/', cut) + 1);
  const size_t at = location.rfind('@');
  if (colon >= cut || at == npos || at < cut) return std::nullopt;
  const size_t rest = std::min(location.find_first_of("/?#", at + 1), location.size());
  return LinkLogin{colon, rest, rest};
}

namespace {

// Where the password of a login's user information begins, npos where it has none: after its first ':', or
// after the first escaped one, as the user name of "http://u%3Apw@h" is decoded to "u:pw" before it is sent,
// which the server reads as a user and a password.
size_t passwordStart(std::string_view userInfo) {
  for (size_t i = 0; i < userInfo.size(); ++i) {
    if (userInfo[i] == ':') return i + 1;
    if (userInfo[i] == '%' && equalsIgnoreCase(userInfo.substr(i + 1, 2), "3A")) return i + 3;
  }
  return npos;
}

// A location as a URL reader reads it, and where the login of its authority stands in that reading.
struct AuthorityLogin {
  std::string url;   // The location as read.
  size_t start;      // Where the authority, and so the login, begins.
  size_t password;   // Where the password begins, after a ':' or an escaped one; npos where there is none.
  size_t at;         // The '@' that ends the login.
  bool addsSlashes;  // Whether "//" is read after the scheme, in place of the slashes written (fewer than
                     // two).
};

// The one reading of where a location's authority holds a login, which names its file and masks its log.
// A URL reader first drops the C0 controls and spaces that begin or end a location, then takes every tab, CR
// and LF out of it ("ht\ttp://u:pw@h", a folded location), so the scheme and the slashes are read without
// them. The authority follows the scheme's slashes, or those that begin a network path, where a run of three
// or more reads as two ("http:///u:pw@h"), but for file:, whose third slash begins a path after an empty host
// ("file:///x@2x.png"). After a scheme that always has an authority (http, https, ftp, ws, wss), it follows
// any run of slashes, none included ("ws:u:pw@h"). A '\' among those slashes reads as a '/', as a URL reader
// reads it at the start ("\\u:pw@h") and after those schemes and file:; after another scheme it keeps the
// '\' as a character, but a reader that takes it for a '/' (as paths on Windows are read) finds the login of
// "foo:\\u:pw@h" or "C:/\u:pw@h", so one that holds a password is a login here too. A one-letter scheme is
// read as a drive letter ("C://x@2x.png", "C://u:@h.png" keep their names), but for a login that holds a
// non-empty password (after a ':' or an escaped one) after exactly two slashes: a password names no file.
std::optional<AuthorityLogin> authorityLoginOf(std::string_view location) {
  static constexpr std::string_view specialSchemes[] = {"http", "https", "ftp", "ws", "wss"};
  const auto dropped = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!location.empty() && dropped(location.front())) location.remove_prefix(1);
  while (!location.empty() && dropped(location.back())) location.remove_suffix(1);
  // A header's unfolding leaves a space for each tab, so a space is taken out too where no URL holds one: in
  // the scheme and among the slashes after it.
  AuthorityLogin login{{}, 0, npos, npos, false};
  std::string& url = login.url;
  bool beforeAuthority = true;
  for (const char c : location) {
    if (c == '\t' || c == '\r' || c == '\n' || (c == ' ' && beforeAuthority)) continue;
    beforeAuthority = beforeAuthority &&
                      (isAlnum(c) || c == '+' || c == '-' || c == '.' || c == ':' || c == '/' || c == '\\');
    url += c;
  }
  size_t start = 0;
  std::string scheme;
  if (const size_t colon = url.find(':'); colon != npos && colon > 0 && isAlpha(url[0]) &&
                                          std::ranges::all_of(url.substr(1, colon - 1), [](char c) {
                                            return isAlnum(c) || c == '+' || c == '-' || c == '.';
                                          })) {
    start = colon + 1;
    scheme = toLowerAscii(url.substr(0, colon));
  }
  const bool special = std::ranges::find(specialSchemes, scheme) != std::end(specialSchemes);
  const size_t slashes = std::min(url.find_first_not_of("/\\", start), url.size());
  const size_t run = slashes - start;
  // A '\' that a URL reader keeps as a character, where only a password makes the login certain.
  const bool backslashes = scheme.empty() || special || scheme == "file";
  const bool keptBackslash = !backslashes && url.substr(start, run).find('\\') != npos;
  if (run < 2 && !special) return std::nullopt;
  if (run > 2 && (scheme == "file" || scheme.size() == 1)) return std::nullopt;
  login.start = slashes;
  login.addsSlashes = run < 2;
  const size_t authorityEnd = std::min(url.find_first_of("/?#\\", slashes), url.size());
  const size_t at = authorityEnd == slashes ? npos : url.rfind('@', authorityEnd - 1);
  if (at == npos || at < slashes) return std::nullopt;
  login.at = at;
  if (const size_t password = passwordStart(std::string_view{url}.substr(slashes, at - slashes));
      password != npos)
    login.password = slashes + password;
  if ((scheme.size() == 1 || keptBackslash) && (login.password == npos || login.password == at))
    return std::nullopt;
  return login;
}

std::string storedLoginMasked(std::string_view location) {
  if (const auto login = locationLogin(location))
    return std::string{location.substr(0, login->colon + 1)}.append("****").append(
        location.substr(login->end));
  return withPasswordsMasked(location);
}

}  // namespace

std::string withAuthorityPasswordMasked(std::string_view location) {
  const auto login = authorityLoginOf(location);
  if (!login || login->password == npos || login->password == login->at) return std::string{location};
  return login->url.substr(0, login->password).append("****").append(login->url.substr(login->at));
}

std::string withLoginPasswordMasked(std::string_view login) {
  const size_t colon = login.find(':');
  if (colon == npos || colon + 1 == login.size()) return std::string{login};
  return std::string{login.substr(0, colon + 1)}.append("****");
}

std::string withStoredLoginMasked(std::string_view location) {
  // The password of the authority's login, as the file is named without it, and then any other login that a
  // stored location may hold.
  return storedLoginMasked(withAuthorityPasswordMasked(location));
}

std::string withoutAuthorityLogin(std::string_view location) {
  const auto login = authorityLoginOf(location);
  if (!login) return std::string{location};
  const std::string& url = login->url;
  const size_t scheme = url.find(':') + 1;
  return login->addsSlashes ? url.substr(0, scheme).append("//").append(url.substr(login->at + 1))
                            : url.substr(0, login->start).append(url.substr(login->at + 1));
}

std::string withHostLoginMasked(std::string_view host) {
  if (hasSchemeAndAuthority(host)) return withPasswordsMasked(host);
  // A host name holds no path: all before its last '@' is the login, and from its first ':' the password.
  const size_t at = host.rfind('@');
  const size_t colon = host.find(':');
  if (at == npos || colon >= at) return withPasswordsMasked(host);
  return std::string{host.substr(0, colon + 1)}.append("****").append(host.substr(at));
}

std::string_view hostAfterLogin(std::string_view name) {
  const size_t at = name.rfind('@');
  return at == npos ? name : name.substr(at + 1);
}

bool UrlObject::holdsLineEnd() const {
  return !unreadPort.empty() || hostHoldsLineEnd(host);
}

bool hostHoldsLineEnd(std::string_view host) {
  if (containsAnyOf(host, lineEndChars)) return true;
  for (size_t at = host.find('%'); at != npos; at = host.find('%', at + 1)) {
    const std::string_view code = host.substr(at + 1, 2);
    if (code.size() == 2 && code[0] == '0' &&
        (code[1] == '0' || toLowerAscii(code[1]) == 'a' || toLowerAscii(code[1]) == 'd'))
      return true;
  }
  return false;
}

bool hostHasNoLetters(std::string_view host) {
  return consistsOf(host, [](char c) { return !isAlpha(c); });
}

}  // namespace quorvan
