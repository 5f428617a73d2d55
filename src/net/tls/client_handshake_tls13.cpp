// The client from the ServerHello on, in TLS 1.3 (RFC 8446, section 4).
#include "net/tls/client_handshake.h"

namespace quorvan::tls {
namespace {

constexpr std::string_view unexpectedMessage = "Dequeued unexpected handshake message.";

// Builds the bytes that the server's signature covers: 64 spaces, the context text, a zero byte as
// separator and the hash. With a 32-byte hash that is 64 + 33 + 1 + 32 = 130 bytes. Each part must
// match what the server signed, or a valid signature fails.
DataBuffer serverCertificateVerifyContent(ByteView transcriptHash) {
  DataBuffer content;
  content.appendCharN(' ', 64);
  ByteWriter{content}.text("TLS 1.3, server CertificateVerify").u8(0).bytes(transcriptHash);
  return content;
}

}  // namespace

// Hashes the transcript as it stands at the moment of the call. Since `accept` and `addMessage`
// both extend it, moving a call across either one gives a different hash.
Digest ClientHandshake::transcriptHash() const {
  return Hasher{m_agreed.suite->prfHash()}.update(m_transcript).finish();
}

bool ClientHandshake::onHelloRetryRequest(const TlsServerHello& hello) {
  const LogContextExitor context{m_log, "ProcessHelloRetryRequest"};
  // The exchange sets the flag and returns its old value, so the first retry passes and the second
  // is refused.
  if (std::exchange(m_retried, true)) {
    return refuse(Alert::UnexpectedMessage, Reason::UnexpectedMessage,
                  "Received a second HelloRetryRequest.");
  }

  // Without the extension the cookie stays empty, and `writeExtensions` then leaves it out of the
  // second hello.
  m_cookie.append(hello.extensions.find(Extension::Cookie).value_or(ByteView{}));
  if (const auto keyShare = hello.extensions.find(Extension::KeyShare)) {
    ByteReader in{*keyShare};
    const NamedGroup group{in.u16()};
    // The group must be one the first hello listed, but not the one it already sent a share for,
    // since a retry with that group would change nothing.
    if (!in.done() || !offersGroup(group) || group == m_keyShareGroup) {
      return refuse(Alert::IllegalParameter, Reason::NoServerHello, "Unexpected key_share group");
    }
    if (!makeKeyShare(group)) {
      return refuse(Alert::InternalError, Reason::Internal, "Failed to build 2nd TLS 1.3 ClientHello");
    }
  } else if (m_cookie.empty()) {
    return refuse(Alert::IllegalParameter, Reason::NoServerHello,
                  "The HelloRetryRequest asks for no change.");
  }

  // The first ClientHello gives way to its hash (4.4.1).
  const Digest firstHello = transcriptHash();
  // The hash is taken before the clear. What remains is a message_hash header and the digest, 1 +
  // 3 + 32 = 36 bytes with a 32-byte hash. `accept` then adds the HelloRetryRequest and
  // `sendClientHello` the second hello, in the order the server hashes them.
  m_transcript.clear();
  ByteWriter{m_transcript}.u8(code(HandshakeType::MessageHash)).prefixed24(firstHello);
  accept();
  return sendClientHello();
}

bool ClientHandshake::beginTls13(const TlsServerHello& hello) {
  const auto keyShare = hello.extensions.find(Extension::KeyShare);
  if (!keyShare)
    return refuse(Alert::MissingExtension, Reason::NoServerHello, "The ServerHello has no key_share.");

  ByteReader in{*keyShare};
  const NamedGroup group{in.u16()};
  const ByteView serverValue = in.prefixed16();
  if (!in.done())
    return refuse(Alert::IllegalParameter, Reason::NoServerHello, "Invalid key_share extension");
  // After a retry `m_keyShareGroup` is the group of the second hello, so a server that falls back
  // to the first one is refused here.
  if (group != m_keyShareGroup) {
    return refuse(Alert::IllegalParameter, Reason::NoServerHello, "Invalid ServerHello key_share group");
  }

  const auto secret = m_keyShare->sharedSecret(serverValue, m_log);
  if (!secret) {
    return refuse(Alert::IllegalParameter, Reason::NoServerHello, "Failed to compute TLS 1.3 shared secret.");
  }

  // The handshake secrets cover the hellos up to and including the ServerHello, so it has to be in
  // the transcript before the hash is taken.
  accept();
  m_keySchedule.emplace(*m_agreed.suite, *secret, transcriptHash());

  // Who sends a session id also sends the ChangeCipherSpec that middleboxes expect (D.4).
  if (m_session && !addChangeCipherSpec()) return false;
  return installOutgoingKeys(m_keySchedule->trafficKeys(Role::Client)) &&
         installIncomingKeys(m_keySchedule->trafficKeys(Role::Server)) && goTo(State::EncryptedExtensions13);
}

bool ClientHandshake::onEncryptedExtensions13() {
  if (!expect(HandshakeType::EncryptedExtensions, unexpectedMessage)) return false;

  ByteReader in{body()};
  const auto extensions = ExtensionList::read(in, m_log);
  // Even an empty extension list carries its two-byte length, so a body without any bytes is
  // malformed.
  if (body().empty() || !in.done()) {
    return refuse(Alert::DecodeError, Reason::Tls13, "Invalid EncrytpedExtensions handshake message.");
  }

  applyRecordSizeLimit(extensions);
  accept();
  return goTo(State::CertificateRequest13);
}

// The request is optional. Any other message is left unaccepted, so `run` hands the same one to
// the Certificate state without reading again.
bool ClientHandshake::onCertificateRequest13() {
  if (nextIs(HandshakeType::CertificateRequest) && !acceptCertificateRequest()) return false;
  return goTo(State::Certificate13);
}

bool ClientHandshake::onCertificateVerify13() {
  const LogContextExitor context{m_log, "tls13ProcessCertificateVerify"};
  if (!expect(HandshakeType::CertificateVerify, unexpectedMessage)) return false;

  ByteReader in{body()};
  const auto signature = DigitallySigned::read(in, Version::Tls13);
  if (!in.done())
    return refuse(Alert::DecodeError, Reason::Tls13, "Invalid certificate verify signature length.");

  // The scheme must be one that the ClientHello offered, and it must also suit the server's key
  // under the rules of TLS 1.3.
  const SignatureScheme* scheme = findScheme(clientHelloSchemes(), *signature.schemeId);
  if (!scheme || !scheme->fitsTls13(m_serverKey)) {
    m_log.logDataHex32("sigAlg", *signature.schemeId);
    return refuse(Alert::HandshakeFailure, Reason::Tls13,
                  "TLS 1.3 does not allow this signature scheme with this key.");
  }

  // The signature covers the transcript up to the message before this one, so the hash must be
  // taken ahead of `accept`.
  const DataBuffer content = serverCertificateVerifyContent(transcriptHash());
  if (m_serverKey.verifyTls13Signature(scheme->isPss, scheme->hash, content, signature.signature, m_log) !=
      SignatureCheck::Valid) {
    return refuse(Alert::BadCertificate, Reason::Tls13, "The CertificateVerify signature was invalid.");
  }

  accept();
  return goTo(State::Finished13);
}

bool ClientHandshake::onFinished13() {
  if (!expect(HandshakeType::Finished, unexpectedMessage)) return false;
  // As with the signature, the server's verify data leave out the Finished message that carries
  // them. It is compared before it is accepted.
  if (!m_keySchedule->finished(Role::Server, transcriptHash()).matches(body())) {
    return refuse(Alert::HandshakeFailure, Reason::BadFinished,
                  "Finished verify data does not match calculated verify data.");
  }
  accept();
  // The application secrets cover the transcript through the server's Finished and nothing of the
  // client's. The hash is therefore kept from here until the key schedule advances, while the
  // messages below extend the transcript.
  const Digest handshakeHash = transcriptHash();

  if (m_certificateRequest) {
    trace("Sending 0-length certificate (this is normal).", m_log);
    // The answer repeats the request's context and gives an empty certificate list. For an empty
    // context the body is four zero bytes. No CertificateVerify follows, as there is no key to
    // prove.
    addMessage(HandshakeType::Certificate,
               [&](ByteWriter& out) { out.prefixed8(m_certificateRequest->context).prefixed24({}); });
  }
  // `addMessage` has already put any Certificate into the transcript, so the client's verify data
  // cover it.
  const Digest verifyData = m_keySchedule->finished(Role::Client, transcriptHash());
  addMessage(HandshakeType::Finished, [&](ByteWriter& out) { out.bytes(verifyData); });

  m_keySchedule->advanceToApplication(handshakeHash);
  // `installOutgoingKeys` queues the waiting Certificate and Finished before it replaces the
  // handshake keys, and `sendFlight` then flushes them. Replacing the keys first would put them
  // under keys the server does not expect for them.
  return installIncomingKeys(m_keySchedule->trafficKeys(Role::Server)) &&
         installOutgoingKeys(m_keySchedule->trafficKeys(Role::Client)) && sendFlight(Reason::Tls13) &&
         goTo(State::Complete);
}

}  // namespace quorvan::tls
