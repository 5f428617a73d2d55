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

constexpr std::string_view downgradeSentinel = "DOWNGRD";

// RFC 5246, 7.4.1.4.1: two-byte codes, at least one.
bool isSchemeList(ByteView extension) {
  ByteReader in{extension};
  const ByteView list = in.prefixed16();
  return in.done() && !list.empty() && list.size() % 2 == 0;
}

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
  if (!m_previous && listHas(hello->cipherSuites, fallbackScsv) && hello->version < m_highestVersion) {
    return refuse(Alert::InappropriateFallback, Reason::NoCommonVersion,
                  "The client fell back to a lower version than both sides support (RFC 7507).");
  }

  const auto schemes = hello->extensions.find(Extension::SignatureAlgorithms);
  if (schemes && !isSchemeList(*schemes)) {
    return refuse(Alert::DecodeError, Reason::NoClientHello,
                  "The signature_algorithms extension is malformed.");
  }
  m_keyExchangeScheme = pickKeyExchangeScheme(schemes, *version);
  m_curve = pickCurve(*hello);
  const CipherSuite* suite = pickSuite(*hello, *version);
  if (!suite) {
    if (!m_curve) m_log.logInfo("Client does not support any ECC curves supported by this server.");
    if (!m_keyExchangeScheme) {
      m_log.logInfo(schemes
                        ? "None of the client's signature schemes fits the server's key; SHA-1 and MD5 are "
                          "not used in TLS 1.2 (RFC 9155)."
                        : "The client names no signature schemes, and SHA-1, which that means, is not used "
                          "in TLS 1.2 (RFC 9155).");
    }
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
  if (!m_previous && *version < Version::Tls12 && m_highestVersion == Version::Tls12) markDowngrade();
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
  if (code(hello.version) >> 8 < code(Version::Ssl30) >> 8)
    return m_log.fail("Unexpected SSL/TLS major version number.");

  // A version above ours, even of an unknown major number, gets our highest (RFC 5246, E.1).
  m_highestVersion = std::min(range.highest, Version::Tls12);
  const Version version = m_previous ? m_previous->version : std::min(hello.version, m_highestVersion);
  if (version < range.lowest || version > hello.version) {
    if (version < range.lowest && version < Version::Tls12) {
      m_log.logError(
          "SSL 3.0, TLS 1.0 and TLS 1.1 (RFC 7568, RFC 8996) are spoken only where SslProtocol names a range "
          "that holds them.");
    }
    return m_log.fail("Server requires higher TLS version than what client can accept.", "clientMaxVersion",
                      versionName(hello.version));
  }
  return version;
}

// RFC 5246, 7.4.1.4.1: the first of the client's schemes that our RSA key can make. A client that names none
// means SHA-1, which RFC 9155 takes away: it gets none, and only a suite that signs nothing. Below TLS 1.2
// the signature names no scheme, and always fits.
std::optional<const SignatureScheme*> ServerHandshake::pickKeyExchangeScheme(std::optional<ByteView> listed,
                                                                             Version version) const {
  if (version < Version::Tls12) return nullptr;
  if (!listed) return std::nullopt;

  const size_t keyBits = m_ownKey->getBitLength();
  for (ByteReader in{ByteReader{*listed}.prefixed16()}; !in.atEnd();) {
    const SignatureScheme* scheme = findScheme(rsaKeyExchangeSchemes(), in.u16());
    if (scheme && scheme->fitsRsaKey(keyBits)) return scheme;
  }
  return std::nullopt;
}

// The first allowed suite with which the handshake can be completed.
const CipherSuite* ServerHandshake::pickSuite(const TlsClientHello& hello, Version version) {
  if (!m_ownKey->isRsa()) return m_log.fail("Non-RSA keys not supported.");

  for (const CipherSuite* suite :
       allowedSuites(m_config.settings.sslAllowedCiphers, Role::Server, version, m_log)) {
    const bool canSign = m_keyExchangeScheme || suite->keyExchange == KeyExchange::Rsa;
    const bool canComplete = suite->worksWith(version) && suite->keyExchange != KeyExchange::EcdheEcdsa &&
                             (m_curve || !suite->isEcdhe()) && canSign;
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

  const auto content = SignedContent::ofKeyExchange(m_agreed, message);
  if (!writeRsaSignature(*m_keyExchangeScheme, content, *m_ownKey->getRsaKey(), out, m_log)) return false;

  addMessage(HandshakeType::ServerKeyExchange, [&](ByteWriter& flight) { flight.bytes(message); });
  return true;
}

// RFC 8446, 4.1.3: tells a client that could do better that the versions it offered were cut.
void ServerHandshake::markDowngrade() {
  const auto tail = std::span{m_agreed.serverRandom}.last(downgradeSentinel.size() + 1);
  copyBytes(asBytes(downgradeSentinel), tail.data());
  tail.back() = 0;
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
