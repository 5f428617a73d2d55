#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "net/socket/byte_stream.h"

namespace quorvan {

// A stream with a read-ahead buffer, from which TLS, SSH and the proxy clients take their framed messages. It
// receives in large blocks, and a message stays in the buffer until it is whole, so a time-out loses nothing:
//
//   if (!endpoint.fill(headerSize, timeoutMs, sp, log)) return false;
//   const size_t size = headerSize + lengthIn(endpoint.buffered());
//   if (!endpoint.fill(size, timeoutMs, sp, log)) return false;
//   handle(endpoint.buffered().first(size));
//   endpoint.consume(size);
//
// The buffer belongs to the one receiving thread.
class TlsEndpoint final : public ByteStream {
public:
  // `readAhead` is what an earlier reader had already taken from `lower`.
  explicit TlsEndpoint(Ref<ByteStream> lower, DataBuffer readAhead = {});

  // Until at least `count` bytes are buffered.
  [[nodiscard]] bool fill(size_t count, uint32_t timeoutMs, SocketParams& sp, LogBase& log);

  // Valid until the next `fill`. The bytes may be decrypted in place.
  MutableBytes buffered() { return {m_pending.data(), m_pending.size()}; }
  void consume(size_t count);

  // Appends exactly `count` bytes, or none.
  [[nodiscard]] bool readBytes(size_t count, DataBuffer& out, uint32_t timeoutMs, SocketParams& sp,
                               LogBase& log);

  // One line with its line feed. Fails when that would be longer than `maxSize`.
  std::optional<std::string> readUntilLf(size_t maxSize, uint32_t timeoutMs, SocketParams& sp, LogBase& log);

  // The stream on which the next protocol goes on: the one below, or this one while it holds bytes.
  Ref<ByteStream> remainder();

  bool receive(DataBuffer& out, size_t wanted, uint32_t timeoutMs, SocketParams& sp, LogBase& log) override;
  bool send(ByteView bytes, uint32_t timeoutMs, SocketParams& sp, LogBase& log) override;
  bool waitReadable(uint32_t timeoutMs, SocketParams& sp, LogBase& log) override;
  bool hasBufferedData() const override;
  bool isConnected(LogBase& log) override;
  bool close(const CloseOptions& options, SocketParams& sp, LogBase& log) override;
  Ref<QuorvanSocket> getUnderlyingSocket() override;

private:
  const Ref<ByteStream> m_lower;
  DataBuffer m_pending;
  std::atomic<bool> m_hasPending;  // for the threads that may not look at the buffer
};

}  // namespace quorvan
