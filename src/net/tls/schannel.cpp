// Handshakes, renegotiation and the end of a TLS connection.
#include "net/tls/schannel.h"

#include "core/byte_reader.h"
#include "net/socket/answer_deadline.h"
#include "net/socket/quorvan_socket.h"
#include "net/socket/sliced_wait.h"
#include "net/tls/client_handshake.h"
#include "net/tls/server_handshake.h"

namespace quorvan {

using namespace tls;

namespace {

constexpr uint32_t defaultFarewellMs = 2000;

// Tickets are dropped unread (RFC 8446, 4.6.1).
constexpr size_t minTicketMessageSize = 14;

// RFC 8446, 4.6.3.
constexpr uint8_t updateNotRequested = 0;
constexpr uint8_t updateRequested = 1;

// A receive that hardly waits must not break the handshake that it stumbles on.
uint32_t renegotiationTimeout(uint32_t receiveTimeoutMs) {
  // A short receive is raised to 30 seconds: 5000 becomes 30000, and 60000 stays. Zero must be
  // passed on before the max, which would turn it into 30 seconds too.
  constexpr uint32_t leastMs = 30'000;
  if (receiveTimeoutMs == pollOnly) return leastMs;
  return receiveTimeoutMs == 0 ? 0 : std::max(receiveTimeoutMs, leastMs);
}

std::unique_ptr<Handshake> createHandshake(const HandshakeContext& context) {
  if (context.config.role == Role::Client) return std::make_unique<ClientHandshake>(context);
  return std::make_unique<ServerHandshake>(context);
}

}  // namespace

SChannelQuorvan::SChannelQuorvan(Ref<ByteStream> lower) : m_records{std::move(lower)} {}

// Gives a copy made under the mutex, so the caller can use it while a renegotiation on another
// thread replaces the original.
HandshakeConfig SChannelQuorvan::config() const {
  const std::lock_guard lock{m_stateMutex};
  return m_config;
}

HandshakeOutcome SChannelQuorvan::outcome() const {
  const std::lock_guard lock{m_stateMutex};
  return m_outcome;
}

Ref<QuorvanSocket> SChannelQuorvan::getUnderlyingSocket() {
  return m_records.endpoint().getUnderlyingSocket();
}

// Takes the read lock before the write lock, as a renegotiation does; the reverse order on another
// thread could deadlock. Both are held to the end, so that no other thread's records come between
// the handshake's messages.
bool SChannelQuorvan::handshake(HandshakeConfig config, SocketParams& sp, LogBase& log) {
  const CritSecExitor reading{m_readLock};
  const CritSecExitor writing{m_records.writeLock()};

  sp.progressInfo("SslHandshake", "Starting");
  if (!runHandshake(std::move(config), nullptr, sp, log)) return false;
  sp.progressInfo("SslHandshake", "Finished");
  return true;
}

bool SChannelQuorvan::runHandshake(HandshakeConfig config, const HandshakeOutcome* previous, SocketParams& sp,
                                   LogBase& log) {
  // The handshake as a whole has the time of one answer: the idle timeout bounds each wait only, and a peer
  // that sends a byte just before each would hold it for as long as its messages may grow.
  const AnswerDeadline deadline{config.timeoutMs == pollOnly ? 0 : config.timeoutMs, sp};
  const auto handshake =
      createHandshake({m_records, m_incoming, m_pending, config, previous, {config.timeoutMs, sp, log}});
  const bool completed = handshake->run();
  if (!completed && deadline.hasPassed()) {
    log.logError("The TLS handshake came too slowly: it did not end within two idle timeouts.");
    log.logDataLong("idleTimeoutMs", config.timeoutMs);
  }
  // The handshake worked on m_incoming and m_pending, so the flag is worked out from them again,
  // on failure too.
  notePending();
  if (completed) m_keySchedule = handshake->takeKeySchedule();

  // A declined renegotiation leaves the present session in use; any other failure ends the
  // connection.
  if (!completed && !handshake->outcome().declined) m_records.abandon();
  // A failed renegotiation must not overwrite the state of the earlier handshake, while a failed
  // first one is stored so that outcome can report it. In a renegotiation, previous points to
  // m_outcome itself, so nothing may be assigned before run has returned.
  if (completed || !previous) {
    const std::lock_guard lock{m_stateMutex};
    m_outcome = std::move(handshake->outcome());
    m_config = std::move(config);
  }
  return completed;
}

bool SChannelQuorvan::tlsRenegotiate(HandshakeConfig config, SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "initiateRenegotiate"};
  const PatientLock reading{m_readLock, {config.timeoutMs, sp, log}};
  if (!reading) return false;

  if (m_outcome.version == Version::Tls13) return log.fail("TLS 1.3 has no renegotiation.");
  if (!m_outcome.secureRenegotiation) return log.fail("The peer does not support secure renegotiation.");

  // A server can only ask the client to begin, and does not ask when a message is already waiting
  // to be read. This is worked out before config is moved away.
  const bool askClient = config.role == Role::Server && !m_incoming.hasMessage();
  return renegotiate(std::move(config), askClient, sp, log);
}

// The write lock is kept over the request and the whole handshake, so that application data from
// other threads cannot come between them.
bool SChannelQuorvan::renegotiate(HandshakeConfig config, bool askClient, SocketParams& sp, LogBase& log) {
  const Call call{config.timeoutMs, sp, log};
  const PatientLock writing{m_records.writeLock(), call};
  if (!writing) return false;

  if (askClient) {
    // All zeros make a valid message: type 0 is HelloRequest, and the length of its body is 0.
    constexpr uint8_t helloRequest[messageHeaderSize] = {};
    if (!m_records.queue(ContentType::Handshake, helloRequest, log) || !m_records.flush(call)) {
      return log.fail("Failed to send HelloRequest.");
    }
  }
  return runHandshake(std::move(config), &m_outcome, sp, log);
}

// A handshake message outside a handshake.
bool SChannelQuorvan::processLateMessage(const Call& call) {
  // Only looks at the type. The message stays queued, because a renegotiation has to find it
  // there; the other branches take it out themselves.
  const HandshakeType type = m_incoming.nextMessageType();
  // What a peer sends to ask for a renegotiation depends on our side. In TLS 1.3 neither type is
  // accepted, and both end in the refusal below.
  const HandshakeType request =
      m_config.role == Role::Client ? HandshakeType::HelloRequest : HandshakeType::ClientHello;

  if (m_outcome.version == Version::Tls13 && type == HandshakeType::NewSessionTicket) {
    if (m_incoming.takeMessage().body().size() < minTicketMessageSize) {
      return m_records.refuse(Alert::DecodeError, "Invalid NewSessionTicket handshake message.", call);
    }
    return m_incoming.countIdle(call);
  }
  if (m_outcome.version == Version::Tls13 && type == HandshakeType::KeyUpdate) return processKeyUpdate(call);
  if (m_outcome.version != Version::Tls13 && type == request) return answerRenegotiation(call);

  logHandshakeMessageType("handshakeMessageType", m_incoming.takeMessage().type, call.log);
  return m_records.refuse(Alert::UnexpectedMessage,
                          "Received unexpected handshake message when expecting application data..", call);
}

// The request stays in the stream for the handshake: a server needs it, and a client passes over it.
bool SChannelQuorvan::answerRenegotiation(const Call& call) {
  // A copy, because the time-out is changed for this handshake and runHandshake replaces m_config
  // when it succeeds.
  HandshakeConfig config = m_config;
  config.timeoutMs = renegotiationTimeout(call.timeoutMs);

  if (!m_outcome.secureRenegotiation) {
    // No handshake will read the request, so it is removed here; otherwise the next look at the
    // stream would find it again. The alert is a mere warning, and the connection goes on under
    // its present keys.
    m_incoming.takeMessage();
    call.log.logInfo("Declining to renegotiate with a peer that does not support secure renegotiation.");
    return m_incoming.countIdle(call) && m_records.sendAlert(AlertLevel::Warning, Alert::NoRenegotiation,
                                                             {config.timeoutMs, call.sp, call.log});
  }

  call.sp.progressInfo("TlsRenegotiate", "starting");
  // The peer has already asked, so no HelloRequest is sent.
  const bool completed = renegotiate(std::move(config), false, call.sp, call.log);
  call.sp.progressInfo("TlsRenegotiate", "finished");
  return completed;
}

// The records after it are under the server's next key, so it must end its record (RFC 8446, 5.1).
bool SChannelQuorvan::processKeyUpdate(const Call& call) {
  const HandshakeMessage message = m_incoming.takeMessage();
  ByteReader in{message.body()};
  const uint8_t request = in.u8();
  if (!in.done()) return m_records.refuse(Alert::DecodeError, "Invalid KeyUpdate handshake message.", call);
  if (request != updateNotRequested && request != updateRequested) {
    return m_records.refuse(Alert::IllegalParameter, "Invalid KeyUpdate request.", call);
  }
  if (m_incoming.hasHandshakeBytes()) {
    return m_records.refuse(Alert::UnexpectedMessage, "A handshake record spans a change of keys.", call);
  }

  auto params = nextSecurityParams(Role::Server, call.log);
  if (!params) return m_records.refuse(Alert::InternalError, "Failed to derive keys.", call);
  // The next record is opened with these keys, so they must be in place before anything more is
  // read.
  m_records.installIncomingSecurityParams(std::move(params));
  trace("Installed the server's next traffic key.", call.log);

  // The answer needs the write lock, which a sender may hold, so it is left to sendDueKeyUpdate.
  // Several requests before that share one answer.
  if (request == updateRequested) m_keyUpdateDue = true;
  return m_incoming.countIdle(call);
}

// Moves the writer's secret on for good and derives its next keys. Each call must go with exactly
// one KeyUpdate, or the two sides no longer use the same keys.
std::unique_ptr<TlsSecurityParams> SChannelQuorvan::nextSecurityParams(Role writer, LogBase& log) {
  if (!m_keySchedule) return log.fail("There is no TLS 1.3 key schedule.");
  m_keySchedule->updateTrafficSecret(writer);
  const CipherDirection direction =
      writer == Role::Client ? CipherDirection::Encrypt : CipherDirection::Decrypt;
  return TlsSecurityParams::create(m_keySchedule->suite(), Version::Tls13, m_keySchedule->trafficKeys(writer),
                                   direction, log);
}

// Ours goes out under the old key, and everything after it under the new one.
bool SChannelQuorvan::sendDueKeyUpdate(LogBase& log) {
  // Reading and clearing in one step means that a request which arrives during the send sets the
  // flag anew and is answered later.
  if (!m_keyUpdateDue.exchange(false)) return true;

  // A type, a three-byte length of 1 and the one-byte body. It asks for nothing in return, or the
  // two sides would answer each other without end.
  constexpr uint8_t keyUpdate[] = {code(HandshakeType::KeyUpdate), 0, 0, 1, updateNotRequested};
  // The record is sealed at once, so it is under the old key even though it leaves with a later
  // flush. With the new keys installed first, the peer could not read it.
  if (!m_records.queue(ContentType::Handshake, keyUpdate, log)) return false;
  auto params = nextSecurityParams(Role::Client, log);
  if (!params) return false;
  m_records.installOutgoingSecurityParams(std::move(params));
  trace("Sent a KeyUpdate and installed our next traffic key.", log);
  return true;
}

bool SChannelQuorvan::sendCloseNotify(const Call& call) {
  // Set before sending, so that two threads that close together send one alert.
  if (m_closeNotifySent.exchange(true)) return true;
  if (m_records.sendAlert(AlertLevel::Warning, Alert::CloseNotify, call)) return true;
  return call.log.fail("Failed to send SSL/TLS close notify.");
}

// Drops whatever else still comes.
bool SChannelQuorvan::readCloseNotify(const Call& call) {
  // Each read has a time-out of its own, which a peer that keeps sending would renew again and
  // again. This wait bounds the loop as a whole.
  SlicedWait deadline{call.timeoutMs, call.sp};
  while (!m_incoming.closeNotifyReceived()) {
    m_pending.clear();
    while (m_incoming.hasMessage()) m_incoming.takeMessage();

    if (!m_incoming.readRecord(m_pending, call)) return false;
    // The alert is looked for before the time, so one that came with the last read still counts.
    if (!m_incoming.closeNotifyReceived() && !deadline.mayGoOn(call.log)) return false;
  }
  return true;
}

Ref<ByteStream> SChannelQuorvan::endTls(uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  const Call call{timeoutMs, sp, log};
  const PatientLock reading{m_readLock, call};
  if (!reading || !sendCloseNotify(call)) return nullptr;

  // Some peers go on in the clear without answering.
  if (!readCloseNotify(call) && !sp.hasOnlyTimeout()) return log.fail("Failed to read TLS close-notify");
  // Silence from the peer is accepted, so the time-out that it caused must not reach the caller.
  sp.timedOut = false;
  return m_records.endpoint().remainder();
}

// The stream below is closed whatever becomes of the farewell, but the result is true only if both
// went well.
bool SChannelQuorvan::close(const CloseOptions& options, SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "shutdownChannel", log.isVerbose()};
  bool completed = true;

  if (!options.abortive && options.sendCloseNotify && !m_records.isBroken()) {
    // A peer that is gone, or another thread that is still at work, is no reason to stay.
    SocketParams ownFlags{sp.progressMonitor};
    LogNull quiet;
    // A wait of 0 becomes two seconds. With pollOnly the alert is sent and no answer is awaited.
    const uint32_t waitMs = options.maxWaitMs != 0 ? options.maxWaitMs : defaultFarewellMs;
    const Call call{waitMs, ownFlags, isTracing() ? log : quiet};
    // This takes only the write lock, so it can work while another thread waits in a receive with
    // the read lock.
    completed = sendCloseNotify(call);

    if (completed && options.maxWaitMs != pollOnly) {
      // A thread that is still receiving holds this lock, so it is tried without waiting; if it is
      // taken, closing goes on without the peer's answer.
      const PatientLock reading{m_readLock, {pollOnly, ownFlags, quiet}};
      completed = reading && readCloseNotify(call);
    }
    if (!completed && log.isVerbose()) {
      log.logInfo("Did not receive SSL/TLS close notify (this is common and not an error).");
    }
  }

  // The farewell of TLS stands for that of the layer below.
  return m_records.endpoint().close({.abortive = options.abortive}, sp, log) && completed;
}

}  // namespace quorvan
