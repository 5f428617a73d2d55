#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace quorvan::platform {

enum class IpFamily : uint8_t { V4, V6 };

// In network byte order. An IPv4 address uses the first four bytes; all zeros mean any address.
struct IpAddress {
  IpFamily family = IpFamily::V4;
  std::array<uint8_t, 16> bytes{};
  uint32_t scopeId = 0;

  bool operator==(const IpAddress&) const = default;
};

struct SocketAddress {
  IpAddress ip;
  uint16_t port = 0;
};

enum class SocketError : uint8_t {
  None,
  WouldBlock,  // also a connect that is under way
  ConnectionAborted,
  ConnectionReset,
  ConnectionRefused,
  NotConnected,
  TimedOut,
  NetworkDown,
  NetworkUnreachable,
  AddressInUse,
  AddressNotAvailable,
  AccessDenied,
  FamilyNotSupported,
  ProtocolNotSupported,
  NoDescriptors,
  NoBuffers,
  InvalidArgument,
  Other,
};

// What came of a call: true for success.
struct SocketResult {
  SocketError error = SocketError::None;
  int systemCode = 0;
  size_t count = 0;  // the bytes moved, or the sockets that are ready

  explicit operator bool() const { return error == SocketError::None; }
  bool wouldBlock() const { return error == SocketError::WouldBlock; }
};

enum class SocketOption { SendBuffer, ReceiveBuffer, NoDelay, KeepAlive, ReuseAddress, Broadcast };
enum class Readiness { Readable, Writeable };

// Owns one descriptor, which never blocks, is not inherited by child processes and raises no signal. A socket
// of the IPv6 family carries IPv6 only.
class Socket {
public:
  enum class Kind { Stream, Datagram };

  Socket() = default;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  SocketResult open(IpFamily family, Kind kind);
  SocketResult bind(const SocketAddress& address) const;
  SocketResult listen(int backlog) const;
  SocketResult accept(Socket& accepted) const;

  // After `WouldBlock`, wait until the socket is writeable and ask `connectResult`.
  SocketResult connect(const SocketAddress& address) const;
  SocketResult connectResult() const;

  // A count of 0 from `receive` or `peek` is the peer's FIN.
  SocketResult receive(std::span<uint8_t> buffer) const;
  SocketResult peek() const;
  SocketResult send(std::span<const uint8_t> bytes) const;
  SocketResult sendTo(std::span<const uint8_t> bytes, const SocketAddress& address) const;

  // A count of 0 when the time ran out. A socket that has failed or was closed by the peer is ready.
  SocketResult wait(Readiness readiness, uint32_t timeoutMs) const;

  SocketResult shutdownSending() const;

  // Also ends the waits of other threads.
  void shutdownBoth() const;

  // Makes closing send a reset.
  void discardOnClose() const;

  SocketResult setOption(SocketOption option, int value) const;
  std::optional<int> getOption(SocketOption option) const;
  void setKeepAliveTimes(int idleSeconds, int intervalSeconds) const;

  std::optional<SocketAddress> localAddress() const;
  std::optional<SocketAddress> remoteAddress() const;

  struct Watched {
    const Socket* socket;
    bool ready = false;
  };

  static SocketResult waitForAny(std::span<Watched> sockets, Readiness readiness, uint32_t timeoutMs);

private:
  friend class PollSet;

  int m_descriptor = -1;
};

}  // namespace quorvan::platform
