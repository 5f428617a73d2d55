#pragma once

#include "net/socket/socket_params.h"
#include "net/socket/tcp_settings.h"
#include "runtime/cls_base.h"

namespace quorvan {

// The base of every API class that connects: its TCP and proxy settings as properties.
class _clsTcp : public ClsBase {
public:
  // For a caller that holds the object's lock.
  TcpSettings& tcpSettings() { return m_tcp; }
  const TcpSettings& tcpSettings() const { return m_tcp; }

  // Leaves out the client address and port, the SOCKS proxy and `HttpProxyForHttp`.
  void copyTcpSettings(const _clsTcp& other);

  int get_ConnectFailReason() const { return static_cast<int>(m_connectFailReason.get()); }
  void setConnectFailReason(ConnectFailure reason) { m_connectFailReason = reason; }

  // A class overrides these setters to pass the value on to its open connections.
  int get_SoSndBuf() const { return m_tcp.soSndBuf; }
  virtual void put_SoSndBuf(int size) { m_tcp.soSndBuf = size; }
  int get_SoRcvBuf() const { return m_tcp.soRcvBuf; }
  virtual void put_SoRcvBuf(int size) { m_tcp.soRcvBuf = size; }
  bool get_TcpNoDelay() const { return m_tcp.tcpNoDelay; }
  virtual void put_TcpNoDelay(bool on) { m_tcp.tcpNoDelay = on; }
  int get_BandwidthThrottleUp() const { return m_tcp.bandwidthThrottleUp; }
  virtual void put_BandwidthThrottleUp(int bytesPerSec) { m_tcp.bandwidthThrottleUp = bytesPerSec; }
  int get_BandwidthThrottleDown() const { return m_tcp.bandwidthThrottleDown; }
  virtual void put_BandwidthThrottleDown(int bytesPerSec) { m_tcp.bandwidthThrottleDown = bytesPerSec; }

  XString get_ClientIpAddress() const { return locked(m_tcp.clientIpAddress); }
  void put_ClientIpAddress(const XString& address);
  int get_ClientPort() const { return m_tcp.clientPort; }
  void put_ClientPort(int port) { m_tcp.clientPort = port; }
  int get_ConnectTimeoutMs() const { return m_tcp.connectTimeoutMs; }
  void put_ConnectTimeoutMs(int milliseconds) { m_tcp.connectTimeoutMs = milliseconds; }
  int get_ConnectTimeout() const { return m_tcp.connectTimeoutMs / 1000; }
  void put_ConnectTimeout(int seconds);
  bool get_PreferIpv6() const { return m_tcp.preferIpv6; }
  void put_PreferIpv6(bool prefer) { m_tcp.preferIpv6 = prefer; }

  int get_SocksVersion() const { return locked(m_tcp.socks.version); }
  void put_SocksVersion(int version);
  XString get_SocksHostname() const { return locked(m_tcp.socks.hostname); }
  void put_SocksHostname(const XString& text) { setLocked(m_tcp.socks.hostname, text); }
  int get_SocksPort() const { return locked(m_tcp.socks.port); }
  void put_SocksPort(int value) { setLocked(m_tcp.socks.port, value); }
  XString get_SocksUsername() const { return locked(m_tcp.socks.username); }
  void put_SocksUsername(const XString& text) { setLocked(m_tcp.socks.username, text); }
  XString get_SocksPassword() const { return locked(m_tcp.socks.password); }
  void put_SocksPassword(const XString& password) { setLocked(m_tcp.socks.password, password); }

  XString get_HttpProxyHostname() const { return locked(m_tcp.httpProxy.hostname); }
  void put_HttpProxyHostname(const XString& hostname);
  int get_HttpProxyPort() const { return locked(m_tcp.httpProxy.port); }
  void put_HttpProxyPort(int value) { setLocked(m_tcp.httpProxy.port, value); }
  XString get_HttpProxyAuthMethod() const { return locked(m_tcp.httpProxy.authMethod); }
  void put_HttpProxyAuthMethod(const XString& text) { setLocked(m_tcp.httpProxy.authMethod, text); }
  XString get_HttpProxyUsername() const { return locked(m_tcp.httpProxy.username); }
  void put_HttpProxyUsername(const XString& text) { setLocked(m_tcp.httpProxy.username, text); }
  XString get_HttpProxyPassword() const { return locked(m_tcp.httpProxy.password); }
  void put_HttpProxyPassword(const XString& password) { setLocked(m_tcp.httpProxy.password, password); }
  XString get_HttpProxyDomain() const { return locked(m_tcp.httpProxy.domain); }
  void put_HttpProxyDomain(const XString& text) { setLocked(m_tcp.httpProxy.domain, text); }
  bool get_HttpProxyDirectTls() const { return locked(m_tcp.httpProxy.directTls); }
  void put_HttpProxyDirectTls(bool value) { setLocked(m_tcp.httpProxy.directTls, value); }
  bool get_HttpProxyForHttp() const { return locked(m_tcp.httpProxy.forHttp); }
  void put_HttpProxyForHttp(bool value) { setLocked(m_tcp.httpProxy.forHttp, value); }
  bool get_UseIEProxy() const { return locked(m_tcp.httpProxy.useIeProxy); }
  void put_UseIEProxy(bool value) { setLocked(m_tcp.httpProxy.useIeProxy, value); }

protected:
  // Read and write a field under the object's lock.
  template <class Field>
  Field locked(const Field& field) const {
    const CritSecExitor lock{*this};
    return field;
  }

  template <class Field>
  void setLocked(Field& field, const std::type_identity_t<Field>& value) {
    const CritSecExitor lock{*this};
    field = value;
  }

private:
  TcpSettings m_tcp;
  AtomicValue<ConnectFailure> m_connectFailReason;
};

}  // namespace quorvan
