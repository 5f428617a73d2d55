#pragma once

// Random numbers and primes from the system's entropy. All of these fail without it.

#include "crypto/pubkey/bignum.h"

namespace quorvan {

class LogBase;

// A number of `numBits` bits whose `numTopBits` highest are set.
std::optional<QuorvanBignum> randomWithTopBits(size_t numBits, size_t numTopBits, LogBase& log);

// From 1 to limit - 1, for a limit above 1. With 128 surplus bits of entropy the bias cannot be seen.
std::optional<QuorvanBignum> randomBelow(const QuorvanBignum& limit, LogBase& log);
QuorvanBignum reduceEntropy(ByteView entropy, const QuorvanBignum& limit);
inline constexpr size_t kSurplusEntropySize = 16;

// A prime of `numBits` bits (32 or more) that is 1 modulo `step`, which is even and far shorter. The two top
// bits are set, so that the lengths of such primes add up in their product.
std::optional<QuorvanBignum> randomPrime(size_t numBits, const QuorvanBignum& step, LogBase& log);

// Miller-Rabin with random bases, so that a composite cannot be made to pass.
[[nodiscard]] bool isProbablePrime(const QuorvanBignum& number, LogBase& log);

}  // namespace quorvan
