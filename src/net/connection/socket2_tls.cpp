// TLS as the top layer of a connection.
#include "core/log_base.h"
#include "net/connection/socket2.h"

namespace quorvan {

bool Socket2::connectTls(const HostPort& target, _clsTls& settings, SocketParams& sp, LogBase& log) {
  return connectPlain(target, true, settings, sp, log) &&
         convertToTls(target.host, settings, m_idleTimeoutMs, sp, log);
}

bool Socket2::convertToTls(std::string_view, _clsTls&, uint32_t, SocketParams&, LogBase& log) {
  return log.fail("TLS is not available.");
}

bool Socket2::acceptTls(const Socket2&, _clsTls&, SocketParams&, LogBase& log) {
  return log.fail("TLS is not available.");
}

}  // namespace quorvan
