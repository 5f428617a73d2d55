#include "net/socket/socket_errors.h"

#include "core/log_base.h"
#include "core/numbers.h"

namespace quorvan {
namespace {

using platform::SocketError;

struct ErrorText {
  SocketError error;
  std::string_view text;
  SocketErrorKind kind = SocketErrorKind::Other;
};

// Scripts search the log for these names, which are therefore the same on every system.
constexpr ErrorText errorTexts[] = {
    {SocketError::WouldBlock, "WSAEWOULDBLOCK The socket would block.", SocketErrorKind::WouldBlock},
    {SocketError::ConnectionAborted,
     "WSAECONNABORTED An established connection was aborted by the software in your host machine.",
     SocketErrorKind::Aborted},
    {SocketError::ConnectionReset,
     "WSAECONNRESET An existing connection was forcibly closed by the remote host.", SocketErrorKind::Reset},
    {SocketError::ConnectionRefused,
     "WSAECONNREFUSED No connection could be made because the target machine actively refused it."},
    {SocketError::NotConnected,
     "WSAENOTCONN A request to send or receive data was disallowed because the socket is not connected."},
    {SocketError::TimedOut,
     "WSAETIMEDOUT A connection attempt failed because the connected party did not properly respond after a "
     "period of time, or established connection failed because connected host has failed to respond."},
    {SocketError::NetworkDown,
     "WSAENETDOWN The network subsystem or the associated service provider has failed."},
    {SocketError::NetworkUnreachable,
     "WSAENETUNREACH A socket operation was attempted to an unreachable network."},
    {SocketError::AddressInUse,
     "WSAEADDRINUSE Only one usage of each socket address (protocol/network address/port) is normally "
     "permitted."},
    {SocketError::AddressNotAvailable, "WSAEADDRNOTAVAIL Cannot assign requested address."},
    {SocketError::AccessDenied,
     "WSAEACCES An attempt was made to access a socket in a way forbidden by its access permissions."},
    {SocketError::FamilyNotSupported, "WSAEAFNOSUPPORT The specified address family is not supported."},
    {SocketError::ProtocolNotSupported, "WSAEPROTONOSUPPORT The specified protocol is not supported."},
    {SocketError::NoDescriptors, "WSAEMFILE No more socket descriptors are available."},
    {SocketError::NoBuffers, "WSAENOBUFS No buffer space is available. The socket cannot be created."},
    {SocketError::InvalidArgument, "WSAEINVAL An invalid argument was supplied."},
};

}  // namespace

SocketErrorKind logSocketError(const platform::SocketResult& result, LogBase& log) {
  for (const ErrorText& known : errorTexts) {
    if (known.error != result.error) continue;

    log.logData("SocketError", known.text);
    return known.kind;
  }

  log.logData("SocketError", "Error 0x" + uintToStr(result.systemCode, 16));
  log.logWindowsErrorCode(result.systemCode);
  log.logError(
      "Check to make sure the connection is not blocked by a firewall or anti-virus port filtering.");
  return SocketErrorKind::Other;
}

}  // namespace quorvan
