#include "core/log_base.h"
#include "crypto/pubkey/math/montgomery.h"
#include "crypto/pubkey/math/random_numbers.h"
#include "crypto/pubkey/rsa.h"

namespace quorvan {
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

// False also for a key of more than two primes, which works through d alone.
bool suitsRemainderTheorem(const rsa_key& key) {
  return key.p.isPositiveBelow(key.n) && key.q.isPositiveBelow(key.n) && key.p * key.q == key.n &&
         key.dP.isPositiveBelow(key.p) && key.dQ.isPositiveBelow(key.q) && key.qInv.isPositiveBelow(key.p);
}

// base^(d - 1) mod n.
QuorvanBignum powerBeforeLast(const QuorvanBignum& base, const rsa_key& key, const MontgomeryModulus& modN) {
  if (!suitsRemainderTheorem(key)) return modN.secretPower(base, key.d - 1, key.n.bitLength());

  const MontgomeryModulus modP{key.p};
  const QuorvanBignum inP = modP.secretPower(base % key.p, key.dP - 1, key.p.bitLength());
  const QuorvanBignum inQ = MontgomeryModulus{key.q}.secretPower(base % key.q, key.dQ - 1, key.q.bitLength());
  return inQ + key.q * modP.product((inP - inQ) % key.p, key.qInv);
}

}  // namespace

std::optional<DataBuffer> Rsa2::publicOperation(ByteView block, const rsa_key& key, LogBase& log) {
  const auto input = readBlock(block, key, log);
  if (!input) return log.fail("exptmod failed.");
  return MontgomeryModulus{key.n}.publicPower(*input, key.e).toBytes(key.modulusSize());
}

// Blinds with a random r and needs no inverse of it, because c^d = (c r^e)^(d - 1) * c r^(e - 1).
std::optional<DataBuffer> Rsa2::privateOperation(ByteView block, const rsa_key& key, LogBase& log) {
  if (!key.isPrivate) return log.fail("Not a private key.");
  const auto input = readBlock(block, key, log);
  if (!input) return log.fail("exptmod failed.");
  if (!key.d.isPositiveBelow(key.n)) return log.fail("The RSA private exponent is out of range.");
  const auto r = randomBelow(key.n, log);
  if (!r) return std::nullopt;

  const MontgomeryModulus modN{key.n};
  const QuorvanBignum unblinder = modN.product(*input, modN.publicPower(*r, key.e - 1));
  const QuorvanBignum blinded = modN.product(unblinder, *r);
  const QuorvanBignum power = powerBeforeLast(blinded, key, modN);

  // A result that is wrong modulo one prime only would give away the other.
  if (modN.publicPower(modN.product(power, blinded), key.e) != blinded) {
    return log.fail("The numbers of the RSA private key do not fit each other.");
  }

  DataBuffer output = DataBuffer::secure();
  modN.productToBytes(power, unblinder, output.extend(key.modulusSize()));
  return output;
}

}  // namespace quorvan
