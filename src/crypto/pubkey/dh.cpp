/*
 * Runs one side of a Diffie-Hellman exchange over a built-in group or one the caller supplies.
 * Both ways of choosing a group end in reset, which clears the exponent and the public value, so
 * create_E has to follow each change of group. create_E stores the exponent to which
 * computeSharedSecret later raises the peer's value. Zero in m_p or m_x marks a step not yet
 * taken, and the methods that depend on it refuse to run.
 */
#include "crypto/pubkey/dh.h"

#include <algorithm>

#include "core/log_base.h"
#include "crypto/pubkey/math/montgomery.h"
#include "crypto/pubkey/math/random_numbers.h"

namespace quorvan {
namespace {

constexpr size_t kMinExponentBits = 512;
constexpr uint64_t kGroupGenerator = 2;

constexpr std::string_view kGroup2Prime =
    "ffffffffffffffffc90fdaa22168c234c4c6628b80dc1cd129024e088a67cc74"
    "020bbea63b139b22514a08798e3404ddef9519b3cd3a431b302b0a6df25f1437"
    "4fe1356d6d51c245e485b576625e7ec6f44c42e9a637ed6b0bff5cb6f406b7ed"
    "ee386bfb5a899fa5ae9f24117c4b1fe649286651ece65381ffffffffffffffff";

constexpr std::string_view kGroup14Prime =
    "ffffffffffffffffc90fdaa22168c234c4c6628b80dc1cd129024e088a67cc74"
    "020bbea63b139b22514a08798e3404ddef9519b3cd3a431b302b0a6df25f1437"
    "4fe1356d6d51c245e485b576625e7ec6f44c42e9a637ed6b0bff5cb6f406b7ed"
    "ee386bfb5a899fa5ae9f24117c4b1fe649286651ece45b3dc2007cb8a163bf05"
    "98da48361c55d39a69163fa8fd24cf5f83655d23dca3ad961c62f356208552bb"
    "9ed529077096966d670c354e4abc9804f1746c08ca18217c32905e462e36ce3b"
    "e39e772c180e86039b2783a2ec07a28fb5c55df06f4c52c9de2bcbf695581718"
    "3995497cea956ae515d2261898fa051015728e5a8aacaa68ffffffffffffffff";

// 0, 1 and p - 1 would make the secret known to everyone.
bool isUsableValue(const QuorvanBignum& value, const QuorvanBignum& p) {
  return value > 1 && value < p - 1;
}

}  // namespace

void QuorvanDh::useGroup(int number) {
  reset(*QuorvanBignum::fromHex(number == 14 ? kGroup14Prime : kGroup2Prime), kGroupGenerator);
}

bool QuorvanDh::setPG(const QuorvanBignum& p, const QuorvanBignum& g, LogBase& log) {
  const size_t bits = p.bitLength();
  // Montgomery arithmetic needs an odd modulus, and the upper limit bounds the work that a
  // supplied p can cause.
  if (bits < kMinPrimeBits || bits > kMaxPrimeBits || !p.isOdd()) {
    return log.fail("The Diffie-Hellman prime is even, too short or too long.", "numBits", bits);
  }
  if (!isUsableValue(g, p)) return log.fail("The Diffie-Hellman generator is out of range.");

  reset(p, g);
  return true;
}

bool QuorvanDh::create_E(size_t numBits, LogBase& log) {
  if (m_p.isZero()) return log.fail("No Diffie-Hellman group has been chosen.");

  // The limit set by p is applied last and wins: 256 requested bits become 512 in a 2048-bit
  // group, but 511 with a 512-bit p.
  const size_t exponentBits = std::min(std::max(numBits, kMinExponentBits), m_p.bitLength() - 1);
  const auto x = randomWithTopBits(exponentBits, 1, log);
  if (!x) return false;

  // Nothing is stored until the draw has succeeded, so a failure leaves an earlier pair in place.
  m_x = *x;
  m_e = MontgomeryModulus{m_p}.secretPower(m_g, m_x, exponentBits);
  return true;
}

std::optional<QuorvanBignum> QuorvanDh::computeSharedSecret(const QuorvanBignum& peerValue,
                                                            LogBase& log) const {
  if (m_x.isZero()) return log.fail("The own Diffie-Hellman value has not been created.");
  if (!isUsableValue(peerValue, m_p)) return log.fail("The peer's Diffie-Hellman value is out of range.");

  QuorvanBignum secret = MontgomeryModulus{m_p}.secretPower(peerValue, m_x, m_x.bitLength());
  // A value in range can still generate a tiny subgroup: modulo 13, 3 has order 3, so an exponent
  // of 6 gives 1.
  if (!isUsableValue(secret, m_p)) return log.fail("The peer's Diffie-Hellman value has a small order.");
  return secret;
}

void QuorvanDh::reset(const QuorvanBignum& p, const QuorvanBignum& g) {
  m_p = p;
  m_g = g;
  m_x = 0;
  m_e = 0;
}

}  // namespace quorvan
