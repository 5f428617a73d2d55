// The client from the ServerHello on, in SSL 3.0 to TLS 1.2 (RFC 5246, 7.3).
#include <algorithm>

#include "crypto/pubkey/rsa.h"
#include "crypto/random/quorvan_rand.h"
#include "net/tls/client_handshake.h"

namespace quorvan::tls {
namespace {

// The parsed ServerKeyExchange. An ECDHE suite fills the curve, a DHE suite fills p and g;
// publicValue is the server's half in both. The views point into the body given to parse, so the
// message must be used up before that body goes away.
struct TlsServerKeyExchange {
  bool isNamedCurve = false;
  NamedGroup curve{};
  ByteView p;
  ByteView g;
  ByteView publicValue;
  ByteView signedParameters;
  DigitallySigned signature;

  static std::optional<TlsServerKeyExchange> parse(ByteView body, const Agreement& agreed, LogBase& log) {
    ByteReader in{body};
    TlsServerKeyExchange message;
    // The suite decides the layout, as the message itself does not say which it has. A curve needs
    // a type byte, a two-byte group and a point with a one-byte length; DHE has three numbers with
    // two-byte lengths.
    if (agreed.suite->isEcdhe()) {
      message.isNamedCurve = true;
      if (in.u8() != namedCurveType) return log.fail("Unsupported curve type.");
      message.curve = NamedGroup{in.u16()};
      message.publicValue = in.prefixed8();
    } else {
      message.p = in.prefixed16();
      message.g = in.prefixed16();
      message.publicValue = in.prefixed16();
    }
    // One test after the group of reads covers them all, before any of the values is used.
    if (!in.ok()) return log.fail("ServerKeyExchange message too short");

    // The signature covers just what was read so far, so this slice must be taken before the
    // signature moves the position. With X25519 it is 1 + 2 + 1 + 32 = 36 bytes.
    message.signedParameters = body.first(in.position());
    message.signature = DigitallySigned::read(in, agreed.version);
    if (!in.done()) return log.fail("Invalid signature length.");
    return message;
  }
};

}  // namespace

bool ClientHandshake::beginTls12(const TlsServerHello& hello) {
  // Comes before anything from the hello is stored.
  if (!checkRenegotiationInfo(hello)) return false;

  // SSL 3.0 has no extended master secret, so the extension is ignored there.
  m_agreed.extendedMasterSecret =
      hello.version != Version::Ssl30 && hello.extensions.has(Extension::ExtendedMasterSecret);
  m_sessionId.append(hello.sessionId);
  applyRecordSizeLimit(hello.extensions);
  accept();

  if (!m_session) return goTo(State::Certificate);
  // Sending back the offered id is the server's way to agree to resume; any other id leads to a
  // full handshake.
  const bool echoed = m_sessionId == m_session->sessionId;
  trace(echoed ? "Server will allow for re-using the session."
               : "Server will NOT allow for re-using the session.",
        m_log);
  return goTo(echoed ? State::Resumption : State::Certificate);
}

bool ClientHandshake::checkRenegotiationInfo(const TlsServerHello& hello) {
  const auto info = hello.extensions.find(Extension::RenegotiationInfo);
  m_outcome.secureRenegotiation = info.has_value();

  // If the extension is present, its bytes must match what the previous handshake calls for. If it
  // is absent, that is accepted in a first handshake and refused in a renegotiation, where
  // m_previous is set (RFC 5746).
  if (info ? constantTimeEqual(*info, renegotiationInfo(Role::Server)) : !m_previous) return true;
  return refuse(Alert::HandshakeFailure, Reason::BadFinished,
                "The server's renegotiation_info is missing or does not match.");
}

bool ClientHandshake::onResumption() {
  // The echoed id does not settle it: a server that goes on with a Certificate wants a full
  // handshake after all, and nothing of the old session has been taken over yet.
  if (nextIs(HandshakeType::Certificate)) {
    m_log.logInfo("Server sent certificates.  Apparently it is not going to re-use the session.");
    return goTo(State::Certificate);
  }

  // The old master secret belongs to these parameters, so a resumption that changes the version,
  // the suite or the extended master secret is refused.
  if (m_agreed.version != m_session->version || m_agreed.suite->id != m_session->suite->id ||
      m_agreed.extendedMasterSecret != m_session->extendedMasterSecret) {
    return refuse(Alert::IllegalParameter, Reason::UnexpectedMessage,
                  "The server resumes the session with other parameters.");
  }

  m_resumed = true;
  m_masterSecret = m_session->masterSecret;
  // No Certificate message arrives in a resumption, so the stored certificates pass through the
  // same checks again, under the settings of this connection.
  return trustServerCerts(m_session->serverCerts) && goTo(State::ChangeCipherSpec);
}

bool ClientHandshake::onCertificate() {
  if (!acceptServerCerts()) return false;

  // Apart from ECDHE_ECDSA, the suites up to TLS 1.2 in the table, plain RSA included, need an RSA
  // key in the certificate.
  const bool wantsEcdsa = m_agreed.suite->keyExchange == KeyExchange::EcdheEcdsa;
  if (m_serverKey.getKeyType() != (wantsEcdsa ? KeyType::Ecc : KeyType::Rsa)) {
    m_serverKey.logKeyType(m_log);
    return refuse(Alert::UnsupportedCertificate, Reason::Internal,
                  "The key of the server's certificate does not fit the cipher suite.");
  }
  return goTo(State::CertificateStatus);
}

bool ClientHandshake::onCertificateStatus() {
  // The server may leave this message out, and then the state changes without consuming anything.
  if (nextIs(HandshakeType::CertificateStatus)) {
    if (ByteReader{body()}.u8() != ocspStatusType) {
      return refuse(Alert::DecodeError, Reason::ReadHandshake, "Unrecognized CerticateStatusType");
    }
    trace("Received certificate status.", m_log);
    accept();
  }

  // With plain RSA the certificate's key does the exchange and no ServerKeyExchange is due. If one
  // came anyway, onServerHelloDone would refuse it as the wrong message.
  const bool isEphemeral = m_agreed.suite->keyExchange != KeyExchange::Rsa;
  return goTo(isEphemeral ? State::ServerKeyExchange : State::CertificateRequest);
}

bool ClientHandshake::onServerKeyExchange() {
  if (!expect(HandshakeType::ServerKeyExchange,
              "Expected ServerKeyExchange message, but did not receive it.")) {
    return false;
  }

  const auto message = TlsServerKeyExchange::parse(body(), m_agreed, m_log);
  if (!message) return refuse(Alert::DecodeError, Reason::ReadHandshake);
  // The server has to pick a curve from the offer; the fields of a DHE group are its own choice.
  if (message->isNamedCurve && !offersGroup(message->curve)) {
    return refuse(Alert::IllegalParameter, Reason::ReadHandshake, "Unsupported named curve.");
  }

  // Above all an MD5 or SHA-1 scheme, which we never offer (RFC 9155).
  const std::optional<uint16_t> schemeId = message->signature.schemeId;
  // Before TLS 1.2 a signature names no scheme, and the test is passed over.
  if (schemeId && !findScheme(clientHelloSchemes(), *schemeId)) {
    m_log.logDataHex32("sigAlg", *schemeId);
    // Decides just the wording: a scheme that was not offered is refused either way.
    if (isSha1Scheme(*schemeId)) {
      return refuse(
          Alert::IllegalParameter, Reason::Internal,
          "The server signed its key exchange with SHA-1, which TLS 1.2 no longer allows (RFC 9155).");
    }
    return refuse(Alert::IllegalParameter, Reason::Internal,
                  "The server signed with a signature scheme that was not offered.");
  }

  // The signed content joins the parameters to the randoms of this handshake, so a signature from
  // another one does not fit. It is verified before the server's values are used for the key
  // exchange.
  const auto content = SignedContent::ofKeyExchange(m_agreed, message->signedParameters);
  if (!verifySignature(message->signature, content, m_serverKey, clientHelloSchemes(), m_log)) {
    return refuse(Alert::DecryptError, Reason::Internal, "Server key exchange signature was not valid.");
  }

  // Makes our own key pair in the group that the server chose. addClientKeyExchange sends its
  // public half later.
  m_keyShare = message->isNamedCurve ? KeyShare::onCurve(message->curve, m_log)
                                     : KeyShare::inField(message->p, message->g, m_log);
  auto secret = m_keyShare ? m_keyShare->sharedSecret(message->publicValue, m_log) : std::nullopt;
  if (!secret) return refuse(Alert::IllegalParameter, Reason::Internal, "Failed to build ClientKeyExchange");

  m_premasterSecret = std::move(*secret);
  accept();
  return goTo(State::CertificateRequest);
}

bool ClientHandshake::onCertificateRequest() {
  // The request is optional; without it m_certificateRequest stays empty and no client certificate
  // is sent.
  if (nextIs(HandshakeType::CertificateRequest) && !acceptCertificateRequest()) return false;
  return goTo(State::ServerHelloDone);
}

bool ClientHandshake::onServerHelloDone() {
  if (!expect(HandshakeType::ServerHelloDone, "Expected ServerHelloDone, but did not receive it."))
    return false;
  if (!body().empty())
    return refuse(Alert::DecodeError, Reason::ReadHandshake, "ServerHelloDone is not empty.");
  accept();

  const CertList& chain = m_config.ownChain;
  // A server that asked gets a Certificate message even if there is none to send; the empty list
  // says so.
  if (m_certificateRequest) {
    trace(chain.empty() ? "Sending 0-length certificate (this is normal)."
                        : "Sending client-side certificate(s)...",
          m_log);
    addMessage(HandshakeType::Certificate,
               [&](ByteWriter& out) { buildCertificatesMessage(chain, out, m_log); });
  }

  if (!addClientKeyExchange()) return false;
  // The place matters: the extended master secret hashes the handshake up to and including the
  // ClientKeyExchange (RFC 7627). Earlier that message would be missing, later the
  // CertificateVerify would be included, and the two sides would get different keys.
  m_masterSecret = computeMasterSecret(m_agreed, m_premasterSecret, m_transcript);

  // There is a key to prove just where a certificate was sent.
  if (m_certificateRequest && !chain.empty() && !addCertificateVerify()) return false;
  return sendFinished() && goTo(State::ChangeCipherSpec);
}

bool ClientHandshake::addClientKeyExchange() {
  if (m_agreed.suite->keyExchange != KeyExchange::Rsa) {
    addMessage(HandshakeType::ClientKeyExchange, [&](ByteWriter& out) {
      // The length takes one byte for a curve point and two for a DHE value. An X25519 share is
      // thus 0x20 and 32 bytes.
      out.nested(m_agreed.suite->isEcdhe() ? 1 : 2, [&] { out.bytes(m_keyShare->publicValue()); });
    });
    return true;
  }

  const auto encrypted = encryptPremasterSecret();
  if (!encrypted) {
    return refuse(Alert::InternalError, Reason::Internal,
                  "Failed to encrypt with server certificate's public key.");
  }
  addMessage(HandshakeType::ClientKeyExchange, [&](ByteWriter& out) {
    // SSL 3.0 sends the encrypted secret bare, TLS puts a two-byte length before it.
    m_agreed.version == Version::Ssl30 ? out.bytes(*encrypted) : out.prefixed16(*encrypted);
  });
  return true;
}

std::optional<DataBuffer> ClientHandshake::encryptPremasterSecret() {
  // Appending relies on an empty buffer, which holds here because an RSA suite skips
  // onServerKeyExchange. The premaster secret is as long as a master secret, 48 bytes.
  if (!QuorvanRand::appendRandomBytes(masterSecretSize, m_premasterSecret, m_log)) return std::nullopt;
  // The first two bytes carry the version from the ClientHello, not the agreed one, so that the
  // server can notice a changed hello. With an offer up to TLS 1.3 they are 0x03 0x03, even if TLS
  // 1.1 was agreed.
  storeBe16(m_premasterSecret.data(), code(helloVersion()));
  return Rsa2::encryptWithPadding(m_premasterSecret, RsaEncryptionPadding::pkcs1(), *m_serverKey.getRsaKey(),
                                  m_log);
}

bool ClientHandshake::addCertificateVerify() {
  const LogContextExitor context{m_log, "sendCertificateVerify"};
  const auto refuseToSign = [&](std::string_view why) {
    return refuse(Alert::InternalError, Reason::SendCertificateVerify, why);
  };

  const auto key = m_config.ownChain.front()->getKeyForUse(m_log);
  if (!key) {
    return refuse(Alert::InternalError, Reason::NoClientKey,
                  "Failed to get certificate's private key for sending the CertificateVerify");
  }
  if (!key->isRsa()) return refuseToSign("Non-RSA keys not supported.");
  if (!m_config.settings.verifyRsaKeySize(key->getBitLength(), m_log)) {
    return refuseToSign("RSA key size verification failure.");
  }

  // Stays null before TLS 1.2, where the form of the signature is fixed and no scheme is named.
  const SignatureScheme* scheme = nullptr;
  if (m_agreed.version == Version::Tls12) {
    const SchemeList schemes = rsaSigningSchemes();
    // Our order decides: the first of our schemes that the server also lists is taken.
    const auto wanted = std::ranges::find_if(schemes, [&](const SignatureScheme& candidate) {
      return listHas(m_certificateRequest->signatureSchemes, candidate.id);
    });
    if (wanted == schemes.end()) {
      return refuseToSign(
          "Failed to choose signature and hash algorithm for client cert verify -- no supported algorithms "
          "available.");
    }
    scheme = &*wanted;
  }

  DataBuffer signature;
  ByteWriter signatureOut{signature};
  // Taken before the CertificateVerify is added, since the signature covers the messages before it
  // and not itself.
  const auto content = SignedContent::ofTranscript(m_agreed, m_masterSecret, m_transcript);
  if (!writeRsaSignature(scheme, content, *key->getRsaKey(), signatureOut, m_log)) {
    return refuseToSign("Failed to send client certificate verify message.");
  }
  addMessage(HandshakeType::CertificateVerify, [&](ByteWriter& out) { out.bytes(signature); });
  return true;
}

bool ClientHandshake::onFinished() {
  // In a full handshake our Finished went out in onServerHelloDone. In a resumption the server
  // finishes first, and ours follows once its message is accepted.
  if (!acceptFinished() || (m_resumed && !sendFinished())) return false;
  rememberSession();
  return goTo(State::Complete);
}

// Runs after the server's Finished was accepted, so a handshake that fails earlier fills in no
// session. It stores what onResumption compares and reuses later: the id, the secret, the version,
// the suite and the certificates.
void ClientHandshake::rememberSession() {
  TlsSessionInfo& session = m_outcome.session;
  session.host = m_config.host;
  session.port = m_config.port;
  session.serverName = m_config.serverName;
  if (!m_config.ownChain.empty()) session.clientCert = m_config.ownChain.front();

  // The id from the server's hello, which need not be the one offered.
  session.sessionId = m_sessionId;
  session.masterSecret = m_masterSecret;
  session.version = m_agreed.version;
  session.suite = m_agreed.suite;
  session.extendedMasterSecret = m_agreed.extendedMasterSecret;
  session.serverCerts = m_outcome.peerCerts;
}

}  // namespace quorvan::tls
