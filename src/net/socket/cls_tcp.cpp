#include "net/socket/cls_tcp.h"

#include <algorithm>
#include <climits>

#include "core/string_ops.h"

namespace quorvan {
namespace {

// Users paste URLs where a host is asked for.
std::string bareHost(std::string_view text) {
  std::string host{text};
  replaceAllOccurrences(host, "http://", "");
  replaceAllOccurrences(host, "https://", "");
  removeAnyOf(host, "/");
  return host;
}

}  // namespace

void _clsTcp::copyTcpSettings(const _clsTcp& other) {
  TcpSettings copy = other.locked(other.m_tcp);

  const CritSecExitor lock{*this};
  copy.clientIpAddress = m_tcp.clientIpAddress;
  copy.clientPort = m_tcp.clientPort;
  copy.socks = m_tcp.socks;
  copy.httpProxy.forHttp = m_tcp.httpProxy.forHttp;
  m_tcp = std::move(copy);
}

// An address with a line break or a NUL is kept as given rather than trimmed into another one, so that each
// call that would use it fails.
void _clsTcp::put_ClientIpAddress(const XString& address) {
  const std::string_view given = address.view();
  const bool breaks = given.find_first_of(std::string_view{"\r\n\0", 3}) != std::string_view::npos;
  setLocked(m_tcp.clientIpAddress, breaks ? std::string{given} : bareHost(trimmed(given)));
}

void _clsTcp::put_ConnectTimeout(int seconds) {
  m_tcp.connectTimeoutMs = std::clamp(seconds, 0, INT_MAX / 1000) * 1000;
}

void _clsTcp::put_SocksVersion(int version) {
  setLocked(m_tcp.socks.version, version == 4 || version == 5 ? version : 0);
}

void _clsTcp::put_HttpProxyHostname(const XString& hostname) {
  setLocked(m_tcp.httpProxy.hostname, bareHost(toLowerAscii(hostname)));
}

}  // namespace quorvan
