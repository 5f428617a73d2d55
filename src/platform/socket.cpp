#include "platform/socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/socket_address.h"

namespace quorvan::platform {
namespace {

constexpr std::pair<int, SocketError> errorKinds[] = {
    {EAGAIN, SocketError::WouldBlock},
    {EINPROGRESS, SocketError::WouldBlock},
    {ECONNABORTED, SocketError::ConnectionAborted},
    {ECONNRESET, SocketError::ConnectionReset},
    {EPIPE, SocketError::ConnectionReset},
    {ECONNREFUSED, SocketError::ConnectionRefused},
    {ENOTCONN, SocketError::NotConnected},
    {ETIMEDOUT, SocketError::TimedOut},
    {ENETDOWN, SocketError::NetworkDown},
    {ENETUNREACH, SocketError::NetworkUnreachable},
    {EADDRINUSE, SocketError::AddressInUse},
    {EADDRNOTAVAIL, SocketError::AddressNotAvailable},
    {EACCES, SocketError::AccessDenied},
    {EPERM, SocketError::AccessDenied},
    {EAFNOSUPPORT, SocketError::FamilyNotSupported},
    {EPROTONOSUPPORT, SocketError::ProtocolNotSupported},
    {EMFILE, SocketError::NoDescriptors},
    {ENFILE, SocketError::NoDescriptors},
    {ENOBUFS, SocketError::NoBuffers},
    {EINVAL, SocketError::InvalidArgument},
};

SocketResult failure(int code) {
  for (const auto& [known, error] : errorKinds) {
    if (known == code) return {error, code};
  }
  return {SocketError::Other, code};
}

// Makes a system call, again if a signal interrupts it.
template <class Call>
SocketResult attempt(Call call) {
  for (;;) {
    const ssize_t result = call();
    if (result >= 0) return {.count = static_cast<size_t>(result)};
    if (errno != EINTR) return failure(errno);
  }
}

struct SystemAddress {
  SystemAddress() = default;

  explicit SystemAddress(const SocketAddress& address) {
    if (address.ip.family == IpFamily::V4) {
      sockaddr_in v4{.sin_family = AF_INET, .sin_port = htons(address.port)};
      std::memcpy(&v4.sin_addr, address.ip.bytes.data(), sizeof v4.sin_addr);
      std::memcpy(&storage, &v4, size = sizeof v4);
    } else {
      sockaddr_in6 v6{.sin6_family = AF_INET6, .sin6_port = htons(address.port)};
      v6.sin6_scope_id = address.ip.scopeId;
      std::memcpy(&v6.sin6_addr, address.ip.bytes.data(), sizeof v6.sin6_addr);
      std::memcpy(&storage, &v6, size = sizeof v6);
    }
  }

  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }

  sockaddr_storage storage{};
  socklen_t size = sizeof storage;
};

struct OptionName {
  int level;
  int name;
};

// In the order of SocketOption.
constexpr OptionName optionNames[] = {
    {SOL_SOCKET, SO_SNDBUF},    {SOL_SOCKET, SO_RCVBUF},    {IPPROTO_TCP, TCP_NODELAY},
    {SOL_SOCKET, SO_KEEPALIVE}, {SOL_SOCKET, SO_REUSEADDR}, {SOL_SOCKET, SO_BROADCAST},
};

template <class Value>
SocketResult writeOption(int descriptor, OptionName option, Value value) {
  return attempt([&] { return ::setsockopt(descriptor, option.level, option.name, &value, sizeof value); });
}

SocketResult readOption(int descriptor, OptionName option, int& value) {
  socklen_t size = sizeof value;
  return attempt([&] { return ::getsockopt(descriptor, option.level, option.name, &value, &size); });
}

pollfd watch(int descriptor, Readiness readiness) {
  return {descriptor, static_cast<short>(readiness == Readiness::Readable ? POLLIN : POLLOUT)};
}

SocketResult pollFor(std::span<pollfd> watched, uint32_t timeoutMs) {
  const uint64_t deadline = monotonicMs() + timeoutMs;
  uint64_t remaining = timeoutMs;

  for (;;) {
    const int ready = ::poll(watched.data(), watched.size(), std::min<uint64_t>(remaining, INT_MAX));
    if (ready >= 0) return {.count = static_cast<size_t>(ready)};
    if (errno != EINTR) return failure(errno);

    remaining = deadline - std::min(deadline, monotonicMs());
  }
}

}  // namespace

SocketAddress fromSystemAddress(const sockaddr& address) {
  if (address.sa_family == AF_INET) {
    sockaddr_in v4;
    std::memcpy(&v4, &address, sizeof v4);
    SocketAddress result{{IpFamily::V4}, ntohs(v4.sin_port)};
    std::memcpy(result.ip.bytes.data(), &v4.sin_addr, sizeof v4.sin_addr);
    return result;
  }

  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
  SocketAddress result{{IpFamily::V6, {}, v6.sin6_scope_id}, ntohs(v6.sin6_port)};
  std::memcpy(result.ip.bytes.data(), &v6.sin6_addr, sizeof v6.sin6_addr);
  return result;
}

Socket::~Socket() {
  if (m_descriptor >= 0) ::close(m_descriptor);
}

SocketResult Socket::open(IpFamily family, Kind kind) {
  const int type = kind == Kind::Stream ? SOCK_STREAM : SOCK_DGRAM;
  m_descriptor =
      ::socket(family == IpFamily::V4 ? AF_INET : AF_INET6, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (m_descriptor < 0) return failure(errno);

  return family == IpFamily::V6 ? writeOption(m_descriptor, {IPPROTO_IPV6, IPV6_V6ONLY}, 1) : SocketResult{};
}

SocketResult Socket::bind(const SocketAddress& address) const {
  SystemAddress local{address};
  return attempt([&] { return ::bind(m_descriptor, local.get(), local.size); });
}

SocketResult Socket::listen(int backlog) const {
  return attempt([&] { return ::listen(m_descriptor, backlog); });
}

SocketResult Socket::accept(Socket& accepted) const {
  return attempt([&] {
    return accepted.m_descriptor = ::accept4(m_descriptor, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  });
}

SocketResult Socket::connect(const SocketAddress& address) const {
  SystemAddress remote{address};
  if (::connect(m_descriptor, remote.get(), remote.size) == 0) return {};

  // An interrupted connect goes on by itself.
  return failure(errno == EINTR ? EINPROGRESS : errno);
}

SocketResult Socket::connectResult() const {
  int code = 0;
  const SocketResult result = readOption(m_descriptor, {SOL_SOCKET, SO_ERROR}, code);
  return code == 0 ? result : failure(code);
}

SocketResult Socket::receive(std::span<uint8_t> buffer) const {
  return attempt([&] { return ::recv(m_descriptor, buffer.data(), buffer.size(), 0); });
}

SocketResult Socket::peek() const {
  uint8_t byte;
  return attempt([&] { return ::recv(m_descriptor, &byte, 1, MSG_PEEK); });
}

SocketResult Socket::send(std::span<const uint8_t> bytes) const {
  return attempt([&] { return ::send(m_descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL); });
}

SocketResult Socket::sendTo(std::span<const uint8_t> bytes, const SocketAddress& address) const {
  SystemAddress remote{address};
  return attempt([&] {
    return ::sendto(m_descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL, remote.get(), remote.size);
  });
}

SocketResult Socket::wait(Readiness readiness, uint32_t timeoutMs) const {
  pollfd watched = watch(m_descriptor, readiness);
  return pollFor({&watched, 1}, timeoutMs);
}

SocketResult Socket::waitForAny(std::span<Watched> sockets, Readiness readiness, uint32_t timeoutMs) {
  std::vector<pollfd> watched;
  watched.reserve(sockets.size());
  for (const Watched& entry : sockets) watched.push_back(watch(entry.socket->m_descriptor, readiness));

  const SocketResult result = pollFor(watched, timeoutMs);
  for (size_t i = 0; i < sockets.size(); ++i) sockets[i].ready = watched[i].revents != 0;
  return result;
}

SocketResult Socket::shutdownSending() const {
  return attempt([&] { return ::shutdown(m_descriptor, SHUT_WR); });
}

void Socket::shutdownBoth() const {
  ::shutdown(m_descriptor, SHUT_RDWR);
}

void Socket::discardOnClose() const {
  writeOption(m_descriptor, {SOL_SOCKET, SO_LINGER}, linger{.l_onoff = 1, .l_linger = 0});
}

SocketResult Socket::setOption(SocketOption option, int value) const {
  return writeOption(m_descriptor, optionNames[static_cast<size_t>(option)], value);
}

std::optional<int> Socket::getOption(SocketOption option) const {
  int value = 0;
  if (!readOption(m_descriptor, optionNames[static_cast<size_t>(option)], value)) return std::nullopt;
  return value;
}

void Socket::setKeepAliveTimes(int idleSeconds, int intervalSeconds) const {
  writeOption(m_descriptor, {IPPROTO_TCP, TCP_KEEPIDLE}, idleSeconds);
  writeOption(m_descriptor, {IPPROTO_TCP, TCP_KEEPINTVL}, intervalSeconds);
}

std::optional<SocketAddress> Socket::localAddress() const {
  SystemAddress address;
  if (::getsockname(m_descriptor, address.get(), &address.size) != 0) return std::nullopt;
  return fromSystemAddress(*address.get());
}

std::optional<SocketAddress> Socket::remoteAddress() const {
  SystemAddress address;
  if (::getpeername(m_descriptor, address.get(), &address.size) != 0) return std::nullopt;
  return fromSystemAddress(*address.get());
}

}  // namespace quorvan::platform
