// The server's states, and the client's second flight.
#include "net/tls/server_handshake.h"

#include "crypto/pubkey/rsa.h"
#include "crypto/random/quorvan_rand.h"
#include "net/tls/certificate_checks.h"

namespace quorvan::tls {

bool ServerHandshake::start() {
  m_ownKey = m_config.ownChain.front()->getKeyForUse(m_log);
  if (!m_ownKey) {
    return refuse(Alert::InternalError, Reason::Internal, "Server certificate does not have a private key.");
  }
  return true;
}

bool ServerHandshake::step() {
  switch (m_state) {
    case State::ClientHello: return onClientHello();
    case State::Certificate: return onCertificate();
    case State::ClientKeyExchange: return onClientKeyExchange();
    case State::CertificateVerify: return onCertificateVerify();
    case State::ChangeCipherSpec: return acceptChangeCipherSpec() && goTo(State::Finished);
    case State::Finished: return acceptFinished() && sendFinished() && goTo(State::Complete);
    case State::Complete: break;
  }
  return true;
}

bool ServerHandshake::onCertificate() {
  CertList& certs = m_outcome.peerCerts;
  if (nextIs(HandshakeType::Certificate)) {
    auto received = processTlsCertificates(body(), m_agreed.version, m_log);
    if (!received) return refuse(Alert::BadCertificate, Reason::ClientCert);
    certs = std::move(*received);
    accept();
  } else if (nextIs(HandshakeType::CertificateUrl)) {
    accept();  // Nothing is fetched, so the client stays without a certificate.
  }

  if (m_config.acceptableCaDns.empty()) {
    if (!certs.empty()) {
      m_log.logInfo(
          "The acceptable client cert DN authorities is empty.  Client certs from any authority will be "
          "accepted.");
    }
  } else if (certs.empty()) {
    return refuse(Alert::HandshakeFailure, Reason::ClientCert,
                  "The server requires a valid client cert, but the client provided none.");
  } else if (!checkClientCert(certs, m_config, m_log)) {
    return refuse(Alert::UnsupportedCertificate, Reason::ClientCert, "Client certificate not verified.");
  }
  return goTo(State::ClientKeyExchange);
}

bool ServerHandshake::onClientKeyExchange() {
  const LogContextExitor context{m_log, "svrProcessClientKeyExchange"};
  if (!expect(HandshakeType::ClientKeyExchange, "Expected to receive the ClientKeyExchange message."))
    return false;

  ByteReader in{body()};
  const bool isBare = !m_keyShare && m_agreed.version == Version::Ssl30;
  const ByteView value = m_agreed.suite->isEcdhe() ? in.prefixed8() : isBare ? in.rest() : in.prefixed16();
  if (!in.done()) {
    return refuse(Alert::DecodeError, Reason::ClientKeyExchange,
                  "The ClientKeyExchange message is malformed.");
  }

  const auto premaster = m_keyShare ? m_keyShare->sharedSecret(value, m_log) : decryptPremasterSecret(value);
  if (!premaster) return refuse(Alert::IllegalParameter, Reason::ClientKeyExchange);

  accept();
  m_masterSecret = computeMasterSecret(m_agreed, *premaster, m_transcript);
  return goTo(m_outcome.peerCerts.empty() ? State::ChangeCipherSpec : State::CertificateVerify);
}

// RFC 5246, 7.4.7.1: whatever is wrong with the message, the handshake goes on in the same way with a secret
// that the client does not know. Neither the log nor the time may tell.
std::optional<DataBuffer> ServerHandshake::decryptPremasterSecret(ByteView encrypted) {
  DataBuffer substitute = DataBuffer::secure();
  if (!QuorvanRand::appendRandomBytes(masterSecretSize, substitute, m_log)) return std::nullopt;

  DataBuffer secret = substitute;
  LogNull quiet;
  Rsa2::decryptOrKeep(encrypted, *m_ownKey->getRsaKey(), secret, quiet);

  const uint32_t difference = loadBe16(secret.data()) ^ code(m_clientVersion);
  const auto wrongVersion = static_cast<uint8_t>((0 - difference) >> 24);
  for (size_t i = 0; i < secret.size(); ++i) secret[i] ^= (secret[i] ^ substitute[i]) & wrongVersion;
  return secret;
}

bool ServerHandshake::onCertificateVerify() {
  const LogContextExitor context{m_log, "svrProcessCertificateVerify"};
  constexpr Reason reason = Reason::ClientCertificateVerify;
  if (!expect(HandshakeType::CertificateVerify, "Expected CertifificateVerify, but did not receive it.."))
    return false;

  ByteReader in{body()};
  const auto signature = DigitallySigned::read(in, m_agreed.version);
  if (!in.done()) return refuse(Alert::DecodeError, reason, "Invalid certificate verify signature length.");

  const auto key = m_outcome.peerCerts.front()->getCertPublicKey(m_log);
  if (!key)
    return refuse(Alert::CertificateUnknown, reason, "Failed to get public key from client certificate.");
  if (!key->isRsa()) return refuse(Alert::CertificateUnknown, reason, "Non-RSA keys not supported.");
  if (!m_config.settings.verifyRsaKeySize(key->getBitLength(), m_log)) {
    return refuse(Alert::InsufficientSecurity, reason);
  }

  if (signature.schemeId && isSha1Scheme(*signature.schemeId)) {
    m_log.logDataHex32("sigAlg", *signature.schemeId);
    return refuse(
        Alert::IllegalParameter, reason,
        "The client signed its CertificateVerify with SHA-1, which TLS 1.2 no longer allows (RFC 9155).");
  }

  const auto content = SignedContent::ofTranscript(m_agreed, m_masterSecret, m_transcript);
  if (!verifySignature(signature, content, *key, rsaSigningSchemes(), m_log)) {
    return refuse(Alert::BadCertificate, reason, "CertificateVerify signature is invalid.");
  }

  accept();
  return goTo(State::ChangeCipherSpec);
}

}  // namespace quorvan::tls
