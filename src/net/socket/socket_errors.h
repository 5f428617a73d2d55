#pragma once

#include "net/socket/socket_params.h"
#include "platform/socket.h"

namespace quorvan {

// Logs the "SocketError" entry, and returns the kind for `SocketParams::socketErrorKind`.
SocketErrorKind logSocketError(const platform::SocketResult& result, LogBase& log);

}  // namespace quorvan
