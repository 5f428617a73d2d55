#include "net/connection/socket_call.h"

namespace quorvan {

SocketCall::SocketCall(ClsSocket& socket, std::string_view method, ProgressEvent* events)
    : MethodFrame{socket, method, events}, sp{monitor()}, m_socket{socket} {
  m_socket.m_lastMethodFailed = false;
  ++m_socket.m_callsInProgress;
}

SocketCall::~SocketCall() {
  if (m_inProgress) *m_inProgress = false;
  --m_socket.m_callsInProgress;
}

bool SocketCall::begin(Direction direction, bool keep) {
  const bool sending = direction == Direction::Send;
  m_failReason = sending ? &m_socket.m_sendFailReason : &m_socket.m_receiveFailReason;
  *m_failReason = FailReason::None;

  bool& inProgress = sending ? m_socket.m_writeInProgress : m_socket.m_readInProgress;
  if (inProgress) {
    return refuse(FailReason::InUse, sending ? "Another thread is already writing this socket."
                                             : "Another thread is already reading this socket.");
  }
  inProgress = true;
  m_inProgress = &inProgress;

  if (!m_socket.connectionUnlessBusy(direction, m_connection, log())) {
    *m_failReason = FailReason::AsyncInProgress;
    return false;
  }
  if (!m_connection) return refuse(FailReason::NoConnection, "No connection is established");
  if (keep) keepConnection();
  return true;
}

Failure SocketCall::refuse(FailReason reason, std::string_view message) {
  if (m_failReason) *m_failReason = reason;
  return log().fail(message);
}

SocketCall::FailReason SocketCall::reasonFromFlags() const {
  if (sp.timedOut) return FailReason::Timeout;
  if (sp.aborted) return FailReason::Aborted;
  if (sp.socketErrorKind == SocketErrorKind::Reset) return FailReason::Reset;
  if (sp.socketErrorKind == SocketErrorKind::Aborted) return FailReason::AbortedLocally;
  if (sp.fatalError) return FailReason::FatalError;
  return sp.connectionClosed ? FailReason::Closed : FailReason::Other;
}

void SocketCall::noteFailure() {
  m_socket.m_lastMethodFailed = true;
  if (!m_failReason) return;

  sp.logSocketResults("socketErr", log());
  if (*m_failReason == FailReason::None) *m_failReason = reasonFromFlags();
  if (m_releaseIfDead) m_socket.releaseConnectionIfDead(sp);
}

}  // namespace quorvan
