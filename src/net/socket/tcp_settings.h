#pragma once

#include "core/atomic_value.h"
#include "net/socket/proxy_settings.h"
#include "runtime/settings.h"

namespace quorvan {

// All that it takes to open a TCP stream. The texts are guarded by the lock of the object that owns them.
struct TcpSettings {
  static constexpr int defaultSoSndBuf = 262'144;
  static constexpr int defaultSoRcvBuf = 4'194'304;

  AtomicValue<int> soSndBuf = defaultSoSndBuf;  // 0 leaves the size to the system
  AtomicValue<int> soRcvBuf = defaultSoRcvBuf;
  AtomicValue<bool> tcpNoDelay = false;
  AtomicValue<int> connectTimeoutMs = 30'000;
  AtomicValue<bool> preferIpv6 = QvSettings::preferIpv6.load();
  AtomicValue<int> bandwidthThrottleUp = 0;  // bytes per second; 0 sets no limit
  AtomicValue<int> bandwidthThrottleDown = 0;

  std::string clientIpAddress;
  AtomicValue<int> clientPort = 0;

  _clsSocksClient socks;
  _clsHttpProxyClient httpProxy;
};

}  // namespace quorvan
