// What the client offers, and the ClientHello that says so.
#include <algorithm>

#include "core/ascii.h"
#include "net/tls/client_handshake.h"

namespace quorvan::tls {
namespace {

constexpr Version listedVersions[] = {Version::Tls13, Version::Tls12, Version::Tls11, Version::Tls10};
// The hello lists these groups, and `offersGroup` checks a HelloRetryRequest against the same
// array, so the offer and the check cannot drift apart.
constexpr NamedGroup listedGroups[] = {NamedGroup::X25519, NamedGroup::Secp256r1, NamedGroup::Secp384r1,
                                       NamedGroup::Secp521r1};

constexpr uint8_t hostNameType = 0;
constexpr uint8_t pskWithDhe = 1;

// Some servers hang on a hello of 256 to 511 bytes (RFC 7685).
constexpr size_t paddedHelloSize = 512;
// Two bytes of type and two of length.
constexpr size_t extensionHeaderSize = 4;

template <class Code>
void writeCodes(std::span<const Code> values, size_t lengthSize, ByteWriter& out) {
  // The length in front counts bytes, not entries. Four groups with a `lengthSize` of 2 give 00 08
  // and then eight bytes of codes.
  out.nested(lengthSize, [&] {
    for (const Code value : values) out.u16(code(value));
  });
}

// Fills the hello up to 512 bytes, the extension's own header included. At 300 bytes it writes 208
// zeros, as 300 + 4 + 208 = 512. At 508 the bare header is enough, and from 509 on nothing is
// added.
void writePadding(size_t sizeSoFar, ByteWriter& out) {
  if (sizeSoFar + extensionHeaderSize > paddedHelloSize) return;
  writeExtension(Extension::Padding, out,
                 [&] { out.zeros(paddedHelloSize - extensionHeaderSize - sizeSoFar); });
}

// A session made without a client certificate fits only an empty chain. One made with a
// certificate needs the same one at the front of the chain.
bool isSameCert(const Ref<Certificate>& cert, const CertList& chain) {
  return cert ? !chain.empty() && cert->isSameAs(*chain.front()) : chain.empty();
}

}  // namespace

void ClientHandshake::planOffer() {
  m_range = protocolRange(m_config.settings.sslProtocol, m_log);
  m_suites = allowedSuites(m_config.settings.sslAllowedCiphers, Role::Client, m_range.highest, m_log);

  // A client certificate is presented only up to TLS 1.2.
  const bool hasTls13Suite = std::ranges::count(m_suites, KeyExchange::Tls13, &CipherSuite::keyExchange) != 0;
  // TLS 1.3 has no renegotiation, so a previous handshake rules it out. If any condition fails,
  // the offer is capped: a range up to TLS 1.3 together with a client certificate gives TLS 1.2.
  const bool canDoTls13 = m_config.allowTls13 && hasTls13Suite && m_config.ownChain.empty() && !m_previous;
  m_highestOffered = std::min(m_range.highest, canDoTls13 ? Version::Tls13 : Version::Tls12);

  const TlsSessionInfo* session = m_call.sp.tlsSessionToResume;
  if (session && !m_previous && mayOffer(*session)) {
    trace("Attempting to re-use SSL/TLS session.", m_log);
    m_session = session;
  }
}

// A session is offered only to the host, port and server name it was made with, and under the same
// client certificate. Its version and suite must also still be allowed, because the server would
// resume with exactly those.
bool ClientHandshake::mayOffer(const TlsSessionInfo& session) const {
  return session.isResumable() && equalsIgnoreCase(session.host, m_config.host) &&
         session.port == m_config.port && equalsIgnoreCase(session.serverName, m_config.serverName) &&
         isSameCert(session.clientCert, m_config.ownChain) && m_range.contains(session.version) &&
         std::ranges::count(m_suites, session.suite->id, &CipherSuite::id) != 0;
}

bool ClientHandshake::offersGroup(NamedGroup group) const {
  return std::ranges::count(listedGroups, group) != 0;
}

// Replaces any earlier key pair, so only a share for the latest group can be answered. On failure
// `m_keyShare` is empty, and the caller must stop, since the hello and `beginTls13` dereference
// it.
bool ClientHandshake::makeKeyShare(NamedGroup group) {
  m_keyShareGroup = group;
  m_keyShare = KeyShare::onCurve(group, m_log);
  return m_keyShare.has_value();
}

// After a HelloRetryRequest this gives the same hello again, but for the key share and the cookie.
bool ClientHandshake::sendClientHello() {
  // On a retry the transcript already holds the hash of the first hello and the server's request.
  // The padding must count from here, not from the transcript's beginning.
  const size_t start = m_transcript.size();
  addMessage(HandshakeType::ClientHello, [&](ByteWriter& out) {
    // The random comes from `m_agreed` and is not drawn here, so a second hello repeats the first
    // one's.
    out.u16(code(helloVersion())).bytes(m_agreed.clientRandom).prefixed8(offeredSessionId());
    out.nested(2, [&] {
      for (const CipherSuite* suite : m_suites) out.u16(suite->id);
      // This value is no real suite. It tells the server that a higher version was tried before,
      // so that it can refuse a needless downgrade.
      if (m_config.isFallback) out.u16(fallbackScsv);
    });
    out.u8(1).u8(nullCompression);
    out.nested(2, [&] {
      writeOfferExtensions(out);
      writeExtensions(out);
      // Padding comes last because its length depends on the size of everything before it.
      writePadding(m_transcript.size() - start, out);
    });
  });

  if (!sendFlight(Reason::SendClientHello)) return m_log.fail("Failed to send ClientHello");
  return true;
}

// The versions, signature schemes and groups.
void ClientHandshake::writeOfferExtensions(ByteWriter& out) const {
  if (offersTls13()) {
    writeExtension(Extension::SupportedVersions, out, [&] { writeCodes<Version>(listedVersions, 1, out); });
  }
  if (helloVersion() == Version::Tls12) {
    writeExtension(Extension::SignatureAlgorithms, out, [&] { writeSchemeList(clientHelloSchemes(), out); });
  }
  if (offersTls13()) {
    writeExtension(Extension::KeyShare, out, [&] {
      // The list holds a single share. For X25519 it is 2 + 2 + 32 = 36 bytes behind its own
      // two-byte length.
      out.nested(2, [&] { out.u16(code(m_keyShareGroup)).prefixed16(m_keyShare->publicValue()); });
    });
  }
  if (offersTls13() || isEcdheAllowed(m_log)) {
    writeExtension(Extension::SupportedGroups, out, [&] { writeCodes<NamedGroup>(listedGroups, 2, out); });
  }
}

void ClientHandshake::writeExtensions(ByteWriter& out) const {
  const std::string& protocol = m_config.settings.alpnProtocol;

  if (!m_config.serverName.empty()) {
    trace("SNI_hostname", m_config.serverName, m_log);
    writeExtension(Extension::ServerName, out, [&] {
      out.nested(2, [&] { out.u8(hostNameType).prefixed16(asBytes(m_config.serverName)); });
    });
  }
  writeExtension(Extension::ExtendedMasterSecret, out, [] {});
  writeExtension(Extension::RenegotiationInfo, out, [&] { out.bytes(renegotiationInfo(Role::Client)); });
  if (isEcdheAllowed(m_log)) {
    writeExtension(Extension::EcPointFormats, out, [&] { out.u8(1).u8(uncompressedPoints); });
  }
  if (!protocol.empty()) {
    trace("ALPN_protocol", protocol, m_log);
    // A list of one protocol: "h2" becomes 00 03 for the list, 02 for the name and then its two
    // letters.
    writeExtension(Extension::Alpn, out, [&] { out.nested(2, [&] { out.prefixed8(asBytes(protocol)); }); });
  }

  if (offersTls13()) {
    writeExtension(Extension::PskKeyExchangeModes, out, [&] { out.u8(1).u8(pskWithDhe); });
  } else {
    // The two empty fields are the responder list and the request extensions, which leaves the
    // choice of responder to the server.
    writeExtension(Extension::StatusRequest, out,
                   [&] { out.u8(ocspStatusType).prefixed16({}).prefixed16({}); });
  }
  // In TLS 1.3 this limit also counts the content type byte, hence the one on top of the plaintext
  // size.
  writeExtension(Extension::RecordSizeLimit, out, [&] { out.u16(maxPlaintextSize + 1); });
  // The cookie was stored as the whole extension body, inner length included, so it goes back
  // without a new prefix.
  if (!m_cookie.empty()) writeExtension(Extension::Cookie, out, [&] { out.bytes(m_cookie); });
}

}  // namespace quorvan::tls
