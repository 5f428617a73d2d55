/*
 * Makes RSA keys and checks the numbers of keys that came from elsewhere. generateKey draws two
 * primes that suit the exponent and hands them to keyFromPrimes, which derives the remaining
 * numbers but does not test whether its inputs fit each other. That test is verifyPrivateKey,
 * which starts with the cheaper checkPublicKey.
 */
#include "crypto/pubkey/rsa_key.h"

#include <tuple>

#include "core/log_base.h"
#include "crypto/pubkey/math/montgomery.h"
#include "crypto/pubkey/math/random_numbers.h"

namespace quorvan {
namespace {

// Shorter than any key we make, since keys of 511 bits and the like are about.
constexpr size_t kMinUsableBits = 256;

// A long exponent on a long modulus would let a peer's key cost seconds.
constexpr size_t kMaxBitsForAnyExponent = 4096;
constexpr size_t kMaxExponentBitsOfLongKeys = 256;

// Draws again while prime - 1 shares a factor with the exponent, which would then have no inverse
// to serve as d. With exponent 3, 7 is dropped since gcd(6, 3) = 3, and 11 is kept.
std::optional<QuorvanBignum> randomRsaPrime(size_t numBits, uint32_t exponent, LogBase& log) {
  auto prime = randomPrime(numBits, 2, log);
  while (prime && (*prime - 1).gcd(exponent) != 1) prime = randomPrime(numBits, 2, log);
  return prime;
}

}  // namespace

// The cache is left empty rather than copied, because cached moduli hold p and q.
rsa_key rsa_key::publicPart() const {
  rsa_key key;
  key.n = n;
  key.e = e;
  return key;
}

std::optional<rsa_key> Rsa2::generateKey(int numBits, uint32_t exponent, LogBase& log) {
  if (numBits < kMinKeyBits || numBits > kMaxKeyBits)
    return log.fail("invalid modulus size", "numBits", numBits);
  if (exponent < 3 || exponent % 2 == 0) return log.fail("invalid exponent");

  auto p = randomRsaPrime(numBits - numBits / 2, exponent, log);
  if (!p) return log.fail("Failed to generate random prime (p)");
  auto q = randomRsaPrime(numBits / 2, exponent, log);
  // Equal primes are refused, since q would have no inverse modulo p.
  if (!q || p == q) return log.fail("Failed to generate random prime (q)");
  if (*p < *q) std::swap(p, q);

  const QuorvanBignum e = exponent;
  return keyFromPrimes(*p, *q, e, e.inverseModulo((*p - 1).lcm(*q - 1)).value(),
                       q->inverseModulo(*p).value());
}

std::optional<rsa_key> Rsa2::keyFromPrimes(const QuorvanBignum& p, const QuorvanBignum& q,
                                           const QuorvanBignum& e, const QuorvanBignum& d,
                                           const QuorvanBignum& qInv) {
  const auto isTooLong = [](const QuorvanBignum& number) {
    return number.bitLength() > MontgomeryKernel::kMaxModulusBits;
  };
  // A prime below 2 would make p - 1 or q - 1 zero or negative as a divisor below.
  if (p < 2 || q < 2 || isTooLong(p) || isTooLong(q) || isTooLong(d)) return std::nullopt;
  return rsa_key{.isPrivate = true,
                 .n = p * q,
                 .e = e,
                 .d = d,
                 .p = p,
                 .q = q,
                 .dP = d % (p - 1),
                 .dQ = d % (q - 1),
                 .qInv = qInv};
}

bool Rsa2::checkPublicKey(const rsa_key& key, LogBase& log) {
  const size_t bits = key.getModulusBitLen();
  if (bits < kMinUsableBits || !MontgomeryModulus::isSuitable(key.n)) {
    return log.fail("The RSA modulus is even, too short or too long.", "numBits", bits);
  }

  // An 8192-bit key with exponent 65537 passes; up to 4096 bits, the exponent may be any odd
  // number from 3 to below n.
  const bool isTooCostly = bits > kMaxBitsForAnyExponent && key.e.bitLength() > kMaxExponentBitsOfLongKeys;
  if (key.e < 3 || !key.e.isOdd() || key.e >= key.n || isTooCostly) return log.fail("invalid exponent");
  return true;
}

bool Rsa2::verifyPrivateKey(const rsa_key& key, LogBase& log) {
  if (!key.isPrivate) return log.fail("Not a private key.");
  if (!checkPublicKey(key, log)) return false;

  const auto& [n, e, d, p, q, dP, dQ, qInv] =
      std::tie(key.n, key.e, key.d, key.p, key.q, key.dP, key.dQ, key.qInv);
  // Two factors that are both below n and multiply to n are both above 1, so the divisors p - 1
  // and q - 1 below are not zero.
  if (!p.isPositiveBelow(n) || !q.isPositiveBelow(n) || p * q != n) {
    return log.fail("The modulus is not the product of P and Q.");
  }
  // For p = 11, q = 3 and e = 3 the lcm of 10 and 2 is 10, and d = 7 passes as 21 % 10 = 1. So
  // does d = 17, since d need not be the smallest inverse.
  if (!d.isPositiveBelow(n) || d * e % (p - 1).lcm(q - 1) != 1)
    return log.fail("D is not the inverse of the exponent.");
  if (dP != d % (p - 1) || dQ != d % (q - 1)) return log.fail("DP or DQ does not follow from D.");
  if (!qInv.isPositiveBelow(p) || qInv * q % p != 1) return log.fail("InverseQ is not the inverse of Q.");
  if (!isProbablePrime(p, log) || !isProbablePrime(q, log)) return log.fail("P or Q is not prime.");
  return true;
}

}  // namespace quorvan
