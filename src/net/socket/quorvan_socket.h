#pragma once

#include <memory>
#include <mutex>

#include "core/failure.h"
#include "net/socket/bandwidth_throttle.h"
#include "net/socket/byte_stream.h"
#include "net/socket/performance_mon.h"
#include "net/socket/tcp_settings.h"
#include "platform/socket.h"

namespace quorvan {

struct ListenOptions {
  int backlog = 1;
  bool reuseAddress = true;
  bool keepAlive = false;
};

// A TCP socket, connected or listening: the bottom layer of every connection. It is made open, by one of the
// static functions or by accepting, and once closed it stays closed.
class QuorvanSocket final : public ByteStream {
public:
  // Shared, so that closing cannot take the descriptor from under a thread that is still using it.
  using Handle = std::shared_ptr<const platform::Socket>;

  QuorvanSocket(Handle handle, bool listening);
  ~QuorvanSocket() override;

  // Straight to the host, whatever proxies the settings name. Failure sets `connectFailReason`.
  static Ref<QuorvanSocket> connectSocket(const HostPort& target, const TcpSettings& settings,
                                          SocketParams& sp, LogBase& log);

  // On `ClientIpAddress`, or on every address of the preferred family. Port 0 lets the system choose.
  static Ref<QuorvanSocket> listenOnPort(int port, const ListenOptions& options, const TcpSettings& settings,
                                         SocketParams& sp, LogBase& log);
  static Ref<QuorvanSocket> listenOnPortRange(int firstPort, int lastPort, const ListenOptions& options,
                                              const TcpSettings& settings, LogBase& log);

  Ref<QuorvanSocket> acceptNextConnection(uint32_t maxWaitMs, SocketParams& sp, LogBase& log);

  bool receive(DataBuffer& out, size_t wanted, uint32_t timeoutMs, SocketParams& sp, LogBase& log) override;
  bool send(ByteView bytes, uint32_t timeoutMs, SocketParams& sp, LogBase& log) override;
  bool waitReadable(uint32_t timeoutMs, SocketParams& sp, LogBase& log) override;
  bool hasBufferedData() const override { return false; }
  bool isConnected(LogBase& log) override;
  bool close(const CloseOptions& options, SocketParams& sp, LogBase& log) override;
  Ref<QuorvanSocket> getUnderlyingSocket() override { return Ref{this}; }

  [[nodiscard]] bool waitWriteable(uint32_t timeoutMs, SocketParams& sp, LogBase& log);

  // As many bytes as the system takes at once, and at least one.
  std::optional<size_t> sendSome(ByteView bytes, uint32_t timeoutMs, SocketParams& sp, LogBase& log);

  // Tells the peer that nothing more will be sent. Receiving goes on.
  bool sendFinOnly(LogBase& log);

  // A socket closes when it meets the peer's FIN, unless it is told to stay open for sending.
  void allowHalfClose() { m_allowHalfClose = true; }

  // At once, without a farewell.
  void closeSocket();

  // Null once closed.
  Handle getSocketHandle() const;

  bool isListening() const { return m_listening; }

  // Empty once closed.
  HostPort getLocalAddress() const;
  HostPort getRemoteAddress() const;

  // The buffer sizes, TCP_NODELAY and the throttles.
  void applySettings(const TcpSettings& settings, LogBase& log);

  void setTcpNoDelay(bool on, LogBase& log);
  void setKeepAlive(bool on);
  void setSoSndBuf(int size, LogBase& log);
  void setSoRcvBuf(int size, LogBase& log);
  void logSocketOptions(LogBase& log) const;

  void setBandwidthThrottleUp(int bytesPerSec) { m_upThrottle.setRate(bytesPerSec); }
  void setBandwidthThrottleDown(int bytesPerSec) { m_downThrottle.setRate(bytesPerSec); }

  // The monitors are fed only while this is on.
  void setPerfMonitoring(bool on) { m_rateReporting = on; }
  bool getPerfMonitoring() const { return m_rateReporting; }
  PerformanceMon& performance(Direction direction);

private:
  static Ref<QuorvanSocket> create(platform::IpFamily family, bool listening, const TcpSettings& settings,
                                   LogBase& log);
  static Ref<QuorvanSocket> connectToAddress(const platform::SocketAddress& address,
                                             const TcpSettings& settings, SocketParams& sp, LogBase& log);
  static Ref<QuorvanSocket> connectToName(const HostPort& target, const TcpSettings& settings,
                                          SocketParams& sp, LogBase& log);
  static Ref<QuorvanSocket> createForListening(const ListenOptions& options, const TcpSettings& settings,
                                               LogBase& log);

  platform::SocketResult bindToPort(platform::IpFamily family, const std::string& address, int port,
                                    LogBase& log);
  bool listen(int backlog, LogBase& log);
  bool connect(const platform::SocketAddress& address, uint32_t timeoutMs, SocketParams& sp, LogBase& log);
  bool waitUntil(platform::Readiness readiness, uint32_t timeoutMs, SocketParams& sp, LogBase& log);
  bool endReceiving(const platform::SocketResult& result, SocketParams& sp, LogBase& log);
  Failure failSending(const platform::SocketResult& result, SocketParams& sp, LogBase& log);
  bool closeAfterError(const platform::SocketResult& result, SocketParams& sp, LogBase& log);
  bool failClosed(SocketParams& sp) const;
  bool waitToSendMore(uint32_t timeoutMs, SocketParams& sp, LogBase& log);
  bool drainUntilPeerCloses(const platform::Socket& socket, uint32_t maxWaitMs, SocketParams& sp,
                            LogBase& log);

  mutable std::mutex m_handleMutex;
  Handle m_handle;
  const bool m_listening;
  std::atomic<bool> m_finSent = false;
  std::atomic<bool> m_allowHalfClose = false;
  std::atomic<bool> m_rateReporting = false;

  // Why the socket closed, for the calls that come afterwards.
  std::atomic<SocketErrorKind> m_closingError = SocketErrorKind::None;

  BandwidthThrottle m_upThrottle;
  BandwidthThrottle m_downThrottle;
  PerformanceMon m_sendMon{Direction::Send};
  PerformanceMon m_receiveMon{Direction::Receive};
};

}  // namespace quorvan
