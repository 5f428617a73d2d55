#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "crypto/pubkey/bignum.h"

namespace quorvan::test {

// A number below 2^bits, every bit drawn from `random`.
inline QuorvanBignum randomNumber(std::mt19937_64& random, size_t bits) {
  std::vector<uint64_t> digits((bits + 63) / 64);
  for (uint64_t& digit : digits) digit = random();
  return QuorvanBignum::fromDigits(digits, 64) % QuorvanBignum::powerOfTwo(bits);
}

// An odd number of exactly `bits` bits.
inline QuorvanBignum randomModulus(std::mt19937_64& random, size_t bits) {
  const QuorvanBignum below = randomNumber(random, bits - 1);
  return QuorvanBignum::powerOfTwo(bits - 1) + below + (below.isOdd() ? 0 : 1);
}

}  // namespace quorvan::test
