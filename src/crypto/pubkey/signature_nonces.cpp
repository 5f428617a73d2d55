/*
 * Derives signature nonces from an HMAC state seeded with the private key, the digest and optional
 * extra bytes. The constructor stirs the seed in twice, and next() then draws candidates from the
 * state.
 */
#include "crypto/pubkey/signature_nonces.h"

#include "crypto/pubkey/dss_signature.h"
#include "crypto/random/quorvan_rand.h"

namespace quorvan {
namespace {

constexpr size_t kStateSize = 32;

}  // namespace

SignatureNonces::SignatureNonces(const QuorvanBignum& order, const QuorvanBignum& privateKey, ByteView digest,
                                 ByteView extra)
    : m_order{order}, m_mac{HashId::Sha256, Digest{kStateSize}}, m_value{kStateSize} {
  std::fill_n(m_value.data(), kStateSize, 1);

  // Both numbers are padded to the order's length, so the seed's fields keep fixed positions.
  DataBuffer seed = privateKey.toBytes(order.byteLength());
  seed.append((truncateDigest(digest, order) % order).toBytes(order.byteLength()));
  seed.append(extra);
  stir(0, seed);
  stir(1, seed);
}

std::optional<SignatureNonces> SignatureNonces::hedged(const QuorvanBignum& order,
                                                       const QuorvanBignum& privateKey, ByteView digest,
                                                       LogBase& log) {
  uint8_t extra[kStateSize];
  if (!QuorvanRand::randomBytes(extra, log)) return std::nullopt;
  return SignatureNonces{order, privateKey, digest, extra};
}

QuorvanBignum SignatureNonces::next() {
  while (true) {
    // Skipped for the first candidate only; later ones, including those after a rejection, need a
    // changed state.
    if (!m_isFresh) stir(0, {});
    m_isFresh = false;

    DataBuffer bits = DataBuffer::secure();
    while (bits.size() < m_order.byteLength()) {
      step();
      bits.append(m_value);
    }
    QuorvanBignum nonce = truncateDigest(bits, m_order);
    // Zero and values from the order up are discarded, not reduced, which would favour some
    // nonces.
    if (nonce.isPositiveBelow(m_order)) return nonce;
  }
}

void SignatureNonces::stir(uint8_t separator, ByteView input) {
  Digest key = m_mac.update(m_value).update(ByteView{&separator, 1}).update(input).finish();
  m_mac = Hmac{HashId::Sha256, key};
  secureWipe(key.data(), key.size());
  // Must follow the key change, as the new value is computed under the new key.
  step();
}

}  // namespace quorvan
