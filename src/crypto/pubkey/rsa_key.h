#pragma once

#include "crypto/pubkey/bignum.h"

namespace quorvan {

class LogBase;

// The numbers of an RSA key (RFC 8017, section 3). They may come from anywhere: every operation checks them
// first.
struct rsa_key {
  bool isPrivate = false;
  QuorvanBignum n;
  QuorvanBignum e;
  QuorvanBignum d;
  QuorvanBignum p;
  QuorvanBignum q;
  QuorvanBignum dP;
  QuorvanBignum dQ;
  QuorvanBignum qInv;

  size_t getModulusBitLen() const { return n.bitLength(); }

  // The length of every signature and ciphertext.
  size_t modulusSize() const { return n.byteLength(); }

  rsa_key publicPart() const;
};

namespace Rsa2 {

inline constexpr int kMinKeyBits = 512;
inline constexpr int kMaxKeyBits = 8192;
inline constexpr uint32_t kDefaultExponent = 65537;

// The modulus has exactly `numBits` bits.
std::optional<rsa_key> generateKey(int numBits, uint32_t exponent, LogBase& log);

// Works out n, dP and dQ. Empty if p or q is below 2.
std::optional<rsa_key> keyFromPrimes(const QuorvanBignum& p, const QuorvanBignum& q, const QuorvanBignum& e,
                                     const QuorvanBignum& d, const QuorvanBignum& qInv);

// Whether n and e are numbers that can be computed with, in bounded time.
[[nodiscard]] bool checkPublicKey(const rsa_key& key, LogBase& log);

// Whether p and q are prime and all the numbers fit each other.
[[nodiscard]] bool verifyPrivateKey(const rsa_key& key, LogBase& log);

}  // namespace Rsa2
}  // namespace quorvan
