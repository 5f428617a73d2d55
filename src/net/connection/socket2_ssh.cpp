// Connections that run in a channel of an SSH tunnel.
#include "core/log_base.h"
#include "net/connection/socket2.h"

namespace quorvan {

Ref<ByteStream> Socket2::sshOpenChannel(const HostPort&, SocketParams&, LogBase& log) {
  return log.fail("No SSH connection established!");
}

Ref<QuorvanSocket> Socket2::getTunnelSocket() const {
  return nullptr;
}

}  // namespace quorvan
