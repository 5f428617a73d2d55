// The properties that reach into the connection, and the counters.
#include <algorithm>
#include <climits>

#include "core/ascii.h"
#include "net/connection/cls_socket.h"
#include "net/socket/host_resolver.h"
#include "platform/clock.h"
#include "runtime/method_frame.h"
#include "text/convert/charset.h"
#include "text/strings/text_bytes.h"

namespace quorvan {

// An unknown name frames received bytes as UTF-8, but no text is sent or received in it: the call fails
// naming it.
void ClsSocket::put_StringCharset(const XString& charset) {
  const int codePage = _qvCharset{charset}.getCodePage();
  m_options.stringCodePage = codePage == codepage::kNone ? codepage::kUtf8 : codePage;
  m_options.stringCharsetUnknown = namesUnknownCharset(charset.view());
  setGuarded(m_options.stringCharset, charset);
}

std::string ClsSocket::stringCharsetName() const {
  const XString name = get_StringCharset();
  return _qvCharset{name}.getCodePage() == codepage::kNone && !namesUnknownCharset(name.view())
             ? std::string{"utf-8"}
             : name.getUtf8();
}

void ClsSocket::put_KeepAlive(bool on) {
  m_options.keepAlive = on;
  if (const auto connection = getConnectionRef()) connection->SetKeepAlive(on);
}

void ClsSocket::put_MaxReadIdleMs(int milliseconds) {
  m_options.maxReadIdleMs = milliseconds;
  if (const auto connection = getConnectionRef()) connection->setMaxReadIdleMs(milliseconds);
}

void ClsSocket::put_SoSndBuf(int size) {
  _clsTcp::put_SoSndBuf(size);
  LogNull quiet;
  if (const auto connection = getConnectionRef()) connection->setSoSndBuf(size, quiet);
}

void ClsSocket::put_SoRcvBuf(int size) {
  _clsTcp::put_SoRcvBuf(size);
  LogNull quiet;
  if (const auto connection = getConnectionRef()) connection->setSoRcvBuf(size, quiet);
}

void ClsSocket::put_TcpNoDelay(bool on) {
  _clsTcp::put_TcpNoDelay(on);
  LogNull quiet;
  if (const auto connection = getConnectionRef()) connection->setTcpNoDelay(on, quiet);
}

void ClsSocket::put_BandwidthThrottleUp(int bytesPerSec) {
  _clsTcp::put_BandwidthThrottleUp(bytesPerSec);
  if (const auto connection = getConnectionRef()) connection->setBandwidthThrottleUp(bytesPerSec);
}

void ClsSocket::put_BandwidthThrottleDown(int bytesPerSec) {
  _clsTcp::put_BandwidthThrottleDown(bytesPerSec);
  if (const auto connection = getConnectionRef()) connection->setBandwidthThrottleDown(bytesPerSec);
}

bool ClsSocket::get_IsConnected() {
  const Ref<Socket2> connection = getConnectionRef();
  LogNull quiet;
  return connection && connection->isConnected(quiet);
}

HostPort ClsSocket::localAddress() const {
  const Ref<Socket2> connection = getConnectionRef();
  return connection ? connection->getSockName() : HostPort{};
}

HostPort ClsSocket::remoteAddress() const {
  const Ref<Socket2> connection = getConnectionRef();
  return connection ? connection->getPeerName() : HostPort{};
}

XString ClsSocket::get_MyIpAddress() const {
  return getLocalIpAddress();
}

int ClsSocket::get_ReceivedCount() const {
  const Ref<Socket2> connection = getConnectionRef();
  return connection ? static_cast<int>(std::min<uint64_t>(connection->getBytesReceived(), INT_MAX)) : 0;
}

void ClsSocket::put_ReceivedCount(int count) {
  if (const auto connection = getConnectionRef()) connection->setBytesReceived(std::max(count, 0));
}

int ClsSocket::bytesPerSec(Direction direction) const {
  const Ref<Socket2> connection = getConnectionRef();
  const uint64_t rate = connection ? connection->getBytesPerSec(direction) : 0;
  return rate <= INT_MAX ? static_cast<int>(rate) : 0;
}

void ClsSocket::ResetPerf(bool receiveRate) {
  const LightFrame call{*this, "ResetPerf"};
  if (const auto connection = getConnectionRef()) {
    connection->resetPerformanceMon(receiveRate ? Direction::Receive : Direction::Send);
  }
}

int ClsSocket::get_ElapsedSeconds() const {
  const uint64_t startMs = m_options.timingStartMs;
  return startMs == 0 ? 0 : static_cast<int>((platform::monotonicMs() - startMs) / 1000);
}

void ClsSocket::StartTiming() {
  if (const Ref<ClsSocket> child = getSelectedSocket()) child->StartTiming();
  m_options.timingStartMs = platform::monotonicMs();
}

void ClsSocket::addToSessionLog(std::string_view name, ByteView bytes) {
  if (m_options.keepSessionLog) m_sessionLog.addData(name, bytes);
}

void ClsSocket::ClearSessionLog() {
  m_lastMethodFailed = false;
  m_sessionLog.clear();
}

}  // namespace quorvan
