/*
 * Draws numbers from random bytes and searches for primes among them. Each draw goes through
 * randomBelow, whose bytes reduceEntropy brings into range. randomPrime walks up from a random
 * origin, drops multiples of small primes with CandidateSieve and hands the rest to
 * passesMillerRabin, which draws its bases from the same source.
 */
#include "crypto/pubkey/math/random_numbers.h"

#include <algorithm>
#include <vector>

#include "crypto/pubkey/math/montgomery.h"
#include "crypto/random/quorvan_rand.h"

namespace quorvan {
namespace {

constexpr uint32_t kSieveLimit = 1 << 14;

// A composite passes a round with a chance of at most 1/4, and a long random one with next to none.
constexpr int kWorstCaseRounds = 40;
constexpr int kLongCandidateRounds = 8;
constexpr size_t kLongCandidateBits = 1024;

std::vector<uint32_t> sieveOddPrimes() {
  std::vector<uint32_t> primes;
  std::vector<bool> isComposite(kSieveLimit);
  for (uint32_t n = 3; n < kSieveLimit; n += 2) {
    if (isComposite[n]) continue;
    primes.push_back(n);
    // Smaller odd multiples have a smaller odd factor and are marked already; even ones are never
    // read. The square stays below 2^28.
    for (uint32_t multiple = n * n; multiple < kSieveLimit; multiple += n) isComposite[multiple] = true;
  }
  return primes;
}

// Follows start, start + step, start + 2 step... by their remainders modulo the small primes.
class CandidateSieve {
public:
  CandidateSieve(const QuorvanBignum& start, const QuorvanBignum& step) {
    static const std::vector<uint32_t> smallPrimes = sieveOddPrimes();
    for (const uint32_t prime : smallPrimes)
      m_wheels.push_back({prime, step.remainder(prime), start.remainder(prime)});
  }

  ~CandidateSieve() { secureWipe(m_wheels.data(), m_wheels.size() * sizeof(Wheel)); }

  // Moves to the next candidate and tells whether it is free of small factors.
  bool advance() {
    bool hasFactor = false;
    // No early exit: a wheel that missed a turn would fall behind the candidate.
    for (Wheel& wheel : m_wheels) {
      const uint32_t sum = wheel.remainder + wheel.step;
      // Reduces without a division, as the sum is below twice the prime. For prime 7, 5 + 4 = 9
      // gives min(9, 2) = 2; 1 + 4 = 5 wraps round in 5 - 7, so 5 stays.
      wheel.remainder = std::min(sum, sum - wheel.prime);
      hasFactor |= wheel.remainder == 0;
    }
    return !hasFactor;
  }

private:
  struct Wheel {
    uint32_t prime;
    uint32_t step;
    uint32_t remainder;
  };

  std::vector<Wheel> m_wheels;
};

// For an odd number above 3.
bool passesMillerRabin(const QuorvanBignum& number, int rounds, LogBase& log) {
  const MontgomeryModulus modulus{number};
  const QuorvanBignum minusOne = number - 1;
  const size_t twos = minusOne.trailingZeroBits();

  for (int round = 0; round < rounds; ++round) {
    // With the 1 added below, bases run from 2 to number - 2. For 3 that range would be empty.
    const auto base = randomBelow(minusOne - 1, log);
    if (!base) return false;

    QuorvanBignum power = modulus.secretPower(*base + 1, minusOne >> twos, number.bitLength());
    if (power == 1) continue;
    // For 13, 12 = 4 * 3, so base 2 gives 2^3 = 8, and one squaring gives 64 mod 13 = 12, which
    // passes.
    for (size_t i = 1; i < twos && power != minusOne; ++i) power = modulus.product(power, power);
    if (power != minusOne) return false;
  }
  return true;
}

}  // namespace

std::optional<QuorvanBignum> randomWithTopBits(size_t numBits, size_t numTopBits, LogBase& log) {
  const QuorvanBignum range = QuorvanBignum::powerOfTwo(numBits - numTopBits);
  const auto offset = randomBelow(range, log);
  if (!offset) return std::nullopt;
  // With 8 bits and 2 top bits the offset is 1 to 63, so the result is 193 to 255.
  return QuorvanBignum::powerOfTwo(numBits) - *offset;
}

std::optional<QuorvanBignum> randomBelow(const QuorvanBignum& limit, LogBase& log) {
  DataBuffer entropy = DataBuffer::secure();
  if (!QuorvanRand::appendRandomBytes(limit.byteLength() + kSurplusEntropySize, entropy, log))
    return std::nullopt;
  return reduceEntropy(entropy, limit);
}

QuorvanBignum reduceEntropy(ByteView entropy, const QuorvanBignum& limit) {
  return QuorvanBignum::fromBytes(entropy) % (limit - 1) + 1;
}

std::optional<QuorvanBignum> randomPrime(size_t numBits, const QuorvanBignum& step, LogBase& log) {
  const int rounds = numBits >= kLongCandidateBits ? kLongCandidateRounds : kWorstCaseRounds;
  const size_t stepsPerStart = 2 * numBits;

  // The limit is met only where the step leaves too few candidates for one to be prime.
  constexpr int kMaxStarts = 100;
  for (int attempt = 0; attempt < kMaxStarts; ++attempt) {
    const auto origin = randomWithTopBits(numBits, 2, log);
    if (!origin) return std::nullopt;

    // Rounds down to 1 modulo the step: origin 200 and step 6 give 199. The first candidate, 205,
    // is one step on and so above the origin, which keeps the top bits set.
    const QuorvanBignum start = *origin - *origin % step + 1;
    CandidateSieve sieve{start, step};
    for (size_t i = 1; i <= stepsPerStart; ++i) {
      if (!sieve.advance()) continue;
      QuorvanBignum candidate = start + step * i;
      if (candidate.bitLength() > numBits) break;
      if (passesMillerRabin(candidate, rounds, log)) return candidate;
    }
  }
  return std::nullopt;
}

// Takes the full number of rounds at any length, since the caller's number need not be a random
// one.
bool isProbablePrime(const QuorvanBignum& number, LogBase& log) {
  if (number <= 3) return number >= 2;
  return MontgomeryModulus::isSuitable(number) && passesMillerRabin(number, kWorstCaseRounds, log);
}

}  // namespace quorvan
