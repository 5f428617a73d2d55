#pragma once

#include "core/xstring.h"

namespace quorvan {

class LogBase;

struct HostPort {
  std::string host;
  int port = 0;

  // "host:port", with brackets round an IPv6 address.
  std::string toText() const;
};

// The SOCKS proxy to go through.
struct _clsSocksClient {
  int version = 0;  // 4, 5, or 0 for none
  XString hostname;
  int port = 1080;
  XString username;
  XString password = XString::secure();
};

// The HTTP proxy to go through.
struct _clsHttpProxyClient {
  static constexpr int defaultPort = 80;

  XString hostname;
  int port = defaultPort;
  XString authMethod;
  XString username;
  XString password = XString::secure();
  XString domain;

  bool directTls = false;   // TLS runs with the proxy itself
  bool useIeProxy = false;  // without a host, the proxy of the settings store applies
  bool forHttp = true;      // plain connections go to the proxy itself, without CONNECT

  bool hasHttpProxy() const { return !hostname.isEmpty() && port != 0; }

  // Whether the method needs a challenge from the proxy.
  bool isMultiStepProxyAuth() const;

  void setHttpProxyHostPort(std::string_view hostAndPort);

  // The host is empty when no proxy applies. The system's proxy, once found, becomes this object's own.
  HostPort getEffectiveHttpProxy(bool forTls, LogBase& log);

  void clearHttpProxy();
  void logHttpProxyInfo(LogBase& log) const;
};

}  // namespace quorvan
