#pragma once

#include <sys/socket.h>

#include "platform/socket.h"

// For the platform layer's own files only.
namespace quorvan::platform {

SocketAddress fromSystemAddress(const sockaddr& address);

}  // namespace quorvan::platform
