/*
 * Makes Ed25519 keys from seeds, signs with them and verifies signatures. A seed is hashed into
 * two halves: the low one, clamped, is the secret scalar behind the public key, and the high one
 * feeds the nonce of each signature. Signing and verifying hash the commitment, the public key and
 * the message in the same order, which they must share to arrive at the same challenge.
 */
#include "crypto/pubkey/ed25519.h"

#include "core/log_base.h"
#include "crypto/hash/hash.h"
#include "crypto/pubkey/curve25519/edwards.h"
#include "crypto/pubkey/math/prime_field.h"
#include "crypto/pubkey/math/repack.h"
#include "crypto/random/quorvan_rand.h"

namespace quorvan {
namespace {

using namespace curve25519;

constexpr size_t kHalf = _qvEd25519::kKeySize;

// The order of the base point, 2^252 + 27742317777372353535851937790883648493.
constexpr Scalar kOrder{0x5812631a5cf5d3ed, 0x14def9dea2f79cd6, 0, 0x1000000000000000};

const limbs::PrimeField<4>& scalars() {
  static const limbs::PrimeField<4> field{limbs::toBignum(kOrder)};
  return field;
}

Scalar readScalar(ByteView bytes) {
  Scalar scalar;
  limbs::repack(bytes, 8, scalar, limbs::kLimbBits);
  return scalar;
}

// A SHA-512 digest that may be secret.
struct WideHash {
  explicit WideHash(std::initializer_list<ByteView> pieces)
      : digest{*_qvHash::doHashBufferSet(pieces, HashId::Sha512)} {}
  ~WideHash() { secureWipe(digest.data(), digest.size()); }

  ByteView low() const { return digest.view().first(kHalf); }
  ByteView high() const { return digest.view().last(kHalf); }

  // Modulo the order. Entering Montgomery's form multiplies by 2^256, which is the weight of the high half.
  Scalar reduced() const {
    const auto& field = scalars();
    // Entering and leaving cancel out, which leaves the low half reduced; the high half stays
    // entered to keep its weight.
    return field.add(field.leave(field.enter(readScalar(low()))), field.enter(readScalar(high())));
  }

  Digest digest;
};

}  // namespace

std::optional<_qvEd25519> _qvEd25519::generate(LogBase& log) {
  DataBuffer seed = DataBuffer::secure();
  return QuorvanRand::appendRandomBytes(kKeySize, seed, log) ? fromSeed(seed) : std::nullopt;
}

std::optional<_qvEd25519> _qvEd25519::fromSeed(ByteView seed) {
  if (seed.size() != kKeySize) return std::nullopt;

  _qvEd25519 key;
  key.m_seed.append(seed);
  // The temporary hash lives until the end of this statement, so the view of its low half holds
  // for the multiplication and the digest is wiped right after.
  key.m_publicKey = EdwardsPoint::baseTimes(ClampedScalar{WideHash{seed}.low()}.limb).encode();
  return key;
}

std::optional<_qvEd25519> _qvEd25519::fromPublicKey(ByteView publicKey) {
  // Only the length is checked here. Bytes that encode no point still make a key, but `verify`
  // then rejects every signature.
  if (publicKey.size() != kKeySize) return std::nullopt;

  _qvEd25519 key;
  copyBytes(publicKey, key.m_publicKey.data());
  return key;
}

std::optional<_qvEd25519::Signature> _qvEd25519::sign(ByteView message, LogBase& log) const {
  if (!isPrivate()) return log.fail("Must be a private key.");

  const WideHash expanded{seed()};
  // The nonce depends on the seed and the message alone, so signing a message again repeats the
  // signature, while another message gets another nonce.
  Scalar nonce = WideHash{expanded.high(), message}.reduced();
  const Bytes commitment = EdwardsPoint::baseTimes(nonce).encode();
  const Scalar challenge = WideHash{commitment, m_publicKey, message}.reduced();

  const auto& field = scalars();
  // Only the challenge is in Montgomery's form, so the product comes out plain and can be added to
  // the plain nonce.
  const Scalar response =
      field.add(nonce, field.multiply(ClampedScalar{expanded.low()}.limb, field.enter(challenge)));
  // Whoever knows the nonce can solve the published response for the secret scalar.
  secureWipe(nonce.data(), sizeof nonce);

  Signature signature;
  copyBytes(commitment, signature.data());
  limbs::repack(response, limbs::kLimbBits, std::span{signature}.last(kHalf), 8);
  return signature;
}

bool _qvEd25519::verify(ByteView signature, ByteView message) const {
  if (signature.size() != kSignatureSize) return false;
  const ByteView commitment = signature.first(kHalf);
  const Scalar response = readScalar(signature.last(kHalf));

  // A response that is not below the order would be a second signature made from the first.
  const bool isReduced = scalars().leave(scalars().enter(response)) == response;
  const auto point = EdwardsPoint::decode(m_publicKey);
  if (!isReduced || !point) return false;

  const Scalar challenge = WideHash{commitment, m_publicKey, message}.reduced();
  // The commitment is compared as bytes and never decoded, so another encoding of the same point
  // does not match.
  return equalBytes(EdwardsPoint::baseTimes(response).minus(point->times(challenge)).encode(), commitment);
}

}  // namespace quorvan
