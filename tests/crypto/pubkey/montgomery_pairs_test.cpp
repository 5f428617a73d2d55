// Two powers worked side by side, as for the two primes of an RSA key: each must be what the one-at-a-time
// path and LibTomMath give.

#include <functional>
#include <random>
#include <vector>

#include "crypto/pubkey/math/montgomery.h"
#include "crypto/pubkey/rsa.h"
#include "support/random_bignums.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

using Digit = MontgomeryKernel::Digit;

// base^exponent mod modulus by LibTomMath's products and divisions.
QuorvanBignum plainPower(const QuorvanBignum& base, const QuorvanBignum& exponent,
                         const QuorvanBignum& modulus) {
  QuorvanBignum power = QuorvanBignum{1} % modulus;
  for (size_t position = exponent.bitLength(); position-- > 0;) {
    power = power * power % modulus;
    if (exponent.bit(position)) power = power * base % modulus;
  }
  return power;
}

// Every window value 0 to 31 from the top down, then all ones: a fixed-window exponent of `bits` bits at
// most.
QuorvanBignum everyWindow(size_t bits, unsigned first) {
  QuorvanBignum exponent = 0;
  size_t used = 0;
  for (unsigned i = 0; used + 5 <= bits; ++i, used += 5)
    exponent = exponent * 32 + (i < 32 ? (first + i) % 32 : 31);
  return exponent;
}

// Pairs of products by the portable kernel, one after the other: the steps of the side-by-side path in plain
// code, counted so that a test sees them taken.
int pairsMultiplied = 0;

void multiplyOneAfterTheOther(Digit* const* out, const Digit* const* a, const Digit* const* b,
                              const MontgomeryKernel::Modulus* moduli) {
  ++pairsMultiplied;
  const auto multiply = MontgomeryKernel::portable(64).multiply;
  multiply(out[0], a[0], b[0], moduli[0]);
  multiply(out[1], a[1], b[1], moduli[1]);
}

struct PairingKernel {
  const char* name;
  std::function<std::optional<MontgomeryKernel>(size_t bits)> forBits;
};

void PrintTo(const PairingKernel& kernel, std::ostream* out) {
  *out << kernel.name;
}

std::vector<PairingKernel> pairingKernels() {
  return {
      {"plain",
       [](size_t bits) {
         MontgomeryKernel kernel = MontgomeryKernel::portable(bits);
         kernel.multiplyPair = multiplyOneAfterTheOther;
         return std::optional{kernel};
       }},
      {"IFMA", [](size_t bits) { return MontgomeryKernel::ifma(bits); }},
      {"IFMA_emulated",
       [](size_t bits) { return MontgomeryKernel::ifmaKernel<Avx512Build::emulated>(bits); }},
  };
}

class MontgomeryPairs : public testing::TestWithParam<PairingKernel> {
protected:
  // The two moduli with the kernel under test, or skips the test where it has none for them.
  std::optional<std::pair<MontgomeryModulus, MontgomeryModulus>> moduliFor(const QuorvanBignum& first,
                                                                           const QuorvanBignum& second) {
    const auto kernel = GetParam().forBits(first.bitLength());
    const auto otherKernel = GetParam().forBits(second.bitLength());
    if (!kernel || !otherKernel) return std::nullopt;
    return std::pair{MontgomeryModulus{first, *kernel}, MontgomeryModulus{second, *otherKernel}};
  }

  TestLog log;
};

// Each side of a pair against the single product, digit for digit, for every two of the ends of the range up
// to R - 1 and random numbers; and against LibTomMath where both are below twice the modulus, as in a power.
TEST_P(MontgomeryPairs, PairedProductsAreTheSingleProducts) {
  std::mt19937_64 random{61};
  for (const size_t bits : {831, 1023, 1024, 1246}) {
    const auto kernel = GetParam().forBits(bits);
    if (!kernel) GTEST_SKIP() << "The processor lacks AVX-512 IFMA.";
    ASSERT_NE(kernel->multiplyPair, nullptr) << bits;

    const size_t digitBits = kernel->digitBits;
    const QuorvanBignum radix = QuorvanBignum::powerOfTwo(kernel->numDigits * digitBits);
    const QuorvanBignum moduli[] = {randomModulus(random, bits), QuorvanBignum::powerOfTwo(bits) - 1};
    const auto digitsOf = [&](const QuorvanBignum& value) {
      std::vector<Digit> digits(kernel->stride);
      value.toDigits(digits, digitBits);
      return digits;
    };
    const std::vector<Digit> moduliDigits[] = {digitsOf(moduli[0]), digitsOf(moduli[1])};
    MontgomeryKernel::Modulus kernelModuli[2];
    for (int side = 0; side < 2; ++side) {
      Digit inverse = moduliDigits[side][0];
      for (int i = 0; i < 6; ++i) inverse *= 2 - moduliDigits[side][0] * inverse;
      kernelModuli[side] = {moduliDigits[side].data(), kernel->numDigits, 0 - inverse};
    }

    std::vector<QuorvanBignum> values{0, 1, moduli[0] - 1, moduli[1] - 1, radix - 1};
    if (moduli[0] * 2 < radix) values.push_back(moduli[0] * 2 - 1);
    for (int i = 0; i < 18; ++i) values.push_back(randomNumber(random, kernel->numDigits * digitBits));
    for (const QuorvanBignum& x : values) {
      for (const QuorvanBignum& y : values) {
        // The second side multiplies the same numbers the other way round.
        const std::vector<Digit> a[] = {digitsOf(x), digitsOf(y)}, b[] = {digitsOf(y), digitsOf(x)};
        std::vector<Digit> single[] = {a[0], a[1]}, paired[] = {a[0], a[1]};
        for (int side = 0; side < 2; ++side)
          kernel->multiply(single[side].data(), a[side].data(), b[side].data(), kernelModuli[side]);

        // Written over the first operands, as the powers do.
        Digit* const out[] = {paired[0].data(), paired[1].data()};
        const Digit* const bs[] = {b[0].data(), b[1].data()};
        kernel->multiplyPair(out, out, bs, kernelModuli);

        const std::string names = std::to_string(bits) + ' ' + x.toRadix(16) + " * " + y.toRadix(16);
        for (int side = 0; side < 2; ++side) {
          EXPECT_EQ(paired[side], single[side]) << names;
          const QuorvanBignum product = QuorvanBignum::fromDigits(paired[side], digitBits);
          const QuorvanBignum& m = moduli[side];
          if (x < m * 2 && y < m * 2) {
            EXPECT_TRUE(product < m * 2 && product * radix % m == x * y % m) << names;
          }
        }
      }
    }
  }
}

// Every window value in both exponents, the ends of both bases, exponents of different lengths, and moduli
// at the borders of the kernel.
TEST_P(MontgomeryPairs, PowersSideBySideAreThoseOneAtATime) {
  std::mt19937_64 random{67};
  struct Lengths {
    size_t first, second;
  };
  for (const auto [firstBits, secondBits] : {Lengths{1024, 1024}, {1024, 1019}, {831, 832}, {1246, 1245}}) {
    const QuorvanBignum firstModulus = randomModulus(random, firstBits);
    const QuorvanBignum secondModulus = randomModulus(random, secondBits);
    const auto moduli = moduliFor(firstModulus, secondModulus);
    if (!moduli) GTEST_SKIP() << "The processor lacks AVX-512 IFMA.";

    const std::vector<std::pair<QuorvanBignum, QuorvanBignum>> bases{
        {0, 1},
        {1, secondModulus - 1},
        {firstModulus - 1, 0},
        {firstModulus - 2, randomNumber(random, secondBits) % secondModulus},
        {randomNumber(random, firstBits) % firstModulus, randomNumber(random, secondBits) % secondModulus},
    };
    const std::vector<std::pair<QuorvanBignum, QuorvanBignum>> exponents{
        {everyWindow(firstBits, 0), everyWindow(secondBits, 17)},
        {0, 1},
        {QuorvanBignum::powerOfTwo(firstBits) - 1, randomNumber(random, secondBits)},
        {randomNumber(random, firstBits), QuorvanBignum::powerOfTwo(secondBits) - 1},
        {31, randomNumber(random, 7)},
    };
    for (const auto& [firstBase, secondBase] : bases) {
      for (const auto& [firstExponent, secondExponent] : exponents) {
        const auto& [modP, modQ] = *moduli;
        const int pairsBefore = pairsMultiplied;
        const auto [first, second] = MontgomeryModulus::secretPowers(
            {modP, firstBase, firstExponent, firstBits}, {modQ, secondBase, secondExponent, secondBits});
        if (GetParam().name == std::string_view{"plain"}) {
          EXPECT_GT(pairsMultiplied, pairsBefore);
        }

        const std::string names = firstBase.toRadix(16) + '^' + firstExponent.toRadix(16) + ", " +
                                  secondBase.toRadix(16) + '^' + secondExponent.toRadix(16);
        EXPECT_TRUE(first == modP.secretPower(firstBase, firstExponent, firstBits)) << names;
        EXPECT_TRUE(second == modQ.secretPower(secondBase, secondExponent, secondBits)) << names;
        EXPECT_TRUE(first == plainPower(firstBase, firstExponent, firstModulus)) << names;
        EXPECT_TRUE(second == plainPower(secondBase, secondExponent, secondModulus)) << names;
      }
    }
  }
}

// Moduli that the kernel fits with different numbers of digits go one at a time.
TEST_P(MontgomeryPairs, MismatchedModuliGoOneAtATime) {
  std::mt19937_64 random{71};
  for (const auto& [firstBits, secondBits] : {std::pair{1024, 1040}, {1246, 831}}) {
    const QuorvanBignum firstModulus = randomModulus(random, firstBits);
    const QuorvanBignum secondModulus = randomModulus(random, secondBits);
    const auto moduli = moduliFor(firstModulus, secondModulus);
    if (!moduli) GTEST_SKIP() << "The processor lacks AVX-512 IFMA.";

    const QuorvanBignum firstBase = randomNumber(random, 800), secondBase = randomNumber(random, 800);
    const QuorvanBignum firstExponent = randomNumber(random, 1000), secondExponent = everyWindow(1000, 3);
    const int pairsBefore = pairsMultiplied;
    const auto [first, second] = MontgomeryModulus::secretPowers(
        {moduli->first, firstBase, firstExponent, 1000}, {moduli->second, secondBase, secondExponent, 1000});
    EXPECT_EQ(pairsMultiplied, pairsBefore);
    EXPECT_TRUE(first == plainPower(firstBase, firstExponent, firstModulus));
    EXPECT_TRUE(second == plainPower(secondBase, secondExponent, secondModulus));
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, MontgomeryPairs, testing::ValuesIn(pairingKernels()),
                         [](const auto& info) { return std::string{info.param.name}; });

// RSA-2048 private operations on fresh keys through the emulated kernel, which works out the powers modulo
// both primes side by side: each result is c^d mod n by LibTomMath, also for the ends of the input, and an
// input from n up fails.
TEST(RsaPrivateOperations, AgreeWithLibTomMathWhenBothPrimesGoSideBySide) {
  TestLog log;
  std::mt19937_64 random{73};
  std::vector<rsa_key> generated;
  for (int i = 0; i < 6; ++i) generated.push_back(*Rsa2::generateKey(2048, i % 2 ? 3 : 65537, log));

  const ScopedSetting choice{MontgomeryKernel::choiceForTests,
                             MontgomeryKernel::ifmaKernel<Avx512Build::emulated>};
  for (const rsa_key& numbers : generated) {
    // A new key, whose moduli are made with the emulated kernel.
    const rsa_key key = *Rsa2::keyFromPrimes(numbers.p, numbers.q, numbers.e, numbers.d, numbers.qInv);
    const auto kernelP = MontgomeryKernel::ifmaKernel<Avx512Build::emulated>(key.p.bitLength());
    const auto kernelQ = MontgomeryKernel::ifmaKernel<Avx512Build::emulated>(key.q.bitLength());
    // The kernel is used only once it passes its check, and its pair only for primes of one length.
    ASSERT_TRUE(MontgomeryModulus::givesKnownAnswer(*kernelP));
    ASSERT_TRUE(kernelP->multiplyPair && kernelP->numDigits == kernelQ->numDigits);

    const QuorvanBignum& n = key.n;
    for (const QuorvanBignum& input :
         {QuorvanBignum{0}, QuorvanBignum{1}, QuorvanBignum{2}, key.p - 1, key.q - 1, key.p, key.q * 2, n - 1,
          randomNumber(random, 2047), randomNumber(random, 2048) % n}) {
      const auto result = Rsa2::privateOperation(input.toBytes(256), key, log);
      ASSERT_TRUE(result) << log.text();
      EXPECT_TRUE(*result == plainPower(input, key.d, n).toBytes(256)) << input.toRadix(16);
    }
    for (const QuorvanBignum& input : {n, n + 1, QuorvanBignum::powerOfTwo(2048) - 1}) {
      EXPECT_FALSE(Rsa2::privateOperation(input.toBytes(256), key, log)) << input.toRadix(16);
    }
  }
}

// The emulated kernel, wrong in the lowest bit of the second product of a few pairs.
void faultyPair(Digit* const* out, const Digit* const* a, const Digit* const* b,
                const MontgomeryKernel::Modulus* moduli) {
  const bool isFaulty = (a[1][1] ^ b[1][1]) % 5 == 0;
  MontgomeryKernel::ifmaKernel<Avx512Build::emulated>(1024)->multiplyPair(out, a, b, moduli);
  out[1][0] ^= isFaulty;
}

TEST(MontgomeryPairsCheck, AKernelWhosePairsGoWrongFailsTheCheckOfItsFirstUse) {
  MontgomeryKernel kernel = *MontgomeryKernel::ifmaKernel<Avx512Build::emulated>(1024);
  EXPECT_TRUE(MontgomeryModulus::givesKnownAnswer(kernel));
  kernel.multiplyPair = faultyPair;
  EXPECT_FALSE(MontgomeryModulus::givesKnownAnswer(kernel));
}

}  // namespace
}  // namespace quorvan::test
