#pragma once

#include "net/http/http_exchange.h"

namespace quorvan {

// Takes a call through the cache, challenges and redirects to its final response, of whatever status, and
// decodes the body.
[[nodiscard]] bool driveRequest(HttpCall& call, const HttpSession& session);

}  // namespace quorvan
