// What the two service-to-service token classes share: the request through a `Rest` object over the
// application's connection, and the reading of the answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/string_pair.h"

namespace quorvan {

class ClsSocket;
class LogBase;
class ProgressEvent;

struct TokenAnswer {
  std::string accessToken;
  std::optional<int64_t> expiresIn;
};

// What a token request logs when it cannot be sent, or its answer cannot be read.
struct TokenRequestErrors {
  std::string_view notSent;
  std::string_view notRead;
};
inline constexpr TokenRequestErrors accessTokenErrors{
    "Failed to send HTTP request to get access token.",
    "Failed to get the HTTP response for the access token."};

// Posts `params` as a form to `path` on `host`, and reads the token from a 200 answer. The parameters,
// which hold secrets, are not logged.
std::optional<TokenAnswer> requestToken(ClsSocket& connection, std::string_view host, std::string_view path,
                                        const std::vector<StringPair>& params, bool verbose,
                                        ProgressEvent* events, LogBase& log,
                                        const TokenRequestErrors& errors = accessTokenErrors);

int64_t currentUnixTime();

}  // namespace quorvan
