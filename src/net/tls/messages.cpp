/*
 * Parses hellos, certificate requests and certificate chains from the peer, and writes our own
 * chain. The parsers read several fields in a row and check the reader afterwards, since a failed
 * read stays recorded in it; on bad input they log and return nullopt. Both hellos share their
 * first fields and the closing extension block, with their own fields read in between. A parsed
 * hello holds views, so the message body must outlive it.
 */
#include "net/tls/messages.h"

#include <algorithm>

namespace quorvan::tls {
namespace {

// Bounds the search for repeats, and the certificates that path building has to try.
constexpr size_t maxExtensions = 128;
constexpr size_t maxCertificates = 64;

// The SHA-256 of "HelloRetryRequest".
constexpr Random helloRetryRandom = {0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C,
                                     0x02, 0x1E, 0x65, 0xB8, 0x91, 0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB,
                                     0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};

// The number says at which field the hello ends.
Failure failTooShort(std::string_view hello, int place, LogBase& log) {
  return log.fail(std::string{hello} + " too short (" + std::to_string(place) + ").");
}

// The fields with which both hellos begin.
bool readHelloStart(std::string_view name, ByteReader& in, HelloFields& hello, LogBase& log) {
  if (in.atEnd()) return log.fail("Zero-length " + std::string{name});

  hello.version = Version{in.u16()};
  copyBytes(in.bytes(hello.random.size()), hello.random.data());
  // Something must follow the random. A body of exactly 34 bytes ends after it and reports 2, one
  // that stops inside it reports 1.
  if (in.atEnd()) return failTooShort(name, in.ok() ? 2 : 1, log);

  hello.sessionId = in.prefixed8();
  if (!in.ok()) return failTooShort(name, 3, log);
  if (hello.sessionId.size() > maxSessionIdSize) return log.fail("The session id is too long.");
  return true;
}

// Must be the last read of a hello, as anything after the block is refused. A malformed block is
// checked for first, so that it isn't reported as surplus bytes.
bool readHelloExtensions(const std::string& name, ByteReader& in, HelloFields& hello, LogBase& log) {
  hello.extensions = ExtensionList::read(in, log);
  if (!in.ok()) return log.fail("The extensions of the " + name + " are malformed.");
  if (!in.atEnd()) return log.fail(name + " too long.");
  return true;
}

// The position in `names` is the number on the wire, so entries can't be reordered or left out.
std::string nameOrNumber(std::span<const std::string_view> names, uint8_t number) {
  return number < names.size() ? std::string{names[number]} : std::to_string(number);
}

std::string certificateTypeName(uint8_t type) {
  constexpr uint8_t ecdsaSign = 64;
  constexpr std::string_view names[] = {"0", "RSA Sign", "DSS Sign", "RSA Fixed DH", "DSS Fixed DH"};
  // 64 lies far beyond the table, so it is handled apart.
  return type == ecdsaSign ? "ECDSA Sign" : nameOrNumber(names, type);
}

// Takes the bytes in wire order but prints the signature first: 4 and 1 become "rsa,sha256".
// Numbers beyond the tables stay numbers, so 8 and 4 become "4,8".
std::string signatureAlgorithmName(uint8_t hash, uint8_t signature) {
  constexpr std::string_view signatures[] = {"anonymous", "rsa", "dsa", "ecdsa"};
  constexpr std::string_view hashes[] = {"none", "md5", "sha1", "sha224", "sha256", "sha384", "sha512"};
  return nameOrNumber(signatures, signature) + "," + nameOrNumber(hashes, hash);
}

void describeRequest(std::string_view list, size_t index, std::string_view value, LogBase& log) {
  log.setLastJsonString("tls.certificateRequest." + std::string{list} + "[" + std::to_string(index) + "]",
                        value);
}

void describeRequest(ByteView types, const TlsCertificateRequest& request, LogBase& log) {
  for (size_t i = 0; i < types.size(); ++i)
    describeRequest("allowedCertTypes", i, certificateTypeName(types[i]), log);

  const DataBuffer& schemes = request.signatureSchemes;
  // Two bytes make one entry; an odd last byte is ignored.
  for (size_t i = 0; i < schemes.size() / 2; ++i) {
    describeRequest("serverSupportedSigAlgs", i, signatureAlgorithmName(schemes[2 * i], schemes[2 * i + 1]),
                    log);
  }

  for (size_t i = 0; i < request.acceptableCaDns.size(); ++i) {
    describeRequest("acceptableCertAuthDNs", i, request.acceptableCaDns[i], log);
  }
}

void traceCertificate(const Certificate& cert, LogBase& log) {
  const LogContextExitor context{log, "Certificate"};
  log.logData("certDN", cert.getSubjectDN());
  log.logData("certSerial", cert.getSerialNumber());
  log.logData("certIssuerCN", cert.getIssuerCN());
  log.logDataBool("certExpired", cert.isExpired());
  log.logDataBool("selfIssued", cert.isIssuerSelf());
}

void noteExpiredIssuer(LogBase& log) {
  log.logInfo("This root or intermediate root certificate is expired...");
  log.logInfo("It may be that a newer (non-expired) certificate is already installed on the local system.");
  log.logInfo("Quorvan will try to find and use it.");
}

}  // namespace

ExtensionList ExtensionList::read(ByteReader& in, LogBase& log) {
  ExtensionList list;
  if (in.atEnd()) return list;

  for (ByteReader block{in.prefixed16()}; !block.atEnd();) {
    const Extension type{block.u16()};
    const ByteView data = block.prefixed16();
    // `block` is a reader of its own, so its errors have to be passed on to `in`, the only one
    // that the caller checks. The list returned is then incomplete and must not be used.
    if (!block.ok() || list.has(type) || list.m_entries.size() == maxExtensions) {
      in.fail();
      break;
    }

    if (isTracing()) logHelloExtension(type, data.size(), log);
    list.m_entries.emplace_back(type, data);
  }
  return list;
}

// An extension without data gives an empty view, which differs from nullopt for one that is
// absent.
std::optional<ByteView> ExtensionList::find(Extension type) const {
  for (const auto& [entryType, data] : m_entries) {
    if (entryType == type) return data;
  }
  return std::nullopt;
}

bool listHas(ByteView list, uint16_t wanted) {
  // Stops before an odd last byte, so a malformed list can't yield a number that is half missing.
  for (ByteReader in{list}; in.remaining() >= 2;) {
    if (in.u16() == wanted) return true;
  }
  return false;
}

std::optional<TlsClientHello> TlsClientHello::parse(ByteView body, LogBase& log) {
  const LogContextExitor context{log, "processClientHello"};
  ByteReader in{body};
  TlsClientHello hello;
  if (!readHelloStart("ClientHello", in, hello, log)) return std::nullopt;

  // Tells a missing length (4) from a cipher suite list that is shorter than its length says (5).
  if (in.remaining() < 2) return failTooShort("ClientHello", 4, log);
  hello.cipherSuites = in.prefixed16();
  if (!in.ok()) return failTooShort("ClientHello", 5, log);
  hello.compressionMethods = in.prefixed8();
  if (!in.ok()) return failTooShort("ClientHello", 6, log);

  if (!readHelloExtensions("ClientHello", in, hello, log)) return std::nullopt;
  return hello;
}

std::optional<TlsServerHello> TlsServerHello::parse(ByteView body, LogBase& log) {
  const LogContextExitor context{log, "processServerHello"};
  ByteReader in{body};
  TlsServerHello hello;
  if (!readHelloStart("ServerHello", in, hello, log)) return std::nullopt;

  hello.cipherSuite = in.u16();
  hello.compressionMethod = in.u8();
  if (!in.ok()) return failTooShort("ServerHello", 4, log);
  if (!readHelloExtensions("ServerHello", in, hello, log)) return std::nullopt;

  // TLS 1.3 is chosen by the extension alone, and the extension chooses nothing else.
  const auto selected = hello.extensions.find(Extension::SupportedVersions);
  // The data must be exactly one version of two bytes. Any other size gives None, which the next
  // check refuses.
  if (selected) hello.version = selected->size() == 2 ? Version{ByteReader{*selected}.u16()} : Version::None;
  // Either both hold or neither. An extension that names TLS 1.2 is refused, and so is a hello
  // that claims TLS 1.3 in the old version field without the extension.
  if (selected.has_value() != (hello.version == Version::Tls13))
    return log.fail("Invalid supported_versions extension");
  return hello;
}

// A retry request is a ServerHello with a fixed random, so this has to be asked before the random
// is used as one.
bool TlsServerHello::isHelloRetryRequest() const {
  return version == Version::Tls13 && random == helloRetryRandom;
}

Version TlsServerHello::downgradedFrom() const {
  // The mark fills the last 8 bytes of the random: seven letters, then 1 for TLS 1.3 or 0 for TLS
  // 1.2. Any other last byte means no mark.
  if (asText(ByteView{random}.last(8).first(7)) != "DOWNGRD" || random.back() > 1) return Version::None;
  return random.back() == 1 ? Version::Tls13 : Version::Tls12;
}

std::optional<TlsCertificateRequest> TlsCertificateRequest::parse(ByteView body, Version version,
                                                                  LogBase& log) {
  const LogContextExitor context{log, "processCertificateRequest"};
  ByteReader in{body};
  TlsCertificateRequest request;
  ByteView types;
  ByteReader names;

  // In TLS 1.3 the extensions are stepped over, so the schemes and authority names stay empty.
  // Before that, the list of signature schemes exists in TLS 1.2 only; reading it for TLS 1.1
  // would swallow the names.
  if (version == Version::Tls13) {
    request.context.append(in.prefixed8());
    in.prefixed16();
  } else {
    types = in.prefixed8();
    if (version == Version::Tls12) request.signatureSchemes.append(in.prefixed16());
    names = ByteReader{in.prefixed16()};
  }
  // Checks the outer structure only; the names inside it are read one by one below.
  if (!in.done()) return log.fail("CertificateRequest message too short");

  while (!names.atEnd()) {
    const auto name = DistinguishedName::loadDer(names.prefixed16());
    if (!name) return log.fail("Invalid DistinguishedName DER");
    request.acceptableCaDns.push_back(name->toDnString());
    trace("DistinguishedName", request.acceptableCaDns.back(), log);
  }

  describeRequest(types, request, log);
  return request;
}

std::optional<CertList> processTlsCertificates(ByteView body, Version version, LogBase& log) {
  const LogContextExitor context{log, "processTlsCertificates"};
  ByteReader in{body};
  if (in.atEnd()) return log.fail("Zero-length Certificate message");
  // Steps over the request context, which only TLS 1.3 puts before the list.
  if (version == Version::Tls13) in.prefixed8();
  ByteReader entries{in.prefixed24()};
  if (!in.done()) return log.fail("Total certificate message length is incorrect.");

  CertList certs;
  while (!entries.atEnd()) {
    const ByteView der = entries.prefixed24();
    // Each TLS 1.3 entry has extensions after the certificate. They are not used, but have to be
    // consumed to reach the next entry.
    if (version == Version::Tls13) entries.prefixed16();
    if (!entries.ok()) return log.fail("Certificate message too short");
    if (certs.size() == maxCertificates) return log.fail("The peer sent too many certificates.");

    const Ref<Certificate> cert = Certificate::createFromDer(der, log);
    if (!cert) return std::nullopt;
    if (isTracing()) traceCertificate(*cert, log);

    // The first certificate is kept even when expired, so that it stays the sender's own. Later
    // ones are dropped: a chain of leaf, expired intermediate and root comes back as leaf and
    // root, so neighbours in the result need not have signed each other.
    if (!certs.empty() && cert->isExpired()) {
      noteExpiredIssuer(log);
    } else {
      certs.push_back(cert);
    }
  }

  // An empty list is a success here, as a client without a certificate sends one; the caller has
  // to decide whether that will do.
  if (certs.empty()) log.logInfo("Warning, no certificates were received!");
  return certs;
}

void buildCertificatesMessage(const CertList& chain, ByteWriter& out, LogBase& log) {
  // The option cuts the chain to our own certificate. The minimum keeps an empty chain at 0, so
  // that chain[0] isn't touched.
  const size_t count =
      log.hasOption("NoTlsClientCertChain") ? std::min<size_t>(chain.size(), 1) : chain.size();
  // The list has a three-byte length and so does each certificate in it. An empty chain still
  // writes the list, with length zero.
  out.nested(3, [&] {
    for (size_t i = 0; i < count; ++i) out.prefixed24(chain[i]->getDer());
  });
}

}  // namespace quorvan::tls
