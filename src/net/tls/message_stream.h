#pragma once

#include "net/tls/record_layer.h"

namespace quorvan::tls {

struct HandshakeMessage {
  HandshakeType type = HandshakeType::HelloRequest;
  DataBuffer bytes;  // With the header. Empty for a ChangeCipherSpec.

  ByteView body() const { return bytes.empty() ? ByteView{} : bytes.view().subspan(messageHeaderSize); }
};

// Sorts incoming records: it acts on alerts, joins handshake messages, and lets application data pass only
// while that is allowed. It belongs to the receiving thread.
class MessageStream {
public:
  explicit MessageStream(RecordLayer& records) : m_records{records} {}

  // Reads one record. Application data is appended to `data`.
  [[nodiscard]] bool readRecord(DataBuffer& data, const Call& call);

  bool hasMessage() const;
  HandshakeType nextMessageType() const;
  HandshakeMessage takeMessage();

  // Whether even a part of a message is waiting, which must not be so when the keys change.
  bool hasHandshakeBytes() const { return !m_handshakeBytes.empty(); }

  // Application data is good only under keys that a Finished message has confirmed.
  void allowApplicationData(bool allow) { m_dataAllowed = allow; }

  // Counts something that brought the connection no further, and fails when the peer sends nothing else.
  [[nodiscard]] bool countIdle(const Call& call);
  void noteProgress() { m_idleCount = 0; }

  bool closeNotifyReceived() const { return m_closeNotifyReceived; }

  // Whether a no_renegotiation warning came since the last call.
  bool takeRenegotiationRefusal() { return std::exchange(m_renegotiationRefused, false); }

private:
  bool processApplicationData(ByteView payload, const Call& call);
  bool processAlert(ByteView payload, const Call& call);
  bool processChangeCipherSpec(ByteView payload, const Call& call);
  bool processHandshakeRecord(ByteView payload, const Call& call);
  size_t nextMessageSize() const;

  RecordLayer& m_records;
  DataBuffer m_handshakeBytes;
  size_t m_idleCount = 0;
  bool m_changeCipherSpecWaiting = false;
  bool m_dataAllowed = false;
  bool m_renegotiationRefused = false;
  std::atomic<bool> m_closeNotifyReceived = false;
};

}  // namespace quorvan::tls
