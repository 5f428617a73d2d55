// The forms of a URL that name the same resource (RFC 3986, section 6.2.2).
#pragma once

#include <string>
#include <string_view>

namespace quorvan {

// With its percent-encoded unreserved characters (letters, digits, '-', '.', '_', '~') decoded, and the hex
// digits of the encodings that stay in upper case: "%2e%2e" is "..", "%70" is "p", "%2f" is "%2F". Taken
// before a reference is resolved, so that its dot segments are removed whichever way they were written.
std::string withUnreservedDecoded(std::string_view text);

// A path as robots.txt rules are compared with it (RFC 9309, section 2.2.2): unreserved characters decoded as
// above, and the bytes outside ASCII percent-encoded, as a request sends them.
std::string comparablePath(std::string_view path);

}  // namespace quorvan
