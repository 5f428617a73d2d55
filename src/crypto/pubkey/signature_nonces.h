#pragma once

#include "crypto/hash/hmac.h"
#include "crypto/pubkey/bignum.h"

namespace quorvan {

class LogBase;

// The nonces of DSA and ECDSA, derived from the key and the digest (RFC 6979 over HMAC-SHA-256) so that a
// weak random source cannot give the key away.
class SignatureNonces {
public:
  SignatureNonces(const QuorvanBignum& order, const QuorvanBignum& privateKey, ByteView digest,
                  ByteView extra);
  SignatureNonces(const SignatureNonces&) = default;
  ~SignatureNonces() { secureWipe(m_value.data(), m_value.size()); }

  // With fresh random bytes as the extra input (section 3.6).
  static std::optional<SignatureNonces> hedged(const QuorvanBignum& order, const QuorvanBignum& privateKey,
                                               ByteView digest, LogBase& log);

  // From 1 to order - 1.
  QuorvanBignum next();

private:
  void stir(uint8_t separator, ByteView input);
  void step() { m_value = m_mac.update(m_value).finish(); }

  QuorvanBignum m_order;
  Hmac m_mac;
  Digest m_value;
  bool m_isFresh = true;
};

}  // namespace quorvan
