#pragma once

#include "crypto/pubkey/bignum.h"

namespace quorvan {

class LogBase;

// One side of a Diffie-Hellman exchange: choose the group, create_E, send e, computeSharedSecret.
class QuorvanDh {
public:
  static constexpr size_t kMinPrimeBits = 512;
  static constexpr size_t kMaxPrimeBits = 16384;

  // 14 is the 2048-bit group of RFC 3526; any other number is the 1024-bit group 2 of RFC 2409.
  void useGroup(int number);

  // Takes a group from a peer. The ranges are checked; that p is prime is not.
  [[nodiscard]] bool setPG(const QuorvanBignum& p, const QuorvanBignum& g, LogBase& log);

  // Draws the private exponent, of `numBits` bits but at least 512 and shorter than p, and computes e.
  [[nodiscard]] bool create_E(size_t numBits, LogBase& log);

  // Refuses a value outside 2..p-2.
  std::optional<QuorvanBignum> computeSharedSecret(const QuorvanBignum& peerValue, LogBase& log) const;

  const QuorvanBignum& p() const { return m_p; }
  const QuorvanBignum& g() const { return m_g; }
  const QuorvanBignum& e() const { return m_e; }

private:
  void reset(const QuorvanBignum& p, const QuorvanBignum& g);

  QuorvanBignum m_p;
  QuorvanBignum m_g;
  QuorvanBignum m_x;
  QuorvanBignum m_e;
};

}  // namespace quorvan
