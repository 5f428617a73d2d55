/*
 * Reads records one at a time and sorts them by content type. Application data stays in the
 * caller's buffer, handshake bytes gather until a message is whole, and a ChangeCipherSpec becomes
 * a flag that is handed out like a message. Callers read records until hasMessage() is true, and
 * only then ask for the type or take the message. Records that achieve nothing share one counter,
 * which noteProgress() resets.
 */
#include "net/tls/message_stream.h"

#include "core/byte_reader.h"
#include "core/log_base.h"

namespace quorvan::tls {
namespace {

// Room for a long certificate chain, or for a request that lists hundreds of authorities.
constexpr size_t maxMessageSize = 256 * 1024;

// The 64th idle record in a row is still accepted, the 65th is refused.
constexpr size_t maxIdleCount = 64;

}  // namespace

bool MessageStream::readRecord(DataBuffer& data, const Call& call) {
  // Nearly every record is application data, so each is decrypted to where that belongs.
  const size_t start = data.size();
  const auto type = m_records.readRecord(data, call);
  if (!type) return false;

  // A view into `data`, so `data` must not change until the handler is done.
  const ByteView payload = data.view().subspan(start);
  bool accepted = false;
  switch (*type) {
    case ContentType::ApplicationData: accepted = processApplicationData(payload, call); break;
    case ContentType::Handshake: accepted = processHandshakeRecord(payload, call); break;
    case ContentType::Alert: accepted = processAlert(payload, call); break;
    case ContentType::ChangeCipherSpec: accepted = processChangeCipherSpec(payload, call); break;
  }

  // Takes back what this record added, so that the caller sees application data only. What was in
  // `data` before stays.
  if (!accepted || *type != ContentType::ApplicationData) data.shorten(payload.size());
  return accepted;
}

bool MessageStream::processApplicationData(ByteView payload, const Call& call) {
  if (!m_dataAllowed) {
    call.setReason(Reason::UnexpectedMessage);
    return m_records.refuse(Alert::UnexpectedMessage, "Received application data during the TLS handshake.",
                            call);
  }
  // Empty records are legal, but an endless run of them would keep the reader busy for nothing.
  if (payload.empty()) return countIdle(call);

  noteProgress();
  return true;
}

bool MessageStream::processAlert(ByteView payload, const Call& call) {
  const LogContextExitor context{call.log, "processAlert", call.log.isVerbose()};
  ByteReader in{payload};
  const AlertLevel level{in.u8()};
  const Alert description{in.u8()};
  if (!in.ok()) return m_records.refuse(Alert::DecodeError, "The TLS alert is cut short.", call);
  logAlert(level, description, call.log);

  if (level == AlertLevel::Fatal) {
    call.sp.otherError = true;
    m_records.abandon();
    return call.log.fail("Closing connection in response to fatal SSL/TLS alert.");
  }
  // Not a failure: the caller learns of the orderly end from closeNotifyReceived().
  if (description == Alert::CloseNotify) {
    m_closeNotifyReceived = true;
    return true;
  }

  if (description == Alert::NoRenegotiation) m_renegotiationRefused = true;
  return countIdle(call);
}

bool MessageStream::processChangeCipherSpec(ByteView payload, const Call& call) {
  if (payload.size() != 1 || payload[0] != 1) {
    return m_records.refuse(Alert::UnexpectedMessage,
                            "Unexpected messages size when processing ChangeCipherSpec.", call);
  }
  // The keys change at this point, so no message may straddle it. Older bytes would also be handed
  // out too late, since a waiting ChangeCipherSpec goes first.
  if (hasHandshakeBytes()) {
    return m_records.refuse(
        Alert::UnexpectedMessage,
        "Sending fatal alert because we received a ChangeCipherSpec before more handshake messages..", call);
  }

  m_changeCipherSpecWaiting = true;
  return true;
}

bool MessageStream::processHandshakeRecord(ByteView payload, const Call& call) {
  if (payload.empty()) return countIdle(call);

  m_handshakeBytes.append(payload);
  // Checked as soon as the header is there, before the body is collected, since its 24-bit length
  // can announce almost 16 MB.
  if (nextMessageSize() > maxMessageSize) {
    return m_records.refuse(Alert::IllegalParameter, "The handshake message is too long.", call);
  }
  return true;
}

// With the header, and more than is there while the header is incomplete.
size_t MessageStream::nextMessageSize() const {
  // More than is buffered, so hasMessage() stays false until the length can be read.
  if (m_handshakeBytes.size() < messageHeaderSize) return messageHeaderSize;
  return messageHeaderSize + ByteReader::at(m_handshakeBytes, 1).u24();
}

bool MessageStream::hasMessage() const {
  return m_changeCipherSpecWaiting || m_handshakeBytes.size() >= nextMessageSize();
}

HandshakeType MessageStream::nextMessageType() const {
  // Reads the first byte unchecked, hence the need for hasMessage() beforehand.
  return m_changeCipherSpecWaiting ? HandshakeType::ChangeCipherSpec : HandshakeType{m_handshakeBytes[0]};
}

HandshakeMessage MessageStream::takeMessage() {
  HandshakeMessage message{nextMessageType(), {}};
  if (std::exchange(m_changeCipherSpecWaiting, false)) return message;

  // One record can carry several messages; what follows the first stays for the next call.
  message.bytes.append(m_handshakeBytes.view().first(nextMessageSize()));
  m_handshakeBytes.removeHead(message.bytes.size());
  return message;
}

bool MessageStream::countIdle(const Call& call) {
  if (++m_idleCount <= maxIdleCount) return true;
  return m_records.refuse(Alert::UnexpectedMessage, "Too many TLS records that carry nothing.", call);
}

}  // namespace quorvan::tls
