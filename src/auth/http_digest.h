#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvan {

class LogBase;

// What HTTP Digest signs. The texts are UTF-8 and hashed as the bytes that they are, except the login, which
// goes in the ANSI code page to a server that does not ask for UTF-8 (RFC 7616, section 4).
struct DigestRequest {
  std::string_view login;
  std::string_view password;
  std::string_view method;
  std::string_view uri;

  // Random when empty.
  std::string_view clientNonce = {};
};

// The `Authorization` value that answers a `WWW-Authenticate` value, after RFC 2617: MD5 or MD5-sess, with
// the protection "auth" or none. Of several challenges, the first that can be answered is.
std::optional<std::string> calcDigestAuthHeader(const DigestRequest& request, std::string_view challenge,
                                                LogBase& log);

}  // namespace quorvan
