#pragma once

#include <functional>

#include "net/socket/byte_stream.h"
#include "net/socket/proxy_settings.h"

namespace quorvan {

// What a proxy client needs for one attempt to reach the target.
struct ProxyCall {
  HostPort target;
  bool tlsFollows;

  // Opens a new connection to a proxy.
  std::function<Ref<ByteStream>(const HostPort& proxy)> dial;

  uint32_t lookupTimeoutMs;
  uint32_t idleTimeoutMs;
};

// Each returns the stream to the target.

// The target is resolved here: there is no SOCKS4a.
Ref<ByteStream> socks4Connect(const ProxyCall& call, const _clsSocksClient& proxy, SocketParams& sp,
                              LogBase& log);

// RFC 1928, without authentication or with a password (RFC 1929). Only names without a dot are resolved here.
Ref<ByteStream> socks5Connect(const ProxyCall& call, const _clsSocksClient& proxy, SocketParams& sp,
                              LogBase& log);

// CONNECT (RFC 9110, section 9.3.6), with Basic or NTLM.
Ref<ByteStream> httpProxyConnect(const ProxyCall& call, const _clsHttpProxyClient& proxy, SocketParams& sp,
                                 LogBase& log);

}  // namespace quorvan
