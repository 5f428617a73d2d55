#pragma once

#include <memory>
#include <mutex>

#include "crypto/pubkey/bignum.h"

namespace quorvan {

class LogBase;
struct RsaModuli;
struct rsa_key;

// The Montgomery forms of a key's moduli, made when an operation first needs them and shared by the copies of
// the key. Made again when the numbers they came from have changed; wiped when the last copy goes.
class RsaModuliCache {
public:
  RsaModuliCache() = default;
  RsaModuliCache(const RsaModuliCache& other) : m_moduli{other.current()} {}
  RsaModuliCache& operator=(const RsaModuliCache& other);

  // Safe to call from several threads on one key.
  std::shared_ptr<const RsaModuli> moduliFor(const rsa_key& key) const;

private:
  std::shared_ptr<const RsaModuli> current() const;

  mutable std::mutex m_lock;
  mutable std::shared_ptr<const RsaModuli> m_moduli;
};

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
  RsaModuliCache moduli;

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
