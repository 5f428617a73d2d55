#pragma once

#include <mutex>

#include "net/tls/handshake.h"

namespace quorvan {

// One TLS connection, client or server, as a layer over any byte stream. It is used for one `handshake` and
// what follows it.
//
// A receive carries out the renegotiations that the peer asks for, under the settings of the last handshake.
// Sends on other threads wait meanwhile.
class SChannelQuorvan final : public ByteStream {
public:
  explicit SChannelQuorvan(Ref<ByteStream> lower);

  // Includes the checks of the peer's certificates. Failure closes the stream and sets `connectFailReason`.
  [[nodiscard]] bool handshake(tls::HandshakeConfig config, SocketParams& sp, LogBase& log);

  // Only where the peer supports RFC 5746, and never in TLS 1.3. A peer that declines stays connected.
  [[nodiscard]] bool tlsRenegotiate(tls::HandshakeConfig config, SocketParams& sp, LogBase& log);

  // Exchanges close_notify alerts and gives the stream on which the connection goes on in the clear.
  Ref<ByteStream> endTls(uint32_t timeoutMs, SocketParams& sp, LogBase& log);

  // Of the last handshake. Any thread may ask.
  tls::HandshakeConfig config() const;
  tls::HandshakeOutcome outcome() const;
  bool isServer() const { return config().role == tls::Role::Server; }

  bool receive(DataBuffer& out, size_t wanted, uint32_t timeoutMs, SocketParams& sp, LogBase& log) override;
  bool send(ByteView bytes, uint32_t timeoutMs, SocketParams& sp, LogBase& log) override;
  bool waitReadable(uint32_t timeoutMs, SocketParams& sp, LogBase& log) override;
  bool hasBufferedData() const override;
  bool isConnected(LogBase& log) override;
  bool close(const CloseOptions& options, SocketParams& sp, LogBase& log) override;
  Ref<QuorvanSocket> getUnderlyingSocket() override;

private:
  // All of these need the read lock.
  bool runHandshake(tls::HandshakeConfig config, const tls::HandshakeOutcome* previous, SocketParams& sp,
                    LogBase& log);
  bool renegotiate(tls::HandshakeConfig config, bool askClient, SocketParams& sp, LogBase& log);
  bool receiveApplicationData(DataBuffer& out, const tls::Call& call);
  void receiveBufferedRecords(DataBuffer& out, LogBase& log);
  bool processLateMessage(const tls::Call& call);
  bool answerRenegotiation(const tls::Call& call);
  bool processKeyUpdate(const tls::Call& call);
  bool readCloseNotify(const tls::Call& call);
  void notePending() { m_hasPending = !m_pending.empty() || m_incoming.hasMessage(); }

  bool sendCloseNotify(const tls::Call& call);

  // Needs the write lock.
  bool sendDueKeyUpdate(LogBase& log);

  // TLS 1.3, which only a client speaks here. The reader moves the server's secret on and the writer ours.
  std::unique_ptr<tls::TlsSecurityParams> nextSecurityParams(tls::Role writer, LogBase& log);

  tls::RecordLayer m_records;

  // Taken before the record layer's write lock.
  QuorvanCritSec m_readLock;
  tls::MessageStream m_incoming{m_records};
  DataBuffer m_pending;  // Application data that no receive has asked for yet.
  bool m_endReported = false;
  std::atomic<bool> m_hasPending = false;
  std::atomic<bool> m_closeNotifySent = false;

  std::optional<tls::Tls13KeySchedule> m_keySchedule;
  std::atomic<bool> m_keyUpdateDue = false;  // The server asked for our KeyUpdate.

  // Written under the read lock and this mutex, so either is enough for reading.
  mutable std::mutex m_stateMutex;
  tls::HandshakeConfig m_config;
  tls::HandshakeOutcome m_outcome;
};

}  // namespace quorvan
