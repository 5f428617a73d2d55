#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/xstring.h"

namespace quorvan {

class LogBase;

// A URL cut into its parts, none of which is decoded. This is the library's one URL parser, so that what a
// script is told about a URL is what the protocols act on.
struct UrlObject {
  static constexpr int httpPort = 80;
  static constexpr int httpsPort = 443;
  static constexpr int ftpPort = 21;
  static constexpr int ftpsPort = 990;

  // Starts afresh from a URL as a user wrote it: trimmed, and with "%20" for its blanks. Fails without a
  // host, but keeps the parts that it found.
  [[nodiscard]] bool urlObject_loadUrl(std::string_view url, LogBase& log);

  // Whether the host or the port holds CR, LF or NUL, as they are or percent-encoded.
  bool holdsLineEnd() const;

  std::string getPathWithQuery() const { return query.empty() ? path : path + '?' + query; }

  std::string host;  // In lower case; an IPv6 address without brackets and zone.
  int port = httpPort;
  bool tls = false;  // Follows "https" only, so "wss" does not set it.
  bool ipv6 = false;
  // A port whose text holds CR, LF or NUL, as they are or percent-encoded, as written; the port stays at
  // the scheme's own.
  std::string unreadPort;
  // A port text that is not a number in 0-65535 (above it, or holding anything but digits), as written; or,
  // from its ']' on, the text after a bracketed address that goes on with no ':' before a port. The port
  // stays at the scheme's own.
  std::string portOutOfRange;
  bool portWritten = false;  // Whether the URL names its port, rather than taking the scheme's.
  std::string login;
  XString password = XString::secure();
  std::string path;
  std::string query;
  std::string fragment;
  std::string scheme;  // In lower case; empty where the text names none.
  std::string text;    // The whole URL. One with a password loses its user information, so it can be logged.
};

// Never refuses a text: one without a scheme, or with a host and port alone ("server:8080/x"), starts with
// its host; a scheme without "//" has no authority; what is missing stays empty.
UrlObject crackUrl(std::string_view url);

// The login and password of a URL's user information as a login sends them: each percent-decoded once
// (RFC 3986, section 3.2.1), so "u:p%40ss@" logs in as "u" with "p@ss". An escape that is not two hex
// digits stays as written.
struct UrlLogin {
  std::string login;
  XString password = XString::secure();
};
UrlLogin loginOf(const UrlObject& url);

// Reads "host" or "host:port" (a bracketed IPv6 address in place of the host) as crackUrl reads an
// authority without a login; the port is the one in the parts, which stays 80 where none is written.
UrlObject crackHostAndPort(std::string_view text);

// Why a URL's port is refused (`portOutOfRange`), or null where it is not; `unsent` adds that nothing was
// sent.
const char* whyPortRefused(const UrlObject& parts, bool unsent);

// The port of the scheme (without ':'), which crackUrl gives a URL that names none; none for a scheme it does
// not know, whose URL crackUrl gives port 80.
std::optional<int> defaultPortOf(std::string_view scheme);

// Where the '#' that begins the fragment of a path and its query stands, as crackUrl reads it; npos where
// there is none.
size_t fragmentStart(std::string_view pathAndQuery);

// The text with the password of every login it may hold, in whatever form, masked: for logs. A local path
// (one that begins with '/', "./", "../" or a drive) holds none and is returned as written. With
// `storedLink`, the text is where a page's link is stored, which may hold a login after its path (see
// `linkLogin`).
std::string withPasswordsMasked(std::string_view url, bool storedLink = false);

// Where a link holds a login that it names before its host without "//" ("u:pw@host/x", "http:u:pw@host/x"),
// or before a port that is refused ("//u:pw#1@host/x"), read as the fetch check reads such a link, whose
// password may hold '?', '#' and '@'. With `joined`, also where a URL holds one in the last segment of its
// path, as such a link is stored at its join ("http://h/dir/u:pw#1@host/x"): only where a '?' or '#' cut that
// segment and an '@' after the cut, before the next '/' (which a '?' needs), ends the login. `colon` is the
// ':' before the password, `end` where its masked form ends, and `rest` where the path, query or fragment
// after the host begins (the text's size where none does).
struct LinkLogin {
  size_t colon;
  size_t end;
  size_t rest;
};
std::optional<LinkLogin> linkLogin(std::string_view text, bool joined);

// A location stored at a page's link, where no link tells whether it holds a login, masked as one that may:
// as withPasswordsMasked reads a stored link, and also where a '?' or '#' cut its last path segment after a
// ':' and an '@' follows, up to the host after that '@'. An ordinary name of that form is masked too, which
// a log can spare; not one whose segment before the ':' cannot begin a scheme ("1:2.gif?by=me@x.test"),
// which is a path, as a browser reads it. The password of a login in its authority is masked as
// `withoutAuthorityLogin` reads it, in the location as a URL reader reads it (tabs out, ends trimmed).
std::string withStoredLoginMasked(std::string_view location);

// The location with the password of its authority's login masked, read as `withoutAuthorityLogin` reads
// it: in the location as a URL reader reads it (ends trimmed, tabs out) where it has one, and as written
// otherwise. For the log lines that show a location a file is named from.
std::string withAuthorityPasswordMasked(std::string_view location);

// A login, as a log shows it: what follows its first ':' is masked, as a server reads the text after it as
// the password (a user name holds none): "u:pw" from the user name of "http://u%3Apw@h".
std::string withLoginPasswordMasked(std::string_view login);

// Where a stored location that no link names holds a login, read as `withStoredLoginMasked` masks one: the
// one reading that names a file from such a location and logs it.
std::optional<LinkLogin> locationLogin(std::string_view location);

// A host name, as a caller gives it, with the password of a login before it masked: for logs. A URL is masked
// as withPasswordsMasked does.
std::string withHostLoginMasked(std::string_view host);

// The location without the login of its authority ("http://u:pw@h" as "http://h", "//u:pw@h/x" as "//h/x"):
// what a file is named after, since a password names no file and the last element of a location with
// nothing after its host is the whole authority. A text without an authority is returned as written.
std::string withoutAuthorityLogin(std::string_view location);

// The host of a name that may begin with a login: what follows its last '@'.
std::string_view hostAfterLogin(std::string_view name);

// Why a text given as a URL, by a caller or a page, is none, or null: it holds CR, LF or NUL anywhere, or,
// once trimmed, another control character but TAB. It is read before anything cuts, normalises or encodes
// the text, so that no part of it is dropped and the rest sent.
const char* whyNoUrl(std::string_view url);

// Logs the failure that whyNoUrl gives, if any, and says whether there was one.
bool refusesUrl(std::string_view url, LogBase& log);

// The text of a URL that whyNoUrl let through, without the blanks around it and a leading byte-order mark,
// which no URL holds.
std::string_view urlAsWritten(std::string_view url);

// A URL that a caller gives, as every member that takes one reads it: refused with the log line of
// refusesUrl, or urlAsWritten of the text.
std::optional<std::string_view> givenUrl(std::string_view url, LogBase& log);

// The scheme that a URL begins with (RFC 3986, section 3.1), as written and without its ':'; empty
// where there is none. A single letter before ':' is a drive letter, not a scheme.
std::string_view urlScheme(std::string_view url);

// Whether a URL, trimmed, starts with a scheme (a letter, then letters, digits, '+', '-' or '.') and "://",
// as a URL that names its server does (RFC 3986, section 3). crackUrl reads a text without a scheme as
// starting with its host, which a member that takes only the path must not take for a URL.
bool hasSchemeAndAuthority(std::string_view url);

// Whether a host holds CR, LF or NUL, as they are or percent-encoded ("%0d", "%0A", "%00"). No host name
// holds one, and a host that did would end a line of the protocol, or be taken for another host.
bool hostHoldsLineEnd(std::string_view host);

// Tells a numeric address from a name.
bool hostHasNoLetters(std::string_view host);

}  // namespace quorvan
