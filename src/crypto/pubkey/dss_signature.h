#pragma once

#include "crypto/pubkey/bignum.h"

namespace quorvan {

// The ways in which the two numbers of a DSA or ECDSA signature travel.
enum class SignatureForm : uint8_t {
  Der,        // SEQUENCE { INTEGER r, INTEGER s }: X.509, CMS, TLS.
  Raw,        // r and s padded to the size of the order: JOSE, XML signatures, the body of "ssh-dss".
  SshMpints,  // mpint r, mpint s: the body of an ECDSA signature in SSH (RFC 5656).
};

struct DssSignature {
  QuorvanBignum r;
  QuorvanBignum s;

  // DER must be exact: minimal lengths, no negative number, nothing after the SEQUENCE.
  static std::optional<DssSignature> decode(ByteView bytes, SignatureForm form, size_t orderSize);
  DataBuffer encode(SignatureForm form, size_t orderSize) const;

  bool isInRange(const QuorvanBignum& order) const {
    return r.isPositiveBelow(order) && s.isPositiveBelow(order);
  }
};

// The leftmost bits of a digest, as many as the order has (FIPS 186-4, 4.6 and 6.4).
QuorvanBignum truncateDigest(ByteView digest, const QuorvanBignum& order);

}  // namespace quorvan
