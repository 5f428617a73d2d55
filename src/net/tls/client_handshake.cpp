/*
 * Runs the client's handshake as a state machine: start sends the ClientHello, and each step hands
 * control to the handler of the message that is awaited. A handler checks the message, accepts it
 * and moves on with goTo, or ends the handshake through refuse with an alert and a reason. The
 * ServerHello decides here between the paths up to TLS 1.2 and of TLS 1.3. Both paths come back to
 * this code for the server's certificates and its certificate request, so the trust checks exist
 * once.
 */
#include "net/tls/client_handshake.h"

#include <algorithm>

#include "net/tls/certificate_checks.h"

namespace quorvan::tls {

bool ClientHandshake::start() {
  // Comes first, since offersTls13 below reads the offer, whose highest version starts as None.
  planOffer();
  // Set in advance and cleared once a ServerHello is being handled, so it stays true if the
  // connection ends before that. With an exact version there is no lower one to try, and the flag
  // stays false.
  m_outcome.tls13WentUnanswered = offersTls13() && !m_range.isExact();

  const NamedGroup group =
      m_log.hasOption("Tls13KeyShareSecp256r1") ? NamedGroup::Secp256r1 : NamedGroup::X25519;
  // The key share is made just where TLS 1.3 is offered; older versions learn the group from the
  // server's ServerKeyExchange.
  if (!createRandom(m_agreed.clientRandom, m_log) || (offersTls13() && !makeKeyShare(group))) {
    return refuse(Alert::InternalError, Reason::Internal, "Failed to build ClientHello");
  }
  return sendClientHello();
}

// One step need not consume a message: the states of optional messages move on when theirs is
// absent. False means that the handshake was refused.
bool ClientHandshake::step() {
  switch (m_state) {
    case State::ServerHello: return onServerHello();

    case State::Resumption: return onResumption();
    case State::Certificate: return onCertificate();
    case State::CertificateStatus: return onCertificateStatus();
    case State::ServerKeyExchange: return onServerKeyExchange();
    case State::CertificateRequest: return onCertificateRequest();
    case State::ServerHelloDone: return onServerHelloDone();
    // ChangeCipherSpec is a record type of its own and not a handshake message, hence no expect().
    case State::ChangeCipherSpec: return acceptChangeCipherSpec() && goTo(State::Finished);
    case State::Finished: return onFinished();

    case State::EncryptedExtensions13: return onEncryptedExtensions13();
    case State::CertificateRequest13: return onCertificateRequest13();
    case State::Certificate13: return acceptServerCerts() && goTo(State::CertificateVerify13);
    case State::CertificateVerify13: return onCertificateVerify13();
    case State::Finished13: return onFinished13();

    case State::Complete: break;
  }
  return true;
}

bool ClientHandshake::onServerHello() {
  m_outcome.tls13WentUnanswered = false;
  if (!expect(HandshakeType::ServerHello, "Did not receive the ServerHello.")) return false;

  const auto hello = TlsServerHello::parse(body(), m_log);
  if (!hello) return refuse(Alert::IllegalParameter, Reason::NoServerHello);
  // The version is checked before the suite, which must fit it, and both before agreeOn: after a
  // retry, checkSuite compares with the suite that m_agreed still holds from the first answer.
  if (!checkVersion(*hello)) return false;
  const CipherSuite* suite = checkSuite(*hello);
  if (!suite) return false;

  agreeOn(hello->version, *suite);
  m_agreed.serverRandom = hello->random;
  m_log.setLastJsonString("tls.negotiatedTlsVersion", versionName(hello->version));
  // Up to TLS 1.2 another session id merely means a new session, and beginTls12 deals with that.
  // In TLS 1.3 the id must come back as it was sent.
  if (hello->version < Version::Tls13) return beginTls12(*hello);

  if (!equalBytes(hello->sessionId, offeredSessionId())) {
    return refuse(Alert::IllegalParameter, Reason::NoServerHello, "The server did not echo the session id.");
  }
  // A HelloRetryRequest has the message type of a ServerHello in TLS 1.3, so both arrive here.
  return hello->isHelloRetryRequest() ? onHelloRetryRequest(*hello) : beginTls13(*hello);
}

bool ClientHandshake::checkVersion(const TlsServerHello& hello) {
  const auto refuseVersion = [&](Alert alert, std::string_view why) {
    m_log.logData("serverVersion", versionName(hello.version));
    return refuse(alert, Reason::ServerVersion, why);
  };

  // SSL 3.0 to TLS 1.3 share the major version 3: TLS 1.2 is 0x0303, and 0x0303 >> 8 is 3.
  if (code(hello.version) >> 8 != code(Version::Ssl30) >> 8) {
    return refuse(Alert::UnexpectedMessage, Reason::MajorVersion,
                  "Unexpected major version number received from server.");
  }
  // Tested before the bounds, so that an exact setting gets its own message and not "too low" or
  // "too high".
  if (m_range.isExact() && hello.version != m_range.lowest) {
    return refuseVersion(Alert::HandshakeFailure,
                         "Server did not choose the exact version of SSL/TLS that is required.");
  }
  if (hello.version < m_range.lowest) {
    if (hello.version < Version::Tls12) {
      m_log.logError(
          "SSL 3.0, TLS 1.0 and TLS 1.1 (RFC 7568, RFC 8996) are spoken only where SslProtocol names a range "
          "that holds them.");
    }
    return refuseVersion(Alert::HandshakeFailure, "Server did not choose a high enough version of SSL/TLS.");
  }
  if (hello.version > m_highestOffered) {
    return refuseVersion(Alert::HandshakeFailure,
                         "Server chose a higher version of SSL/TLS than what we want");
  }
  // The record layer has a version once an earlier answer was taken, so this concerns a second
  // ServerHello, as after a HelloRetryRequest.
  if (m_records.version() != Version::None && hello.version != m_records.version()) {
    return refuseVersion(Alert::IllegalParameter, "The server changed the version of SSL/TLS.");
  }

  // A client that can do TLS 1.3 heeds both sentinels, also in a retry that offers less.
  const bool canDoTls13 = offersTls13() || m_config.isFallback;
  // The sentinel is a mark in the server's random by which it says that it could do better (RFC
  // 8446, 4.1.3). Either mark counts as TLS 1.3 for a client that can do TLS 1.3, so that an
  // answer of TLS 1.2 is refused.
  const Version passedOver =
      canDoTls13 && hello.downgradedFrom() != Version::None ? Version::Tls13 : hello.downgradedFrom();
  // The bound is capped at what this client can do. If it offers up to TLS 1.2 and the mark says
  // TLS 1.3, min gives TLS 1.2, and an answer of TLS 1.2 passes while TLS 1.1 is refused. Without
  // a mark the bound is None and nothing is refused.
  if (hello.version < std::min(passedOver, canDoTls13 ? Version::Tls13 : m_highestOffered)) {
    return refuseVersion(
        Alert::IllegalParameter,
        "The server supports a higher version of TLS: the ClientHello was changed on its way.");
  }
  return true;
}

const CipherSuite* ClientHandshake::checkSuite(const TlsServerHello& hello) {
  const auto offered = std::ranges::find(m_suites, hello.cipherSuite, &CipherSuite::id);
  // Comparing pointers is enough, because each suite has one row in the table. After a retry the
  // server must keep to the suite that it named first.
  if (offered == m_suites.end() || !(*offered)->worksWith(hello.version) ||
      (m_retried && *offered != m_agreed.suite)) {
    m_log.logDataHex32("cipherSuiteId", hello.cipherSuite);
    return refuse(Alert::IllegalParameter, Reason::NoServerHello,
                  "The server chose a cipher suite that was not offered for this version.");
  }
  if (hello.compressionMethod != nullCompression) {
    return refuse(Alert::IllegalParameter, Reason::NoServerHello,
                  "The server chose a compression method that was not offered.");
  }
  return *offered;
}

void ClientHandshake::applyRecordSizeLimit(const ExtensionList& extensions) {
  if (const auto limit = extensions.find(Extension::RecordSizeLimit)) {
    m_records.limitRecordSize(ByteReader{*limit}.u16());
  }
}

bool ClientHandshake::acceptCertificateRequest() {
  // Whether this is set later tells onServerHelloDone that the server asked for a certificate.
  m_certificateRequest = TlsCertificateRequest::parse(body(), m_agreed.version, m_log);
  if (!m_certificateRequest) return refuse(Alert::DecodeError, Reason::ReadHandshake);
  // One MD5 scheme is enough to refuse the request, even if the list also holds others.
  if (listsMd5Scheme(m_certificateRequest->signatureSchemes)) {
    return refuse(Alert::IllegalParameter, Reason::ReadHandshake,
                  "The CertificateRequest names an MD5 signature scheme (RFC 9155).");
  }

  m_outcome.requestedCaDns = m_certificateRequest->acceptableCaDns;
  accept();
  return true;
}

bool ClientHandshake::acceptServerCerts() {
  if (!expect(HandshakeType::Certificate, "Expected server certificates, but did not receive it."))
    return false;

  auto certs = processTlsCertificates(body(), m_agreed.version, m_log);
  if (!certs) return refuse(Alert::BadCertificate, Reason::ReadHandshake);
  accept();
  return trustServerCerts(std::move(*certs));
}

// Before anything is sent that is meant for the true server alone.
bool ClientHandshake::trustServerCerts(CertList certs) {
  const TlsSettings& settings = m_config.settings;
  // Must come first: the checks below take the first certificate without looking. A resumed
  // session also comes this way, with the certificates stored in it.
  if (certs.empty()) return refuse(Alert::CertificateUnknown, Reason::NoServerCert, "No server certificate.");
  const Certificate& serverCert = *certs.front();

  if (!checkTlsPinSet(serverCert, settings, m_log))
    return refuse(Alert::HandshakeFailure, Reason::PinMismatch);
  if (!checkServerCert(certs, m_config, m_log)) {
    return refuse(Alert::BadCertificate, Reason::ServerCertInvalid,
                  "Server certificate verification failed.");
  }
  if (!checkServerCertRequirement(serverCert, settings, m_log)) {
    return refuse(Alert::BadCertificate, Reason::ServerCertRequirement,
                  "Server certificate did not have the user-specified requirement.");
  }

  // Kept for the rest of the handshake: it verifies the server's signature, or encrypts the
  // premaster secret.
  if (!m_serverKey.assign(serverCert.getCertPublicKey(m_log))) {
    return refuse(Alert::UnsupportedCertificate, Reason::Internal,
                  "Failed to get the server cert's public key.");
  }
  if (m_serverKey.isRsa() && !settings.verifyRsaKeySize(m_serverKey.getBitLength(), m_log)) {
    return refuse(Alert::InsufficientSecurity, Reason::Internal, "RSA key size is not correct.");
  }

  // With the setting on, this line is reached only after checkServerCert has verified the chain;
  // with it off, the outcome says unverified.
  m_outcome.serverCertVerified = settings.requireSslCertVerify;
  m_outcome.peerCerts = std::move(certs);
  return true;
}

}  // namespace quorvan::tls
