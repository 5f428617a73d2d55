/*
 * Drives a handshake for either role: it reads a message, lets the current state look at it, and
 * repeats until the derived class reports completion. Received messages enter the transcript when
 * a state accepts them, and sent ones as soon as they are added, so the point at which a hash or
 * verify data is computed decides what it covers. Outgoing messages collect in a flight, which
 * must be queued before the outgoing keys change. Failures mostly end in a fatal alert and a false
 * result that travels back through the states to the loop.
 */
#include "net/tls/handshake.h"

namespace quorvan::tls {
namespace {

// How much a peer may go on sending before it answers a renegotiation.
constexpr size_t maxHeldApplicationData = 64 * 1024 * 1024;

}  // namespace

Handshake::Handshake(const HandshakeContext& context)
    : m_records{context.records},
      m_config{context.config},
      m_previous{context.previous},
      m_call{context.call},
      m_log{context.call.log},
      m_incoming{context.incoming},
      m_applicationData{context.applicationData} {}

bool Handshake::run() {
  const bool isClient = m_config.role == Role::Client;
  const LogContextExitor context{m_log, isClient ? "clientHandshake" : "serverHandshake"};
  // Drops a refusal left over from earlier, so that it is not taken for the answer to this
  // handshake.
  m_incoming.takeRenegotiationRefusal();
  if (!start()) return false;

  while (!isComplete()) {
    // A message is read only once the last one was accepted. A state that passes on an optional
    // message just moves to the next state, which finds the same message in hand. The flag starts
    // out true, so the first pass reads.
    if (m_messageAccepted && !readMessage()) {
      const Reason noHello = isClient ? Reason::NoServerHello : Reason::NoClientHello;
      m_call.setReason(awaitsHello() ? noHello : Reason::ReadHandshake);
      return m_log.fail(!awaitsHello() ? "Failed to read the next handshake message."
                        : isClient     ? "Did not receive the ServerHello."
                                       : "Failed to receive ClientHello.");
    }
    if (!step()) return false;
  }

  // Each change of incoming keys shut application data out. Only a completed handshake lets it in
  // again.
  m_incoming.allowApplicationData(true);
  m_incoming.noteProgress();
  trace("Handshake completed successfully.", m_log);
  return true;
}

bool Handshake::readMessage() {
  for (;;) {
    if (!readUntilMessage()) return false;
    m_message = m_incoming.takeMessage();
    if (isTracing()) logHandshakeMessageType("handshakeMessageType", m_message.type, m_log);

    if (!isIgnored(m_message)) break;
    // Ignored messages are counted, so a peer cannot keep this loop going with them for ever.
    if (!m_incoming.countIdle(m_call)) return false;
  }

  m_messageAccepted = false;
  return true;
}

bool Handshake::readUntilMessage() {
  while (!m_incoming.hasMessage()) {
    if (m_incoming.closeNotifyReceived()) {
      m_call.sp.tlsCloseNotifyReceived = true;
      m_call.sp.connectionClosed = true;
      return m_log.fail("The peer closed the TLS connection during the handshake.");
    }
    // The refusal is taken in any case but matters only in a renegotiation that the peer has not
    // yet answered with a hello. `declined` then tells the caller that the old connection still
    // stands, so no alert is sent.
    if (m_incoming.takeRenegotiationRefusal() && m_previous && awaitsHello()) {
      m_outcome.declined = true;
      return m_log.fail("The peer declined to renegotiate.");
    }
    // Checked before each record, so the buffer can pass 64 MiB by what one record adds before the
    // handshake is refused.
    if (m_applicationData.size() > maxHeldApplicationData) {
      return m_records.refuse(Alert::HandshakeFailure, "The peer sends data and does not renegotiate.",
                              m_call);
    }

    if (!m_incoming.readRecord(m_applicationData, m_call)) {
      if (m_records.isBroken()) m_log.logError("Aborting handshake because of fatal alert.");
      m_call.sp.logSocketResults("readHandshakeMessages", m_log);
      return false;
    }
  }
  return true;
}

// A server may ask for a handshake just as one begins (RFC 5246, 7.4.1.1), and TLS 1.3 has a ChangeCipherSpec
// without meaning (RFC 8446, section 5).
bool Handshake::isIgnored(const HandshakeMessage& message) const {
  if (m_agreed.version == Version::Tls13) return message.type == HandshakeType::ChangeCipherSpec;
  return m_config.role == Role::Client && message.type == HandshakeType::HelloRequest &&
         message.body().empty();
}

// Sends the alert itself on a mismatch, so a caller only has to return false.
bool Handshake::expect(HandshakeType type, std::string_view otherwise) {
  if (nextIs(type)) return true;

  m_log.logError(otherwise);
  logHandshakeMessageType("receivedMsgType", m_message.type, m_log);
  logHandshakeMessageType("expectedMsgType", type, m_log);
  return refuse(Alert::UnexpectedMessage, Reason::UnexpectedMessage);
}

// Until this call the transcript ends before the message in hand, which is what signatures and
// verify data need. Afterwards `run` reads the next message.
void Handshake::accept() {
  m_transcript.append(m_message.bytes);
  m_messageAccepted = true;
}

bool Handshake::queueFlight() {
  // `addMessage` returns nothing and only notes an overflow. It surfaces here, before any part of
  // the flight is queued.
  if (m_flightOverflowed) {
    return refuse(Alert::InternalError, Reason::Internal, "A setting is too long for its handshake message.");
  }

  const bool queued = m_records.queue(ContentType::Handshake, m_flight, m_log);
  m_flight.clear();
  return queued;
}

bool Handshake::addChangeCipherSpec() {
  constexpr uint8_t changeCipherSpec[] = {1};
  // The waiting messages go first, as the ChangeCipherSpec travels in a record type of its own and
  // would otherwise overtake them.
  return queueFlight() && m_records.queue(ContentType::ChangeCipherSpec, changeCipherSpec, m_log);
}

bool Handshake::sendFlight(Reason reasonOfFailure) {
  if (queueFlight() && m_records.flush(m_call)) return true;
  m_call.setReason(reasonOfFailure);
  return false;
}

bool Handshake::installIncomingKeys(const TrafficKeys& keys) {
  // Handshake bytes still waiting here arrived under the old keys. Joined to later records, they
  // would form a message protected by two different keys.
  if (m_incoming.hasHandshakeBytes()) {
    return refuse(Alert::UnexpectedMessage, Reason::UnexpectedMessage,
                  "A handshake record spans a change of keys.");
  }

  auto params =
      TlsSecurityParams::create(*m_agreed.suite, m_agreed.version, keys, CipherDirection::Decrypt, m_log);
  if (!params) return refuse(Alert::InternalError, Reason::Internal, "Failed to derive keys.");

  m_records.installIncomingSecurityParams(std::move(params));
  // Application data stay barred under the new keys until `run` sees the handshake complete.
  m_incoming.allowApplicationData(false);
  trace("Installed new incoming security params.", m_log);
  return true;
}

bool Handshake::installOutgoingKeys(const TrafficKeys& keys) {
  // What is already in the flight belongs under the old keys, so it is queued before they are
  // replaced.
  if (!queueFlight()) return false;

  auto params =
      TlsSecurityParams::create(*m_agreed.suite, m_agreed.version, keys, CipherDirection::Encrypt, m_log);
  if (!params) return refuse(Alert::InternalError, Reason::Internal, "Failed to derive keys.");

  m_records.installOutgoingSecurityParams(std::move(params));
  trace("Installed new outgoing security params.", m_log);
  return true;
}

bool Handshake::sendFinished() {
  const Role role = m_config.role;
  // The ChangeCipherSpec still goes out under the old keys, and the Finished is the first message
  // under the new ones.
  if (!addChangeCipherSpec() || !installOutgoingKeys(deriveKeys(m_agreed, m_masterSecret, role)))
    return false;

  // Computed before `addMessage` puts the Finished into the transcript, since it does not cover
  // itself. If the peer's Finished comes later, it covers this one.
  verifyDataOf(role) = calcFinished(m_agreed, m_masterSecret, role, m_transcript);
  addMessage(HandshakeType::Finished, [&](ByteWriter& out) { out.bytes(verifyDataOf(role)); });
  if (role == Role::Client) {
    return sendFlight(Reason::SendClientFinished) || m_log.fail("Failed to send client Finished message.");
  }
  return sendFlight(Reason::SendServerFinished) || m_log.fail("Failed to send server Finished message.");
}

bool Handshake::acceptChangeCipherSpec() {
  if (!expect(HandshakeType::ChangeCipherSpec, "Did not receive the expected ChangeCipherSpec")) return false;
  accept();
  // The keys change at once, because the Finished that follows is already encrypted with them.
  return installIncomingKeys(deriveKeys(m_agreed, m_masterSecret, peerOf(m_config.role)));
}

bool Handshake::acceptFinished() {
  const Role sender = peerOf(m_config.role);
  const bool fromServer = sender == Role::Server;
  if (!expect(HandshakeType::Finished,
              fromServer ? "Expected FINISHED message from server, but received something else."
                         : "Expected FINISHED message from client, but received something else.")) {
    return false;
  }

  // The expected value is stored in the outcome because a later renegotiation must quote it in
  // `renegotiationInfo`.
  verifyDataOf(sender) = calcFinished(m_agreed, m_masterSecret, sender, m_transcript);
  // The comparison takes the same time wherever the bytes differ, so its duration does not tell
  // how much of a guess was right.
  if (!constantTimeEqual(body(), verifyDataOf(sender))) {
    // In a resumption the server finishes first, so a client has no verify data of its own yet. In
    // a full handshake `sendFinished` has already filled them in.
    const bool isResumption = m_outcome.clientVerifyData.empty();
    return refuse(Alert::HandshakeFailure, Reason::BadFinished,
                  !fromServer    ? "Verify data in client FINISHED message is invalid."
                  : isResumption ? "Verify data in Server FINISHED message is invalid (1)."
                                 : "Verify data in Server FINISHED message is invalid (2).");
  }
  accept();
  return true;
}

// Records the choice both for this handshake and for the outcome that outlives it. Only a pointer
// to the suite is kept, so the suite must live as long as the outcome.
void Handshake::agreeOn(Version version, const CipherSuite& suite) {
  m_agreed.version = m_outcome.version = version;
  m_agreed.suite = m_outcome.suite = &suite;
  m_records.setVersion(version);

  if (isTracing() || m_log.isVerbose()) {
    m_log.logData("negotiatedTlsVersion", versionName(version));
    m_log.logData("negotiatedCipherSuite", suite.name);
  }
}

// In a first handshake this is a single zero byte. With verify data of 12 bytes each, a
// renegotiating client sends 13 bytes, the length 12 and its own data, while the server sends 25,
// with the client's data before its own.
DataBuffer Handshake::renegotiationInfo(Role sender) const {
  DataBuffer info;
  ByteWriter out{info};
  out.nested(1, [&] {
    if (m_previous) out.bytes(m_previous->clientVerifyData);
    if (m_previous && sender == Role::Server) out.bytes(m_previous->serverVerifyData);
  });
  return info;
}

DataBuffer& Handshake::verifyDataOf(Role sender) {
  return sender == Role::Client ? m_outcome.clientVerifyData : m_outcome.serverVerifyData;
}

// The result converts to a failed bool, so a state can return it directly and `run` stops. `why`
// stays empty where the caller has logged the cause already, as `expect` does.
Failure Handshake::refuse(Alert alert, Reason reason, std::string_view why) {
  if (!why.empty()) m_log.logError(why);
  m_call.setReason(reason);
  return m_records.sendFatalAlert(alert, m_call);
}

}  // namespace quorvan::tls
