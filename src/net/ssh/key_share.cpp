/*
 * Makes the client's ephemeral key for an exchange and turns the server's public value into the
 * shared secret K. One factory runs per exchange, according to the method, and stores the private
 * key in a variant beside the public value to send. Once the server answers, sharedSecret lets the
 * variant's type pick the matching agree overload.
 */
#include "net/ssh/key_share.h"

namespace quorvan {
namespace {

constexpr size_t exponentBitsPerKeyBit = 8;

std::optional<QuorvanBignum> asNumber(std::optional<DataBuffer> secret) {
  if (!secret) return std::nullopt;

  // Marked before the conversion, so that the raw secret is wiped when this buffer goes.
  secret->setSecure();
  return QuorvanBignum::fromBytes(*secret);
}

std::optional<QuorvanBignum> agree(const X25519KeyPair& key, ByteView serverValue, LogBase& log) {
  return asNumber(x25519SharedSecret(key.privateKey, serverValue, log));
}

std::optional<QuorvanBignum> agree(const _qvEccKey& key, ByteView serverValue, LogBase& log) {
  // The point is decoded on the curve of the client's own key, so the server cannot choose another
  // one.
  const auto server = _qvEccKey::fromEncodedPoint(key.curve(), serverValue, log);
  if (!server) return log.fail("Failed to load SSH server's ECDH KEX public key.");
  return asNumber(key.sharedSecret(*server, log));
}

std::optional<QuorvanBignum> agree(const QuorvanDh& key, ByteView serverValue, LogBase& log) {
  return key.computeSharedSecret(QuorvanBignum::fromBytes(serverValue), log);
}

}  // namespace

std::optional<SshKeyShare> SshKeyShare::forX25519(LogBase& log) {
  const auto key = x25519MakeKeyPair(log);
  if (!key) return std::nullopt;
  return SshKeyShare{*key, key->publicKey};
}

std::optional<SshKeyShare> SshKeyShare::forCurve(std::string_view curve, LogBase& log) {
  const auto key = _qvEccKey::generateNewKey_ecc(curve, log);
  if (!key) return log.fail("Failed to generate ECDH key.");
  return SshKeyShare{*key, key->exportPublicPoint()};
}

std::optional<SshKeyShare> SshKeyShare::forGroup(QuorvanDh group, size_t keyBits, LogBase& log) {
  if (!group.create_E(exponentBitsPerKeyBit * keyBits, log)) return std::nullopt;
  // An mpint is signed: a value whose top bit is set needs a zero byte in front, so 0x80 becomes
  // 00 80.
  return SshKeyShare{group, group.e().toSignedBytes()};
}

std::optional<QuorvanBignum> SshKeyShare::sharedSecret(ByteView serverValue, LogBase& log) const {
  auto secret = std::visit([&](const auto& key) { return agree(key, serverValue, log); }, m_key);
  if (!secret) return log.fail("Invalid server public key.");
  return secret;
}

}  // namespace quorvan
