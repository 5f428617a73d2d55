/*
 * Computes X25519 public keys and shared secrets. Public keys come from a multiplication of the
 * fixed base point on the Edwards curve, converted to the Montgomery u coordinate, while a peer's
 * point goes through the ladder. Key lengths are checked before the bytes are used.
 */
#include "crypto/pubkey/x25519.h"

#include "core/log_base.h"
#include "crypto/pubkey/curve25519/edwards.h"
#include "crypto/random/quorvan_rand.h"

namespace quorvan {
namespace {

using namespace curve25519;

constexpr size_t kScalarBits = 255;

// (486662 - 2) / 4, from the curve's equation.
constexpr uint32_t kA24 = 121665;

// Montgomery's ladder (RFC 7748, section 5). Adding the two rungs is the same whichever comes first, so only
// the rung to double is chosen by the scalar.
[[gnu::flatten]] Element ladder(const ClampedScalar& scalar, const Element& u) {
  Element x2 = kOne;
  Element z2 = kZero;
  Element x3 = u;
  Element z3 = kOne;
  Limb previousBit = 0;

  for (size_t position = kScalarBits; position-- > 0;) {
    const Limb bit = limbs::bitsAt(scalar.limb, position, 1);
    // Set when the bit differs from the one before, which means the rung to double is now in x3
    // and z3. Bits 1, 1, 0 give set, clear, set.
    const Mask swap = limbs::maskOf(bit ^ previousBit);
    previousBit = bit;

    const Element a = x2 + z2;
    const Element b = x2 - z2;
    const Element c = x3 + z3;
    const Element d = x3 - z3;
    const Element da = d * a;
    const Element cb = c * b;
    const Element aa = square(select(swap, c, a));
    const Element bb = square(select(swap, d, b));
    const Element e = aa - bb;
    x3 = square(da + cb);
    z3 = square(da - cb) * u;
    x2 = aa * bb;
    z2 = e * (aa + e * kA24);
  }

  // The lowest bit of a clamped scalar is clear, so the rungs end unswapped.
  return x2 * z2.inverse();
}

Bytes publicKeyOf(ByteView privateKey) {
  return EdwardsPoint::baseTimes(ClampedScalar{privateKey}.limb).montgomeryU();
}

bool checkSize(ByteView key, LogBase& log) {
  return key.size() == kX25519Size || log.fail("An X25519 key must have 32 bytes.");
}

}  // namespace

std::optional<DataBuffer> x25519PublicKey(ByteView privateKey, LogBase& log) {
  if (!checkSize(privateKey, log)) return std::nullopt;
  return DataBuffer{publicKeyOf(privateKey)};
}

std::optional<X25519KeyPair> x25519MakeKeyPair(LogBase& log) {
  DataBuffer privateKey = DataBuffer::secure();
  if (!QuorvanRand::appendRandomBytes(kX25519Size, privateKey, log)) return std::nullopt;

  const Bytes publicKey = publicKeyOf(privateKey);
  return X25519KeyPair{std::move(privateKey), publicKey};
}

std::optional<DataBuffer> x25519SharedSecret(ByteView privateKey, ByteView peerPublicKey, LogBase& log) {
  if (!checkSize(privateKey, log) || !checkSize(peerPublicKey, log)) return std::nullopt;

  Bytes u;
  copyBytes(peerPublicKey, u.data());
  const Element shared = ladder(ClampedScalar{privateKey}, Element::fromBytes(u));
  // Clamped scalars are multiples of 8, so a point of small order gives zero for every private key
  // and the secret would not depend on ours.
  if (shared == kZero) return log.fail("The peer's X25519 key has a small order.");

  DataBuffer secret = DataBuffer::secure();
  secret.append(shared.toBytes());
  return secret;
}

}  // namespace quorvan
