// TLS on an open connection, and the TLS server.
#include "net/connection/socket_call.h"

namespace quorvan {

bool ClsSocket::ConvertToSsl(ProgressEvent* events) {
  SocketCall call{*this, "ConvertToSsl", events};
  if (!call.begin(Direction::Receive)) return call.fail();

  Socket2& connection = call.connection();
  if (!connection.isConnected(call.log())) {
    return call.finish<bool>(call.refuse(FailReason::NoConnection, "No connection is established (2)"));
  }
  return call.finish(connection.convertToTls(connection.getTarget().host, *this, m_options.maxSendIdleMs,
                                             call.sp, call.log()));
}

}  // namespace quorvan
