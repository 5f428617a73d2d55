#pragma once

#include "net/socket/byte_stream.h"
#include "net/socket/tcp_settings.h"

namespace quorvan {

// Opens a stream to the target: through the SOCKS proxy of the settings, else through their HTTP proxy with
// CONNECT, else directly. `timeoutMs` bounds each step of the talk with a proxy. The stream's socket has the
// buffer sizes, TCP_NODELAY and the throttles of the settings.
//
// An HTTP proxy gets no CONNECT when it has `directTls`, nor for a plain connection when it has `forHttp` and
// needs no challenge. With `forHttp` the stream then leads to the proxy itself, so a class that does not
// speak HTTP switches that off.
Ref<ByteStream> openTcpStream(const HostPort& target, bool tlsFollows, TcpSettings& settings,
                              uint32_t timeoutMs, SocketParams& sp, LogBase& log);

// Whether a caller's host name, as given and before any trimming, is one that may be connected to: none holds
// CR, LF or NUL, as they are or percent-encoded, wherever in the text. Logs why not.
bool hostNameIsClean(std::string_view host, LogBase& log);

// Whether `openTcpStream` leads to the HTTP proxy itself, which then expects requests with absolute URLs.
bool leadsToHttpProxy(bool tlsFollows, const TcpSettings& settings);

}  // namespace quorvan
