// JSON Web Keys: RFC 7517, RFC 7518 and RFC 8037.

#include <algorithm>
#include <vector>

#include "core/ascii.h"
#include "crypto/hash/hash.h"
#include "docmodel/json/json_parser.h"
#include "pki/keys/ecc_der.h"
#include "pki/keys/public_key.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

// No value that is written needs escaping.
using Members = std::vector<std::pair<std::string_view, std::string>>;

// Ties a JWK member's name to the number it stands for, so that reading and writing share one
// table.
struct RsaMember {
  std::string_view name;
  QuorvanBignum rsa_key::*number;
};

// The order here is the order in which readRsaJwk looks for the numbers and addPrivateMembers
// writes them.
constexpr RsaMember rsaPrivateMembers[] = {{"d", &rsa_key::d},   {"p", &rsa_key::p},
                                           {"q", &rsa_key::q},   {"dp", &rsa_key::dP},
                                           {"dq", &rsa_key::dQ}, {"qi", &rsa_key::qInv}};

// Empty when the member is missing.
DataBuffer bytesOf(const JsonObject& jwk, std::string_view name) {
  DataBuffer bytes = DataBuffer::secure();
  ContentCoding::decodeBase64Url(jwk.textOf(name).value_or(""), bytes);
  return bytes;
}

// A missing member decodes to no bytes and so gives zero, which readRsaJwk takes as the sign that
// it is absent.
QuorvanBignum numberOf(const JsonObject& jwk, std::string_view name) {
  return QuorvanBignum::fromBytes(bytesOf(jwk, name));
}

// Without all of its private numbers the key is a public one.
std::optional<rsa_key> readRsaJwk(const JsonObject& jwk, LogBase& log) {
  // The key is taken for private until the loop below misses a number.
  rsa_key key{.isPrivate = true, .n = numberOf(jwk, "n"), .e = numberOf(jwk, "e")};
  if (key.n.isZero() || key.e.isZero()) return log.fail("The RSA JWK lacks its n or e member.");

  for (const auto& [name, number] : rsaPrivateMembers) {
    key.*number = numberOf(jwk, name);
    // A JWK with n, e and d but no p stops at p and loads as a public key, without an error. The
    // primes are not worked out from d.
    if ((key.*number).isZero()) return key.publicPart();
  }
  return key;
}

std::optional<_qvEccKey> readEccJwk(const JsonObject& jwk, LogBase& log) {
  const std::optional<std::string> curveName = jwk.textOf("crv");
  if (!curveName) return log.fail("JWK crv member in ECC key is missing");

  const _qvEccCurve* curve = _qvEccCurve::findByName(*curveName);
  if (!curve) return log.fail("Invalid ECC curve name", "crv", *curveName);

  std::optional<_qvEccKey> key = _qvEccKey::fromPoint(*curve, {numberOf(jwk, "x"), numberOf(jwk, "y")}, log);
  // Looking for the member, rather than for its bytes, keeps a d that is present but empty from
  // passing as a public key: it goes on to eccKeyFromPair.
  if (!key || !jwk.find("d")) return key;
  return eccKeyFromPair(*curve, bytesOf(jwk, "d"), key->exportPublicPoint(), log);
}

// Fills the key itself instead of returning one as the RSA and EC readers do, since the raw
// Ed25519 loaders are members of _qvPublicKey.
bool loadOkpJwk(_qvPublicKey& key, const JsonObject& jwk, LogBase& log) {
  const std::optional<std::string> curveName = jwk.textOf("crv");
  if (!curveName) return log.fail("JWK crv member in OKP key is missing");
  // X25519 also has the type OKP, so the curve has to be checked before the bytes are used.
  if (!equalsIgnoreCase(*curveName, "Ed25519"))
    return log.fail("Unsupported OKP curve name", "crv", *curveName);

  if (jwk.find("d")) return key.loadEd25519Raw(bytesOf(jwk, "d"), bytesOf(jwk, "x"), log);
  return key.loadEd25519PublicRaw(bytesOf(jwk, "x"), log);
}

std::string encode(ByteView bytes) {
  return ContentCoding::encodeBase64UrlUnpadded(bytes);
}

// Exactly the members that a thumbprint covers.
std::optional<Members> publicMembers(const _qvPublicKey& key, LogBase& log) {
  if (const auto* rsa = key.getRsaKey()) {
    // Called without a size, toBytes adds no leading zeros: the exponent 65537 is 01 00 01, which
    // encodes as AQAB.
    return Members{{"kty", "RSA"}, {"n", encode(rsa->n.toBytes())}, {"e", encode(rsa->e.toBytes())}};
  }

  if (const auto* ecc = key.getEccKey()) {
    const _qvEccCurve& curve = ecc->curve();
    // Coordinates have a fixed width. One on P-256 takes 32 bytes, or 43 characters, even if its
    // first byte is zero; a shorter form would also change the thumbprint.
    return Members{{"kty", "EC"},
                   {"crv", std::string{curve.jwkName}},
                   {"x", encode(ecc->point().x.toBytes(curve.fieldSize))},
                   {"y", encode(ecc->point().y.toBytes(curve.fieldSize))}};
  }

  if (const auto* ed25519 = key.getEd25519Key()) {
    return Members{{"kty", "OKP"}, {"crv", "Ed25519"}, {"x", encode(ed25519->publicKey())}};
  }
  // toPubKeyJwk and getJwkThumbprint make no check of their own, so an empty key has to be caught
  // here along with DSA.
  return log.fail(key.isDsa() ? "JWK format for DSA is not yet defined." : "No public key.");
}

// Call this only after publicMembers has succeeded. That rules out DSA and an empty key, which is
// why the last branch needs no test for Ed25519.
void addPrivateMembers(const _qvPublicKey& key, Members& members) {
  if (const auto* rsa = key.getRsaKey()) {
    for (const auto& [name, number] : rsaPrivateMembers)
      members.emplace_back(name, encode((rsa->*number).toBytes()));
  } else if (const auto* ecc = key.getEccKey()) {
    members.emplace_back("d", encode(ecc->scalar().toBytes(ecc->curve().fieldSize)));
  } else {
    members.emplace_back("d", encode(key.getEd25519Key()->seed()));
    members.emplace_back("use", "sig");
  }
}

// The empty string marks the first member, which brings the opening brace, so the list must not be
// empty. No white space is added, as the thumbprint's hash requires.
std::string toJson(const Members& members) {
  std::string json;
  for (const auto& [name, value] : members) {
    json.append(json.empty() ? "{\"" : ",\"").append(name).append("\":\"").append(value).append("\"");
  }
  return json + '}';
}

}  // namespace

bool _qvPublicKey::loadAnyJwk(std::string_view json, LogBase& log) {
  LogContextExitor context{log, "loadAnyJwk"};
  clearPublicKey();

  // The parser's own messages are dropped, and the caller's log gets the single line below.
  LogNull silent;
  const std::optional<JsonValue> parsed = parseJsonObject(json, silent, JsonValue::Storage::Borrowed);
  if (!parsed) return log.fail("Failed to load JSON.");

  const JsonObject& jwk = *parsed->asObject();
  const std::optional<std::string> type = jwk.textOf("kty");
  if (!type) return log.fail("kty member is missing.");

  // The type is compared with its case, so "rsa" is refused, unlike the OKP curve name, which is
  // matched in any case.
  if (type == "RSA") return assign(readRsaJwk(jwk, log));
  if (type == "EC") return assign(readEccJwk(jwk, log));
  if (type == "OKP") return loadOkpJwk(*this, jwk, log);
  return log.fail("Unsupported JWK key type.", "kty", *type);
}

std::optional<std::string> _qvPublicKey::toPubKeyJwk(LogBase& log) const {
  const std::optional<Members> members = publicMembers(*this, log);
  if (!members) return std::nullopt;
  return toJson(*members);
}

std::optional<std::string> _qvPublicKey::toPrivKeyJwk(LogBase& log) const {
  std::optional<Members> members = requirePrivateKey(log) ? publicMembers(*this, log) : std::nullopt;
  if (!members) return std::nullopt;

  addPrivateMembers(*this, *members);
  return toJson(*members);
}

std::optional<std::string> _qvPublicKey::getJwkThumbprint(HashId hash, LogBase& log) const {
  std::optional<Members> members = publicMembers(*this, log);
  if (!members) return std::nullopt;

  // RFC 7638 hashes the members in the order of their names, so kty, n, e becomes e, kty, n for
  // RSA. As only public members take part, a private key and its public key have the same
  // thumbprint.
  std::ranges::sort(*members);
  const std::optional<Digest> digest = _qvHash::doHash(asBytes(toJson(*members)), hash);
  if (!digest) return log.fail("Unsupported hash algorithm.");
  return encode(*digest);
}

}  // namespace quorvan
