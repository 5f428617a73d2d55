// What is derived from a URL or a host name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/url_object.h"

namespace quorvan {

// The host as it stands in a URL: an IPv6 address has brackets.
std::string bracketedHost(const UrlObject& url);

// "https://host:8443", without the port where it is the scheme's own.
std::string getUrlOrigin(const UrlObject& url);

// The value of a Host field: the host, and the port unless it is the scheme's own (http 80, https 443).
std::string hostFieldValue(const UrlObject& url);

// Whether a reference begins with a scheme (RFC 3986, section 3.1). One letter before ':' is a drive.
bool hasUrlScheme(std::string_view reference);

// Whether a browser reads the reference as a URL of its own, not one to read against the base: one that
// names a scheme, unless it is the base's and no authority follows it. Every reference is, without a base.
bool readsAsItsOwnUrl(std::string_view base, std::string_view reference);

// Whether the reference is to be taken as a URL of its own, not one to read against the base: one that a
// browser reads so (`readsAsItsOwnUrl`), and one that begins with a login and a host without "//"
// (`namesLoginWithoutAuthority`), which is neither joined nor fetched, since joined its password would be
// requested as a path.
bool namesItsOwnUrl(std::string_view base, std::string_view reference);

// Whether a reference begins with a login, its password and a host without the "//" that starts an
// authority: "u:pw@host/x", or "http:u:pw@host/x" (https too). Read against a page, its password, which may
// hold '/', '?' or '#', would become a path on the page's server; read as an authority, it names a login. A
// relative reference's first segment holds no ':' (RFC 3986, section 4.2), so no ordinary one has this form;
// one of another scheme is none. On a local page (`localPage`), where a '\\' parts folders as a '/' does, the
// first segment ends at a '\\' too: "sub\\u:pw@host/x" names a file in the folder "sub".
bool namesLoginWithoutAuthority(std::string_view reference, bool localPage = false);

// The absolute URL that `reference` names on the page `base`. The login of the base is dropped, and so is its
// query, unless the reference is empty or a fragment alone.
std::string resolveUrl(std::string_view base, std::string_view reference);

// The URL that a browser reads `reference` as on the page `base`, as `resolveUrl` joins it, save that one
// that begins with a login and a host without "//" is joined as a path of the base, as a browser joins it:
// for finding what a page names, never for fetching it.
std::string joinedUrl(std::string_view base, std::string_view reference);

// A link's text without its ASCII tabs and line ends, which a browser drops from a URL wherever they stand
// before it reads the URL.
std::string withoutTabsAndNewlines(std::string_view link);

// Without login, fragment, default port and dot segments.
std::string normalizeUrl(std::string_view url);

// RFC 3986, section 5.2.4, for a path that begins with '/'.
std::string removeDotSegments(std::string_view path);

// RFC 5849, section 3.4.1.2. Nothing for a scheme other than http and https.
std::optional<std::string> getBaseStringUri(std::string_view url);

// The name under which a site was registered, by rules of thumb: "example.co.uk" for "www.example.co.uk".
std::string getBaseDomain(std::string_view host);

}  // namespace quorvan
