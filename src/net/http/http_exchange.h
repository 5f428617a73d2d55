#pragma once

#include "net/http/connection_pool.h"
#include "net/http/http_control.h"
#include "net/http/request_head.h"

namespace quorvan {

// What an HTTP object lends to one call.
struct HttpSession {
  HttpControl& control;
  _clsTls& settings;
  HttpConnPool& pool;
  SocketParams& sp;  // with a monitor
  LogBase& log;
};

// One request and its response, on a connection of the pool. The response goes into the call, with its body
// as it was sent unless that goes to a file. Any status is a success, and so is a proxy's 407 to CONNECT.
[[nodiscard]] bool exchangeOnce(HttpCall& call, const HttpHop& hop, const RenderedRequest& request,
                                const HttpSession& session);

}  // namespace quorvan
