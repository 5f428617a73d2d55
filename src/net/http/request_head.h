#pragma once

#include "net/http/http_call.h"
#include "net/socket/tcp_settings.h"

namespace quorvan {

struct HttpControl;

struct RenderedRequest {
  std::string head;    // from the start line to the empty line
  std::string target;  // the path and query as they are sent
  RequestBody body;    // borrows from the call
};

// Nothing that a caller or a server has supplied can add a line to the head.
std::optional<RenderedRequest> renderRequest(const HttpCall& call, const HttpHop& hop,
                                             const HttpControl& control, const TcpSettings& route,
                                             ProgressMonitor* monitor, LogBase& log);

// The path and query of a request line as they were written, before they are percent-encoded: a CR, LF or
// NUL there fails the request, since what went out would be another path than the one the caller wrote.
bool targetIsWhole(std::string_view written, LogBase& log);

// Percent-encodes what cannot stand in a request line.
std::string escapeRequestTarget(std::string_view target);

}  // namespace quorvan
