#pragma once

#include <set>

#include "net/ssh/transport.h"
#include "transfer/sftp/sftp_protocol.h"

namespace quorvan {

// One packet from the server. `body` follows the request id and lasts until the next read.
struct SftpReply {
  SftpPacket type{};
  uint32_t id = 0;
  ByteView body;

  bool is(SftpPacket wanted) const { return type == wanted; }
};

// Builds packets in one buffer: `begin` writes the head, `end` fills in the length.
class SftpPacketWriter {
public:
  explicit SftpPacketWriter(DataBuffer& out) : m_out{out} {}

  ByteWriter begin(SftpPacket type, std::optional<uint32_t> id);
  void end();

private:
  DataBuffer& m_out;
  size_t m_start = 0;
};

// The SFTP byte stream of one session channel: packets out, and whole packets in, however the channel's
// data divides them. It does not know what the requests mean; it only keeps their ids.
class SftpChannel {
public:
  // A packet longer than this is a broken or hostile stream.
  static constexpr uint32_t maxPacketLength = 4'000'000;

  SftpChannel(Ref<SshTransport> transport, Ref<SshChannel> channel, uint32_t& nextRequestId);
  ~SftpChannel();

  SftpChannel(const SftpChannel&) = delete;
  SftpChannel& operator=(const SftpChannel&) = delete;

  const Ref<SshTransport>& transport() const { return m_transport; }
  uint32_t serverInitialWindow() const { return m_serverInitialWindow; }
  bool isOpen() const;
  uint32_t nextId();

  // Waits for the server's window as needed.
  [[nodiscard]] bool send(ByteView packets, uint32_t timeoutMs, SocketParams& sp, LogBase& log);

  // The next packet, whatever its id.
  [[nodiscard]] std::optional<SftpReply> readPacket(uint32_t timeoutMs, SocketParams& sp, LogBase& log);

  // Sends one request; its id, or nothing.
  [[nodiscard]] std::optional<uint32_t> request(SftpPacket type, ByteView body, uint32_t timeoutMs,
                                                SocketParams& sp, LogBase& log);

  // The next reply with this id. Replies to abandoned requests are passed over; when this one gets none,
  // it is abandoned in turn.
  [[nodiscard]] std::optional<SftpReply> awaitReply(uint32_t id, uint32_t timeoutMs, SocketParams& sp,
                                                    LogBase& log);

  // One request and the reply with its id. Replies to abandoned requests are passed over; when this one
  // gets none, it is abandoned in turn.
  [[nodiscard]] std::optional<SftpReply> exchange(SftpPacket type, ByteView body, uint32_t timeoutMs,
                                                  SocketParams& sp, LogBase& log);

  // A reply that comes later for this id is dropped.
  void abandon(uint32_t id) { m_abandoned.insert(id); }
  bool dropIfAbandoned(uint32_t id, LogBase& log);

  // What the server's subsystem wrote to stderr, since the last call.
  std::string takeStderr();

private:
  bool fill(size_t needed, uint32_t timeoutMs, SocketParams& sp, LogBase& log);

  const Ref<SshTransport> m_transport;
  const Ref<SshChannel> m_channel;
  uint32_t& m_nextRequestId;
  uint32_t m_serverInitialWindow = 0;  // what the server's window was before anything was sent

  DataBuffer m_in;
  size_t m_position = 0;
  std::set<uint32_t> m_abandoned;
};

}  // namespace quorvan
