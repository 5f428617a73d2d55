// What the server chooses from a ClientHello, and its first flight.
#include <algorithm>

#include "net/tls/policy.h"
#include "net/tls/server_handshake.h"

namespace quorvan::tls {
namespace {

constexpr uint16_t emptyRenegotiationInfoScsv = 0x00FF;
constexpr uint8_t requestedCertificateTypes[] = {1, 2};  // rsa_sign, dss_sign

constexpr NamedGroup preferredCurves[] = {NamedGroup::Secp256r1, NamedGroup::Secp384r1, NamedGroup::Secp521r1,
                                          NamedGroup::Secp256k1};

std::optional<NamedGroup> pickCurve(const TlsClientHello& hello) {
  const ByteView listed =
      ByteReader{hello.extensions.find(Extension::SupportedGroups).value_or(ByteView{})}.prefixed16();
  for (const NamedGroup curve : preferredCurves) {
    if (listHas(listed, code(curve))) return curve;
  }
  return std::nullopt;
}

}  // namespace

bool ServerHandshake::onClientHello() {
  if (!expect(HandshakeType::ClientHello, "Expected ClientHello but did not receive it.")) return false;

  const auto hello = TlsClientHello::parse(body(), m_log);
  if (!hello) return refuse(Alert::IllegalParameter, Reason::NoClientHello);
  if (!checkRenegotiationInfo(*hello)) return false;

  const auto version = chooseProtocolVersion(*hello);
  if (!version) {
    return refuse(Alert::HandshakeFailure, Reason::NoCommonVersion,
                  "Unable to agree on a TLS protocol version.");
  }

  m_curve = pickCurve(*hello);
  const CipherSuite* suite = pickSuite(*hello, *version);
  if (!suite) {
    if (!m_curve) m_log.logInfo("Client does not support any ECC curves supported by this server.");
    return refuse(Alert::HandshakeFailure, Reason::BuildServerHello,
                  "Unable to select suitable cipher suite.");
  }
  if (std::ranges::count(hello->compressionMethods, nullCompression) == 0) {
    return refuse(Alert::HandshakeFailure, Reason::BuildServerHello,
                  "Unable to select suitable compression method.");
  }

  agreeOn(*version, *suite);
  m_clientVersion = hello->version;
  m_agreed.clientRandom = hello->random;
  if (!createRandom(m_agreed.serverRandom, m_log))
    return refuse(Alert::InternalError, Reason::BuildServerHello);
  accept();

  addServerHello(*hello);
  addMessage(HandshakeType::Certificate,
             [&](ByteWriter& out) { buildCertificatesMessage(m_config.ownChain, out, m_log); });
  if (suite->keyExchange != KeyExchange::Rsa && !addServerKeyExchange()) {
    return refuse(Alert::InternalError, Reason::Internal);
  }
  if (!m_config.acceptableCaDns.empty()) addCertificateRequest();
  addMessage(HandshakeType::ServerHelloDone, [](ByteWriter&) {});
  return sendFlight(Reason::SendServerFlight) && goTo(State::Certificate);
}

// RFC 5746, 3.6 and 3.7.
bool ServerHandshake::checkRenegotiationInfo(const TlsClientHello& hello) {
  const auto info = hello.extensions.find(Extension::RenegotiationInfo);
  const bool hasScsv = listHas(hello.cipherSuites, emptyRenegotiationInfoScsv);
  m_outcome.secureRenegotiation = info || hasScsv;

  if (m_previous && (!info || hasScsv)) {
    return refuse(Alert::HandshakeFailure, Reason::NoClientHello,
                  "Client does not support the secure renegotiation_info extension.");
  }
  if (info && !constantTimeEqual(*info, renegotiationInfo(Role::Client))) {
    return refuse(Alert::HandshakeFailure, Reason::NoClientHello,
                  "Client renegotiation verify data does not match.");
  }
  return true;
}

std::optional<Version> ServerHandshake::chooseProtocolVersion(const TlsClientHello& hello) {
  const VersionRange range = protocolRange(m_config.settings.sslProtocol, m_log);
  if (range.lowest == Version::Tls13) return m_log.fail("TLS 1.3 is not available to a server.");
  if (code(hello.version) >> 8 != code(Version::Ssl30) >> 8)
    return m_log.fail("Unexpected SSL/TLS major version number.");

  const Version version =
      m_previous ? m_previous->version : std::min({hello.version, range.highest, Version::Tls12});
  if (version < range.lowest || version > hello.version) {
    return m_log.fail("Server requires higher TLS version than what client can accept.", "clientMaxVersion",
                      versionName(hello.version));
  }
  return version;
}

// The first allowed suite with which the handshake can be completed.
const CipherSuite* ServerHandshake::pickSuite(const TlsClientHello& hello, Version version) {
  if (!m_ownKey->isRsa()) return m_log.fail("Non-RSA keys not supported.");

  for (const CipherSuite* suite :
       allowedSuites(m_config.settings.sslAllowedCiphers, Role::Server, version, m_log)) {
    const bool canComplete = suite->worksWith(version) && suite->keyExchange != KeyExchange::EcdheEcdsa &&
                             (m_curve || !suite->isEcdhe());
    if (canComplete && listHas(hello.cipherSuites, suite->id)) return suite;
  }
  return nullptr;
}

void ServerHandshake::addServerHello(const TlsClientHello& hello) {
  addMessage(HandshakeType::ServerHello, [&](ByteWriter& out) {
    out.u16(code(m_agreed.version)).bytes(m_agreed.serverRandom).prefixed8({});
    out.u16(m_agreed.suite->id).u8(nullCompression);
    if (!m_outcome.secureRenegotiation) return;

    out.nested(2, [&] {
      writeExtension(Extension::RenegotiationInfo, out, [&] { out.bytes(renegotiationInfo(Role::Server)); });
      if (m_agreed.suite->isEcdhe() && hello.extensions.has(Extension::EcPointFormats)) {
        writeExtension(Extension::EcPointFormats, out, [&] { out.u8(1).u8(uncompressedPoints); });
      }
    });
  });
}

bool ServerHandshake::addServerKeyExchange() {
  const bool isEcdhe = m_agreed.suite->isEcdhe();
  const LogContextExitor context{m_log, isEcdhe ? "addServerEcDheEx" : "addServerDheEx"};
  m_keyShare = isEcdhe ? KeyShare::onCurve(*m_curve, m_log) : KeyShare::inServerField(m_log);
  if (!m_keyShare) return false;

  DataBuffer message;
  ByteWriter out{message};
  if (isEcdhe) {
    out.u8(namedCurveType).u16(code(*m_curve)).prefixed8(m_keyShare->publicValue());
  } else {
    const QuorvanDh& field = m_keyShare->field();
    out.prefixed16(field.p().toBytes()).prefixed16(field.g().toBytes()).prefixed16(m_keyShare->publicValue());
  }

  const SignatureScheme* scheme = m_agreed.version == Version::Tls12 ? &rsaSigningSchemes().front() : nullptr;
  const auto content = SignedContent::ofKeyExchange(m_agreed, message);
  if (!writeRsaSignature(scheme, content, *m_ownKey->getRsaKey(), out, m_log)) return false;

  addMessage(HandshakeType::ServerKeyExchange, [&](ByteWriter& flight) { flight.bytes(message); });
  return true;
}

void ServerHandshake::addCertificateRequest() {
  addMessage(HandshakeType::CertificateRequest, [&](ByteWriter& out) {
    out.prefixed8(requestedCertificateTypes);
    if (m_agreed.version == Version::Tls12) writeSchemeList(rsaSigningSchemes(), out);

    out.nested(2, [&] {
      for (const std::string& name : m_config.acceptableCaDns) {
        trace("AcceptableCA", name, m_log);
        out.prefixed16(DistinguishedName::dnTextToDer(name, m_log));
      }
    });
  });
}

}  // namespace quorvan::tls
