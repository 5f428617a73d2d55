/*
 * Cuts a byte stream into TLS records and packs outgoing data into them. A read waits for the
 * header, checks it, waits for the fragment, removes the protection and only then consumes the
 * bytes. A write has two steps: queue puts finished records into one buffer, and flush sends that
 * buffer. Each direction has its own security parameters, and until they are installed its records
 * travel in the clear. A violation by the peer goes through refuse, which logs it, tries to send a
 * fatal alert and abandons the connection; after that, fill and flush fail at once.
 */
#include "net/tls/record_layer.h"

#include <algorithm>

#include "core/byte_reader.h"
#include "core/log_base.h"
#include "platform/clock.h"

namespace quorvan::tls {
namespace {

// What protection may add to a record (RFC 5246, 6.2.3; RFC 8446, 5.2).
constexpr size_t maxExpansion = 2048;
constexpr size_t maxTls13Expansion = 256;

constexpr size_t minRecordSizeLimit = 64;
constexpr uint32_t fatalAlertTimeoutMs = 300;

bool isKnown(ContentType type) {
  return type >= ContentType::ChangeCipherSpec && type <= ContentType::ApplicationData;
}

size_t fragmentSizeIn(ByteView header) {
  return ByteReader::at(header, 3).u16();
}

// An SSL 2.0 record starts with a two-byte length whose top bit is set here, and its third byte is
// the message type. The TLS content types are 20 to 23, so a valid TLS record never has that bit.
bool isSsl2Hello(ByteView header) {
  return (header[0] & 0x80) != 0 && header[2] == code(HandshakeType::ClientHello);
}

}  // namespace

void Call::setReason(Reason reason) const {
  if (sp.connectFailReason == ConnectFailure::None) sp.connectFailReason = ConnectFailure{code(reason)};
}

// A free lock is taken without setting up a wait. Otherwise it is tried again after each
// millisecond of sleep until the wait says stop. Then m_held stays null and the destructor
// releases nothing, so the caller must test the object before going on.
PatientLock::PatientLock(const QuorvanCritSec& lock, const Call& call) {
  if (!lock.tryEnterCriticalSection()) {
    SlicedWait wait{call.timeoutMs, call.sp};
    do {
      if (!wait.mayGoOn(call.log)) return;
      platform::sleepMs(1);
    } while (!lock.tryEnterCriticalSection());
  }
  m_held = &lock;
}

PatientLock::~PatientLock() {
  if (m_held) m_held->leaveCriticalSection();
}

RecordLayer::RecordLayer(Ref<ByteStream> lower) : m_endpoint{makeRef<TlsEndpoint>(std::move(lower))} {}

// Nothing is consumed before the record has been unprotected, so after a time-out the next call
// finds the same header and checks it again.
std::optional<ContentType> RecordLayer::readRecord(DataBuffer& out, const Call& call) {
  if (!fill(recordHeaderSize, call)) return std::nullopt;
  const auto fragmentSize = checkHeader(m_endpoint->buffered(), call);
  if (!fragmentSize || !fill(recordHeaderSize + *fragmentSize, call)) return std::nullopt;

  ByteReader in{m_endpoint->buffered()};
  const RecordHeader header{ContentType{in.u8()}, Version{in.u16()}};
  // The caller's buffer may already hold data. The payload is measured as growth, and only that
  // part is cut off when the record is refused.
  const size_t start = out.size();
  const auto type = unprotect(header, in.prefixed16(), out, call);
  if (!type) return std::nullopt;
  m_endpoint->consume(in.position());

  const size_t payloadSize = out.size() - start;
  // checkHeader has bounded only the protected size, with room for expansion, so the payload needs
  // its own limit. The type is tested again because TLS 1.3 carries the real one inside the
  // protected data.
  if (isKnown(*type) && payloadSize <= maxPlaintextSize) return type;

  out.shorten(payloadSize);
  if (isKnown(*type)) return refuse(Alert::RecordOverflow, "The TLS record is too long.", call);
  call.setReason(Reason::Tls13);
  return refuse(Alert::UnexpectedMessage, "Invalid TLS 1.3 actual content type.", call);
}

bool RecordLayer::hasWholeRecord() const {
  const ByteView buffered = m_endpoint->buffered();
  return buffered.size() >= recordHeaderSize + fragmentSizeIn(buffered);
}

// The count is a total from the start of the record: for a fragment of 100 bytes, readRecord asks
// for 5 and then for 105.
bool RecordLayer::fill(size_t count, const Call& call) {
  if (m_broken) {
    call.sp.connectionClosed = true;
    call.sp.otherError = true;
    return call.log.fail("The TLS connection has ended with an error.");
  }
  if (m_endpoint->fill(count, call.timeoutMs, call.sp, call.log)) return true;

  // An end between two records is left to the caller as a plain close. Leftover bytes mean that a
  // record was cut short, which is an error.
  if (call.sp.connectionClosed && !m_endpoint->buffered().empty()) {
    call.log.logError("The connection was closed in the middle of a TLS record.");
    call.sp.otherError = true;
    abandon();
  }
  return false;
}

// Before the fragment is waited for, so that a peer that speaks something else is noticed at once.
std::optional<size_t> RecordLayer::checkHeader(ByteView header, const Call& call) {
  if (m_version == Version::None && isSsl2Hello(header)) {
    call.log.logError("Received SSL 2.0 ClientHello.");
    call.setReason(Reason::Ssl2Hello);
    return refuse(Alert::InsufficientSecurity, "Cannot accept SSL 2.0 connections.", call);
  }
  if (!isKnown(ContentType{header[0]}))
    return refuse(Alert::UnexpectedMessage, "Invalid TLS record type.", call);

  const size_t expansion = m_version == Version::Tls13 ? maxTls13Expansion : maxExpansion;
  const size_t size = fragmentSizeIn(header);
  // A record in the clear gets no room for expansion, since nothing has been added to it.
  if (size > maxPlaintextSize + (m_readParams ? expansion : 0)) {
    return refuse(Alert::RecordOverflow, "The TLS record is too long.", call);
  }
  return size;
}

std::optional<ContentType> RecordLayer::unprotect(RecordHeader header, ByteView fragment, DataBuffer& out,
                                                  const Call& call) {
  // TLS 1.3 never protects the ChangeCipherSpec that it keeps for the sake of middleboxes.
  const bool isTls13 = m_version == Version::Tls13;
  if (!m_readParams || (isTls13 && header.type == ContentType::ChangeCipherSpec)) {
    out.append(fragment);
    return header.type;
  }

  const auto type = m_readParams->open(header, fragment, out, call.log);
  if (!type) return refuse(Alert::BadRecordMac, "Failed to decrypt SSL/TLS record.", call);
  return type;
}

void RecordLayer::installIncomingSecurityParams(std::unique_ptr<TlsSecurityParams> params) {
  m_readParams = std::move(params);
}

bool RecordLayer::queue(ContentType type, ByteView data, LogBase& log) {
  if (type == ContentType::ApplicationData && !m_writeParams) {
    return log.fail("No current output security params for sending application data.");
  }

  const Version version = m_version;
  // The header never names TLS 1.3: it says TLS 1.2 in its place, and TLS 1.0 while no version is
  // set.
  const RecordHeader header{type,
                            version == Version::None ? Version::Tls10 : std::min(version, Version::Tls12)};

  // With a limit of 1000, 2500 bytes become records of 1000, 1000 and 500. Empty data queues no
  // record and still succeeds.
  for (ByteReader in{data}; !in.atEnd();) {
    const ByteView payload = in.bytes(std::min(in.remaining(), m_maxPayloadSize));
    if (!m_writeParams) {
      m_outgoing.append(encodeRecordHeader(header, payload.size()));
      m_outgoing.append(payload);
    } else if (!m_writeParams->seal(header, payload, m_outgoing, log)) {
      abandon();
      return log.fail("Failed to encrypt TLS fragment.");
    }
  }
  return true;
}

bool RecordLayer::flush(const Call& call) {
  const bool mayWrite = !m_broken && !m_writeFailed;
  // Marking the connection as closed keeps the test below from abandoning a stream that an earlier
  // failed write left open for reading.
  if (!mayWrite) call.sp.connectionClosed = true;
  m_writeFailed = !mayWrite || !m_endpoint->send(m_outgoing, call.timeoutMs, call.sp, call.log);
  // Cleared after a failure too, so that no later flush sends these records again.
  m_outgoing.clear();
  if (!m_writeFailed) return true;

  // The sequence numbers are spent, and part of a record may be out: nothing can follow. Only when it is the
  // peer that has left does the stream stay open, for what the peer said before.
  if (!call.sp.connectionClosed && !call.sp.fatalError) abandon();
  return call.log.fail("Failed to send TLS message.");
}

void RecordLayer::installOutgoingSecurityParams(std::unique_ptr<TlsSecurityParams> params) {
  m_writeParams = std::move(params);
}

void RecordLayer::limitRecordSize(size_t limit) {
  const size_t typeByte = m_version == Version::Tls13 ? 1 : 0;
  // The peer's limit counts the type byte of TLS 1.3, so 1000 leaves 999 there and 1000 in older
  // versions. Raising a low limit first also keeps 0 minus 1 from wrapping. The version must be
  // set before this is called.
  m_maxPayloadSize = std::min(std::max(limit, minRecordSizeLimit) - typeByte, maxPlaintextSize);
}

bool RecordLayer::sendAlert(AlertLevel level, Alert description, const Call& call) {
  if (isTracing()) logAlert(level, description, call.log);

  const PatientLock lock{m_writeLock, call};
  const uint8_t alert[] = {code(level), code(description)};
  return lock && queue(ContentType::Alert, alert, call.log) && flush(call);
}

Failure RecordLayer::sendFatalAlert(Alert description, const Call& call) {
  // The caller is to learn of the fault, and not of how the alert fared.
  SocketParams ownFlags;
  LogNull quiet;
  if (sendAlert(AlertLevel::Fatal, description, {fatalAlertTimeoutMs, ownFlags, quiet})) {
    call.log.logInfo("Closing connection after sending fatal TLS alert.");
  }

  // Comes after the alert, because flush sends nothing once the connection is marked as broken.
  abandon();
  call.sp.otherError = true;
  return {};
}

Failure RecordLayer::refuse(Alert description, std::string_view why, const Call& call) {
  call.log.logError(why);
  return sendFatalAlert(description, call);
}

void RecordLayer::abandon() {
  // The exchange lets one caller through, so the endpoint is closed here once even when reader and
  // writer fail together.
  if (m_broken.exchange(true)) return;

  SocketParams ownFlags;
  LogNull quiet;
  m_endpoint->close({}, ownFlags, quiet);
}

}  // namespace quorvan::tls
