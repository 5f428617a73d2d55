#pragma once

#include "core/byte_writer.h"
#include "net/tls/handshake_config.h"
#include "net/tls/key_derivation.h"
#include "net/tls/message_stream.h"
#include "net/tls/session_info.h"
#include "net/tls/tls13_key_schedule.h"

namespace quorvan::tls {

// What a handshake leaves behind, complete only when it succeeded.
struct HandshakeOutcome {
  Version version = Version::None;
  const CipherSuite* suite = nullptr;
  CertList peerCerts;
  bool serverCertVerified = false;
  std::vector<std::string> requestedCaDns;
  TlsSessionInfo session;

  // RFC 5746: what ties a renegotiation to this handshake.
  bool secureRenegotiation = false;
  DataBuffer clientVerifyData;
  DataBuffer serverVerifyData;

  // TLS 1.3 was offered, and nothing like a ServerHello came back.
  bool tls13WentUnanswered = false;

  // The peer turned a renegotiation down, and the connection goes on as it was.
  bool declined = false;
};

// The connection as a handshake sees it. The caller holds both its sides.
struct HandshakeContext {
  RecordLayer& records;
  MessageStream& incoming;
  DataBuffer& applicationData;  // Takes what the peer sends during a renegotiation.
  const HandshakeConfig& config;
  const HandshakeOutcome* previous;  // Null in the first handshake.
  Call call;
};

// What the handshakes of both roles share. Each is a series of states that wait for one message. A state's
// function looks at the message, accepts it or leaves it for the next state, and sends what is due.
class Handshake {
public:
  virtual ~Handshake() = default;

  [[nodiscard]] bool run();
  HandshakeOutcome& outcome() { return m_outcome; }

  // After a TLS 1.3 handshake, the secrets from which the connection's later keys follow.
  virtual std::optional<Tls13KeySchedule> takeKeySchedule() { return std::nullopt; }

protected:
  explicit Handshake(const HandshakeContext& context);

  virtual bool start() = 0;
  virtual bool step() = 0;
  virtual bool isComplete() const = 0;

  // Whether the peer has yet to say hello.
  virtual bool awaitsHello() const = 0;

  // The message in hand.
  bool nextIs(HandshakeType type) const { return m_message.type == type; }
  [[nodiscard]] bool expect(HandshakeType type, std::string_view otherwise);
  ByteView body() const { return m_message.body(); }

  // Adds it to the transcript. Its body stays valid until the state's function returns.
  void accept();

  // Adds a message to the flight, which `sendFlight` sends in one piece.
  template <class WriteBody>
  void addMessage(HandshakeType type, WriteBody&& writeBody) {
    if (isTracing()) logHandshakeMessageType("sendingMessageType", type, m_log);
    const size_t start = m_transcript.size();
    ByteWriter out{m_transcript};
    out.u8(code(type)).nested(3, [&] { writeBody(out); });
    m_flight.append(m_transcript.view().subspan(start));
    if (!out.ok()) m_flightOverflowed = true;
  }

  [[nodiscard]] bool addChangeCipherSpec();
  [[nodiscard]] bool sendFlight(Reason reasonOfFailure);

  [[nodiscard]] bool installIncomingKeys(const TrafficKeys& keys);
  [[nodiscard]] bool installOutgoingKeys(const TrafficKeys& keys);

  // The end of a handshake up to TLS 1.2, from the master secret on.
  [[nodiscard]] bool sendFinished();
  [[nodiscard]] bool acceptChangeCipherSpec();
  [[nodiscard]] bool acceptFinished();

  void agreeOn(Version version, const CipherSuite& suite);

  // The renegotiation_info that the hello of `sender` must carry.
  DataBuffer renegotiationInfo(Role sender) const;

  // Logs `why` if there is one, sends the alert and ends the connection.
  Failure refuse(Alert alert, Reason reason, std::string_view why = {});

  RecordLayer& m_records;
  const HandshakeConfig& m_config;
  const HandshakeOutcome* const m_previous;
  const Call m_call;
  LogBase& m_log;

  Agreement m_agreed;
  DataBuffer m_transcript;
  DataBuffer m_masterSecret = DataBuffer::secure();
  HandshakeOutcome m_outcome;

private:
  bool readMessage();
  bool readUntilMessage();
  bool isIgnored(const HandshakeMessage& message) const;
  bool queueFlight();
  DataBuffer& verifyDataOf(Role sender);

  MessageStream& m_incoming;
  DataBuffer& m_applicationData;
  HandshakeMessage m_message;
  bool m_messageAccepted = true;
  DataBuffer m_flight;
  bool m_flightOverflowed = false;
};

}  // namespace quorvan::tls
