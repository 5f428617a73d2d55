/*
 * Makes an ephemeral key pair and later combines it with the peer's public value. The factories
 * pair a private key with its encoded public value, and sharedSecret picks the `agree` overload
 * for the kind of key that the variant holds. A failure at any stage comes back as nullopt, so a
 * KeyShare that exists has a complete key pair.
 */
#include "net/tls/key_share.h"

#include "core/log_base.h"

namespace quorvan::tls {
namespace {

// A prime of 1024 bits passes, one of 1023 is refused.
constexpr size_t minPrimeBits = 1024;
constexpr int serverGroupNumber = 14;  // RFC 3526.

std::optional<DataBuffer> agree(const X25519KeyPair& key, ByteView peerValue, LogBase& log) {
  return x25519SharedSecret(key.privateKey, peerValue, log);
}

std::optional<DataBuffer> agree(const _qvEccKey& key, ByteView peerValue, LogBase& log) {
  // An uncompressed point is a format byte and two coordinates, so 65 bytes on secp256r1. A
  // missing value is empty and fails here too, before any decoding.
  if (peerValue.size() != 1 + 2 * key.curve().fieldSize) {
    return log.fail("The peer's public key is missing or not the correct size.", "namedCurve",
                    key.curve().name);
  }
  const auto peer = _qvEccKey::fromEncodedPoint(key.curve(), peerValue, log);
  return peer ? key.sharedSecret(*peer, log) : std::nullopt;
}

// Without leading zeros (RFC 5246, 8.1.2).
std::optional<DataBuffer> agree(const QuorvanDh& key, ByteView peerValue, LogBase& log) {
  const auto secret = key.computeSharedSecret(QuorvanBignum::fromBytes(peerValue), log);
  return secret ? std::optional{secret->toBytes()} : std::nullopt;
}

}  // namespace

std::optional<KeyShare> KeyShare::onCurve(NamedGroup group, LogBase& log) {
  trace("namedCurve", namedCurveName(group), log);
  if (group == NamedGroup::X25519) {
    const auto pair = x25519MakeKeyPair(log);
    if (!pair) return std::nullopt;
    return KeyShare{*pair, pair->publicKey};
  }

  const auto key = _qvEccKey::generateNewKey_ecc(namedCurveName(group), log);
  if (!key) return log.fail("Failed to generate new ECC key.");
  return KeyShare{*key, key->exportPublicPoint()};
}

std::optional<KeyShare> KeyShare::inField(ByteView p, ByteView g, LogBase& log) {
  const QuorvanBignum prime = QuorvanBignum::fromBytes(p);
  if (prime.bitLength() < minPrimeBits) {
    return log.fail("The server's Diffie-Hellman prime is too small.", "numBits", prime.bitLength());
  }

  QuorvanDh field;
  // `p` and `g` come from the peer, so the group may be refused before a key is made in it.
  if (!field.setPG(prime, QuorvanBignum::fromBytes(g), log)) return std::nullopt;
  return generateInField(std::move(field), log);
}

std::optional<KeyShare> KeyShare::inServerField(LogBase& log) {
  QuorvanDh field;
  field.useGroup(serverGroupNumber);
  return generateInField(std::move(field), log);
}

std::optional<KeyShare> KeyShare::generateInField(QuorvanDh field, LogBase& log) {
  if (!field.create_E(field.p().bitLength(), log)) return std::nullopt;
  // Taken out before the constructor call, because `field` is moved from there.
  const DataBuffer publicValue = field.e().toBytes();
  return KeyShare{std::move(field), publicValue};
}

std::optional<DataBuffer> KeyShare::sharedSecret(ByteView peerValue, LogBase& log) const {
  // A new type in the variant needs its own `agree` overload, or this doesn't compile.
  auto secret = std::visit([&](const auto& key) { return agree(key, peerValue, log); }, m_key);
  if (secret) secret->setSecure();
  return secret;
}

std::string_view namedCurveName(NamedGroup group) {
  switch (group) {
    case NamedGroup::Secp256k1: return "secp256k1";
    case NamedGroup::Secp256r1: return "secp256r1";
    case NamedGroup::Secp384r1: return "secp384r1";
    case NamedGroup::Secp521r1: return "secp521r1";
    case NamedGroup::X25519: return "x25519";
  }
  // A group number from the wire can be outside the enumerators, so this is reachable.
  return {};
}

}  // namespace quorvan::tls
