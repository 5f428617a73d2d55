// What the two service-to-service token classes share: the request through a `Rest` object over the
// application's connection, and the reading of the answer.
#pragma once

#include <optional>
#include <string>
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

// Posts `params` as a form to `path` on `host`, and reads the token from a 200 answer. The parameters,
// which hold secrets, are not logged.
std::optional<TokenAnswer> requestToken(ClsSocket& connection, std::string_view host, std::string_view path,
                                        const std::vector<StringPair>& params, bool verbose,
                                        ProgressEvent* events, LogBase& log);

int64_t currentUnixTime();

}  // namespace quorvan
