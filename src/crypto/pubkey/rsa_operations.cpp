#include <optional>

#include "core/log_base.h"
#include "crypto/pubkey/math/montgomery.h"
#include "crypto/pubkey/math/random_numbers.h"
#include "crypto/pubkey/rsa.h"

namespace quorvan {

// What the operations on one key work with, and the numbers it was made from.
struct RsaModuli {
  explicit RsaModuli(const rsa_key& key);

  bool isFor(const rsa_key& key) const { return n == key.n && p == key.p && q == key.q; }

  // False also for a key of more than two primes, which works through d alone.
  bool suitsRemainderTheorem(const rsa_key& key) const {
    return modP && key.dP.isPositiveBelow(key.p) && key.dQ.isPositiveBelow(key.q) &&
           key.qInv.isPositiveBelow(key.p);
  }

  QuorvanBignum n;
  QuorvanBignum p;
  QuorvanBignum q;
  MontgomeryModulus modN;

  // Only when n is the product of p and q.
  std::optional<MontgomeryModulus> modP;
  std::optional<MontgomeryModulus> modQ;
};

RsaModuli::RsaModuli(const rsa_key& key) : n{key.n}, p{key.p}, q{key.q}, modN{key.n} {
  if (p.isPositiveBelow(n) && q.isPositiveBelow(n) && p * q == n) {
    modP.emplace(p);
    modQ.emplace(q);
  }
}

RsaModuliCache& RsaModuliCache::operator=(const RsaModuliCache& other) {
  if (this == &other) return *this;
  std::shared_ptr<const RsaModuli> moduli = other.current();
  const std::lock_guard lock{m_lock};
  m_moduli.swap(moduli);
  return *this;
}

std::shared_ptr<const RsaModuli> RsaModuliCache::current() const {
  const std::lock_guard lock{m_lock};
  return m_moduli;
}

// Two threads may both make them at first; one result is kept and both are right.
std::shared_ptr<const RsaModuli> RsaModuliCache::moduliFor(const rsa_key& key) const {
  std::shared_ptr<const RsaModuli> moduli = current();
  if (moduli && moduli->isFor(key)) return moduli;

  moduli = std::make_shared<const RsaModuli>(key);
  const std::lock_guard lock{m_lock};
  m_moduli = moduli;
  return moduli;
}

namespace {

std::optional<QuorvanBignum> readBlock(ByteView block, const rsa_key& key, LogBase& log) {
  if (block.empty()) return log.fail("Null or zero-length input");
  if (!Rsa2::checkPublicKey(key, log)) return std::nullopt;
  if (block.size() > key.modulusSize())
    return log.fail("The input is longer than the RSA modulus.", "numBytes", block.size());

  QuorvanBignum number = QuorvanBignum::fromBytes(block);
  if (number >= key.n) return log.fail("The input is not below the RSA modulus.");
  return number;
}

// base^(d - 1) mod n.
QuorvanBignum powerBeforeLast(const QuorvanBignum& base, const rsa_key& key, const RsaModuli& moduli) {
  if (!moduli.suitsRemainderTheorem(key)) return moduli.modN.secretPower(base, key.d - 1, key.n.bitLength());

  const MontgomeryModulus& modP = *moduli.modP;
  const auto [inP, inQ] =
      MontgomeryModulus::secretPowers({modP, base % key.p, key.dP - 1, key.p.bitLength()},
                                      {*moduli.modQ, base % key.q, key.dQ - 1, key.q.bitLength()});
  return inQ + key.q * modP.product((inP - inQ) % key.p, key.qInv);
}

}  // namespace

std::optional<DataBuffer> Rsa2::publicOperation(ByteView block, const rsa_key& key, LogBase& log) {
  const auto input = readBlock(block, key, log);
  if (!input) return log.fail("exptmod failed.");
  return key.moduli.moduliFor(key)->modN.publicPower(*input, key.e).toBytes(key.modulusSize());
}

// Blinds with a random r and needs no inverse of it, because c^d = (c r^e)^(d - 1) * c r^(e - 1).
std::optional<DataBuffer> Rsa2::privateOperation(ByteView block, const rsa_key& key, LogBase& log) {
  if (!key.isPrivate) return log.fail("Not a private key.");
  const auto input = readBlock(block, key, log);
  if (!input) return log.fail("exptmod failed.");
  if (!key.d.isPositiveBelow(key.n)) return log.fail("The RSA private exponent is out of range.");
  const auto r = randomBelow(key.n, log);
  if (!r) return std::nullopt;

  const std::shared_ptr<const RsaModuli> moduli = key.moduli.moduliFor(key);
  const MontgomeryModulus& modN = moduli->modN;
  const QuorvanBignum unblinder = modN.product(*input, modN.publicPower(*r, key.e - 1));
  const QuorvanBignum blinded = modN.product(unblinder, *r);
  const QuorvanBignum power = powerBeforeLast(blinded, key, *moduli);

  // A result that is wrong modulo one prime only would give away the other.
  if (modN.publicPower(modN.product(power, blinded), key.e) != blinded) {
    return log.fail("The numbers of the RSA private key do not fit each other.");
  }

  DataBuffer output = DataBuffer::secure();
  modN.productToBytes(power, unblinder, output.extend(key.modulusSize()));
  return output;
}

}  // namespace quorvan
