/*
 * Declares the client's half of the handshake as one class whose methods are spread over several
 * sources, by protocol version. They work together through the fields: m_state says which message
 * comes next, the offer fields record what the ClientHello proposed, and the answer fields collect
 * what the server's messages settle. Handlers for later messages rely on fields filled by earlier
 * ones, so the order of the states is also the order in which the data becomes available.
 */
#pragma once

#include "net/tls/handshake.h"
#include "net/tls/key_share.h"
#include "net/tls/messages.h"
#include "net/tls/policy.h"
#include "net/tls/signatures.h"
#include "net/tls/tls13_key_schedule.h"

namespace quorvan::tls {

// The client's side of one handshake, SSL 3.0 to TLS 1.3.
class ClientHandshake final : public Handshake {
public:
  explicit ClientHandshake(const HandshakeContext& context) : Handshake{context} {}

  // Hands the secrets over and leaves an empty optional behind, so a second call gives nothing.
  std::optional<Tls13KeySchedule> takeKeySchedule() override { return std::exchange(m_keySchedule, {}); }

private:
  // Each is named for the message that it waits for.
  enum class State {
    ServerHello,

    // Up to TLS 1.2. A resumed session goes from Resumption to ChangeCipherSpec.
    Resumption,
    Certificate,
    // An optional message, like CertificateRequest: the state is passed even if the server sends
    // none.
    CertificateStatus,
    ServerKeyExchange,
    CertificateRequest,
    ServerHelloDone,
    ChangeCipherSpec,
    Finished,

    EncryptedExtensions13,
    CertificateRequest13,
    Certificate13,
    CertificateVerify13,
    Finished13,

    Complete,
  };

  bool start() override;
  bool step() override;
  bool isComplete() const override { return m_state == State::Complete; }
  bool awaitsHello() const override { return m_state == State::ServerHello; }

  // Returns true so that a handler can end in `return check() && goTo(next)`, which leaves the
  // state alone when the check fails.
  bool goTo(State next) {
    m_state = next;
    return true;
  }

  // client_handshake.cpp: what all versions share.
  bool onServerHello();
  bool checkVersion(const TlsServerHello& hello);
  const CipherSuite* checkSuite(const TlsServerHello& hello);
  void applyRecordSizeLimit(const ExtensionList& extensions);
  bool acceptCertificateRequest();
  bool acceptServerCerts();
  bool trustServerCerts(CertList certs);

  // client_hello.cpp
  void planOffer();
  bool mayOffer(const TlsSessionInfo& session) const;
  bool offersTls13() const { return m_highestOffered == Version::Tls13; }
  // The version field of the hello stops at TLS 1.2, as TLS 1.3 is offered in an extension. An
  // offer up to TLS 1.3 gives Tls12, one up to TLS 1.1 gives TLS 1.1.
  Version helloVersion() const { return std::min(m_highestOffered, Version::Tls12); }
  bool offersGroup(NamedGroup group) const;
  // Empty if no session is offered; otherwise a view into that session.
  ByteView offeredSessionId() const { return m_session ? m_session->sessionId.view() : ByteView{}; }
  bool makeKeyShare(NamedGroup group);
  bool sendClientHello();
  void writeExtensions(ByteWriter& out) const;
  void writeOfferExtensions(ByteWriter& out) const;

  // client_handshake_tls12.cpp
  bool beginTls12(const TlsServerHello& hello);
  bool checkRenegotiationInfo(const TlsServerHello& hello);
  bool onResumption();
  bool onCertificate();
  bool onCertificateStatus();
  bool onServerKeyExchange();
  bool onCertificateRequest();
  bool onServerHelloDone();
  bool onFinished();
  bool addClientKeyExchange();
  std::optional<DataBuffer> encryptPremasterSecret();
  bool addCertificateVerify();
  void rememberSession();

  // client_handshake_tls13.cpp
  bool onHelloRetryRequest(const TlsServerHello& hello);
  bool beginTls13(const TlsServerHello& hello);
  bool onEncryptedExtensions13();
  bool onCertificateRequest13();
  bool onCertificateVerify13();
  bool onFinished13();
  Digest transcriptHash() const;

  State m_state = State::ServerHello;

  // The offer.
  VersionRange m_range{};
  Version m_highestOffered = Version::None;
  SuiteList m_suites;
  // Not owned, and null if no session is offered for resumption.
  const TlsSessionInfo* m_session = nullptr;
  NamedGroup m_keyShareGroup = NamedGroup::X25519;
  // Made before the hello for TLS 1.3; up to TLS 1.2 it is made anew from the group in the
  // ServerKeyExchange.
  std::optional<KeyShare> m_keyShare;
  DataBuffer m_cookie;

  // The answer.
  bool m_retried = false;
  // Reverses the order of the Finished messages: the server's comes first.
  bool m_resumed = false;
  DataBuffer m_sessionId;
  _qvPublicKey m_serverKey;
  std::optional<TlsCertificateRequest> m_certificateRequest;
  // The shared secret of the key exchange, or the random bytes sent under the server's RSA key.
  DataBuffer m_premasterSecret = DataBuffer::secure();
  std::optional<Tls13KeySchedule> m_keySchedule;
};

}  // namespace quorvan::tls
