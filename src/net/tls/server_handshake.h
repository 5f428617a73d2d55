#pragma once

#include "net/tls/handshake.h"
#include "net/tls/key_share.h"
#include "net/tls/messages.h"
#include "net/tls/signatures.h"

namespace quorvan::tls {

// The server's side of one full handshake, SSL 3.0 to TLS 1.2, with an RSA certificate.
class ServerHandshake final : public Handshake {
public:
  explicit ServerHandshake(const HandshakeContext& context) : Handshake{context} {}

private:
  // Each is named for the message that it waits for.
  enum class State {
    ClientHello,
    Certificate,
    ClientKeyExchange,
    CertificateVerify,
    ChangeCipherSpec,
    Finished,
    Complete
  };

  bool start() override;
  bool step() override;
  bool isComplete() const override { return m_state == State::Complete; }
  bool awaitsHello() const override { return m_state == State::ClientHello; }

  bool goTo(State next) {
    m_state = next;
    return true;
  }

  // server_hello.cpp
  bool onClientHello();
  bool checkRenegotiationInfo(const TlsClientHello& hello);
  std::optional<Version> chooseProtocolVersion(const TlsClientHello& hello);
  std::optional<const SignatureScheme*> pickKeyExchangeScheme(std::optional<ByteView> listed,
                                                              Version version) const;
  const CipherSuite* pickSuite(const TlsClientHello& hello, Version version);
  void markDowngrade();
  void addServerHello(const TlsClientHello& hello);
  bool addServerKeyExchange();
  void addCertificateRequest();

  // server_handshake.cpp
  bool onCertificate();
  bool onClientKeyExchange();
  bool onCertificateVerify();
  std::optional<DataBuffer> decryptPremasterSecret(ByteView encrypted);

  State m_state = State::ClientHello;
  std::shared_ptr<const _qvPublicKey> m_ownKey;
  Version m_clientVersion = Version::None;
  Version m_highestVersion = Version::Tls12;  // That of the settings, at most TLS 1.2.

  // Null below TLS 1.2; none when no scheme of the client's fits our key.
  std::optional<const SignatureScheme*> m_keyExchangeScheme;
  std::optional<NamedGroup> m_curve;
  std::optional<KeyShare> m_keyShare;
};

}  // namespace quorvan::tls
