// The Montgomery kernels against LibTomMath: each one that the processor has, and the emulated build of the
// IFMA kernel on every processor.

#include <map>
#include <random>
#include <vector>

#include "crypto/pubkey/dh.h"
#include "crypto/pubkey/math/montgomery.h"
#include "support/random_bignums.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

using Digit = MontgomeryKernel::Digit;

struct KernelUnderTest {
  const char* name;
  MontgomeryKernel::Choice choose;
};

std::ostream& operator<<(std::ostream& out, const KernelUnderTest& kernel) {
  return out << kernel.name;
}

std::optional<MontgomeryKernel> portable(size_t bits) {
  return MontgomeryKernel::portable(bits);
}

const KernelUnderTest kAdx{"Adx", MontgomeryKernel::adx};
const KernelUnderTest kEmulatedIfma{"EmulatedIfma", MontgomeryKernel::ifmaKernel<Avx512Build::emulated>};
const KernelUnderTest kIfma{"Ifma", MontgomeryKernel::ifma};

std::string nameOf(const testing::TestParamInfo<KernelUnderTest>& info) {
  return info.param.name;
}

class MontgomeryKernels : public testing::TestWithParam<KernelUnderTest> {
protected:
  void SetUp() override {
    if (!GetParam().choose(2048))
      GTEST_SKIP() << "The processor lacks the " << GetParam().name
                   << " kernel's instructions, or QUORVAN_PORTABLE is set: the other kernels ran.";
  }

  // The shortest and the longest modulus, in bits, that each of the kernel's widths serves.
  std::vector<MontgomeryKernel> sizes() const {
    std::map<size_t, std::pair<MontgomeryKernel, MontgomeryKernel>> widths;
    for (size_t bits = 2; bits <= MontgomeryKernel::kMaxModulusBits; ++bits) {
      const std::optional<MontgomeryKernel> kernel = GetParam().choose(bits);
      if (!kernel) continue;
      const auto [width, isNew] = widths.try_emplace(kernel->stride, *kernel, *kernel);
      if (!isNew) width->second.second = *kernel;
      const auto [range, isFirst] = m_bits.try_emplace(kernel->stride * 1000 + kernel->numDigits, bits, bits);
      range->second.second = bits;
    }
    std::vector<MontgomeryKernel> all;
    for (const auto& [stride, ends] : widths) {
      all.push_back(ends.first);
      if (ends.second.numDigits != ends.first.numDigits) all.push_back(ends.second);
    }
    return all;
  }

  // The shortest and the longest modulus that a size of the kernel takes.
  std::pair<size_t, size_t> bitsOf(const MontgomeryKernel& kernel) const {
    return m_bits.at(kernel.stride * 1000 + kernel.numDigits);
  }

  mutable std::map<size_t, std::pair<size_t, size_t>> m_bits;
  std::mt19937_64 m_random{53};
};

// The product that a kernel must give, worked out with LibTomMath, for a modulus and the kernel's size.
struct KernelCase {
  KernelCase(const MontgomeryKernel& k, const QuorvanBignum& m)
      : kernel{k},
        modulus{m},
        radix{QuorvanBignum::powerOfTwo(k.numDigits * k.digitBits)},
        quotientFactor{radix - *m.inverseModulo(radix)},
        digits{digitsOf(m)} {
    uint64_t low[1];
    (m % QuorvanBignum::powerOfTwo(64)).toDigits(low, 64);
    uint64_t inverse = low[0];
    for (int i = 0; i < 6; ++i) inverse *= 2 - low[0] * inverse;
    factor = 0 - inverse;
  }

  // The kernels of 64-bit digits take numbers up to R - 1 and subtract the modulus once at the end; the IFMA
  // kernel takes and gives numbers below twice the modulus, which R exceeds four times.
  bool subtracts() const { return kernel.digitBits == 64; }
  QuorvanBignum limit() const { return subtracts() ? radix : modulus * 2; }

  MontgomeryKernel::Modulus kernelModulus() const { return {digits.data(), kernel.numDigits, factor}; }
  std::vector<Digit> digitsOf(const QuorvanBignum& value) const {
    std::vector<Digit> out(kernel.stride);
    value.toDigits(out, kernel.digitBits);
    return out;
  }

  // (x y + q m) / R, with q making the sum a multiple of R.
  std::vector<Digit> expected(const QuorvanBignum& x, const QuorvanBignum& y) const {
    const QuorvanBignum product = x * y;
    const QuorvanBignum sum = product + belowRadix(belowRadix(product) * quotientFactor) * modulus;
    QuorvanBignum result = sum >> (kernel.numDigits * kernel.digitBits);
    EXPECT_TRUE(result * radix == sum);
    if (subtracts() && result >= modulus) result = result - modulus;
    return digitsOf(result);
  }

  std::vector<Digit> product(const std::vector<Digit>& a, const std::vector<Digit>& b) const {
    std::vector<Digit> out(kernel.stride);
    kernel.multiply(out.data(), a.data(), b.data(), kernelModulus());
    return out;
  }

  // x mod R, without a long division.
  QuorvanBignum belowRadix(const QuorvanBignum& x) const {
    return x - (x >> (kernel.numDigits * kernel.digitBits)) * radix;
  }

  MontgomeryKernel kernel;
  QuorvanBignum modulus;
  QuorvanBignum radix;
  QuorvanBignum quotientFactor;  // -1/m mod R
  std::vector<Digit> digits;
  uint64_t factor = 0;
};

// Moduli of the longest length that a size takes: all ones, the smallest, a random one, and all ones but in
// the lowest digit; and a random one of the shortest length.
std::vector<KernelCase> kernelCases(const MontgomeryKernel& kernel, std::pair<size_t, size_t> bits,
                                    std::mt19937_64& random) {
  const QuorvanBignum top = QuorvanBignum::powerOfTwo(bits.second);
  std::vector<KernelCase> cases;
  for (const QuorvanBignum& modulus :
       {top - 1, top / 2 + 1, randomModulus(random, bits.second), randomModulus(random, bits.first)}) {
    cases.emplace_back(kernel, modulus);
  }
  if (bits.second > kernel.digitBits + 1)
    cases.emplace_back(kernel, top - QuorvanBignum::powerOfTwo(kernel.digitBits) + 1);
  return cases;
}

// The ends of the range up to the kernel's limit, values past the modulus, digits of all ones, the top bits
// of every bitStride-th digit, and random numbers below m and below the limit. The first kNumEnds are the
// ends.
constexpr size_t kNumEnds = 10;

std::vector<QuorvanBignum> kernelInputs(const KernelCase& c, std::mt19937_64& random, int numRandom,
                                        size_t bitStride) {
  const size_t numDigits = c.kernel.numDigits, digitBits = c.kernel.digitBits;
  const QuorvanBignum limit = c.limit();
  std::vector<uint64_t> stripes(numDigits), topHalf(numDigits);
  const uint64_t allOnes = ~uint64_t{0} >> (64 - digitBits);
  for (size_t i = 0; i < numDigits; i += 2) stripes[i] = allOnes;
  for (size_t i = numDigits / 2; i < numDigits; ++i) topHalf[i] = allOnes;
  std::vector<QuorvanBignum> values{0,
                                    1,
                                    2,
                                    c.modulus - 1,
                                    c.modulus - 2,
                                    (c.modulus + 1) % limit,
                                    limit - 1,
                                    limit - c.modulus,
                                    QuorvanBignum::fromDigits(stripes, digitBits) % limit,
                                    QuorvanBignum::fromDigits(topHalf, digitBits) % limit};
  for (size_t i = 0; i < numDigits; i += bitStride)
    values.push_back(QuorvanBignum::powerOfTwo(digitBits * i + digitBits - 1) % limit);
  for (int i = 0; i < numRandom; ++i) {
    const QuorvanBignum any = randomNumber(random, numDigits * digitBits) % limit;
    values.push_back(i % 2 ? any % c.modulus : any);
  }
  return values;
}

// A square must match the multiplication of two copies and the product worked out with LibTomMath, also in
// place; the ADX kernel squares by a routine of its own.
TEST_P(MontgomeryKernels, SquaresAgreeWithTheGeneralMultiplication) {
  for (const MontgomeryKernel& kernel : sizes()) {
    for (const KernelCase& c : kernelCases(kernel, bitsOf(kernel), m_random)) {
      for (const QuorvanBignum& value : kernelInputs(c, m_random, 24, 3)) {
        const std::vector<Digit> a = c.digitsOf(value), copy = a;
        std::vector<Digit> inPlace = a;
        kernel.multiply(inPlace.data(), inPlace.data(), inPlace.data(), c.kernelModulus());

        const std::string name = std::to_string(kernel.numDigits) + " digits: " + value.toRadix(16);
        EXPECT_EQ(c.product(a, a), c.product(a, copy)) << name;
        EXPECT_EQ(c.product(a, a), c.expected(value, value)) << name;
        EXPECT_EQ(inPlace, c.product(a, a)) << name;
      }
    }
  }
}

// Products of two different numbers, also with the result written over either operand: each end with every
// input, and random pairs.
TEST_P(MontgomeryKernels, ProductsAgreeWithLibTomMath) {
  for (const MontgomeryKernel& kernel : sizes()) {
    for (const KernelCase& c : kernelCases(kernel, bitsOf(kernel), m_random)) {
      const std::vector<QuorvanBignum> values = kernelInputs(c, m_random, 12, kernel.numDigits / 4 + 1);
      for (size_t i = 0; i < values.size(); ++i) {
        for (size_t j = 0; j < values.size(); ++j) {
          const bool endI = i < kNumEnds, endJ = j < kNumEnds;
          if (i == j || (!endI && !endJ && j != i + 1) || (endI != endJ && std::max(i, j) >= kNumEnds + 4))
            continue;
          const std::vector<Digit> a = c.digitsOf(values[i]), b = c.digitsOf(values[j]);
          std::vector<Digit> overA = a, overB = b;
          kernel.multiply(overA.data(), overA.data(), b.data(), c.kernelModulus());
          kernel.multiply(overB.data(), a.data(), overB.data(), c.kernelModulus());

          const std::string names = std::to_string(kernel.numDigits) + " digits: " + values[i].toRadix(16) +
                                    " * " + values[j].toRadix(16);
          const std::vector<Digit> product = c.product(a, b);
          ASSERT_EQ(product, c.expected(values[i], values[j])) << names;
          ASSERT_EQ(overA, product) << names;
          ASSERT_EQ(overB, product) << names;
        }
      }
    }
  }
}

// Through the exponentiation, which looks each window up in a table: an exponent whose windows take every
// value, and 37, at the borders of every kernel, against long division.
TEST_P(MontgomeryKernels, PowersAgreeWithLongDivision) {
  QuorvanBignum everyWindow = 0;
  for (int value = 31; value >= 0; --value) everyWindow = everyWindow * 32 + value;
  const auto power = [](const QuorvanBignum& base, const QuorvanBignum& exponent,
                        const QuorvanBignum& modulus) {
    QuorvanBignum result = 1;
    for (size_t bit = exponent.bitLength(); bit-- > 0;) {
      result = result * result % modulus;
      if (exponent.bit(bit)) result = result * base % modulus;
    }
    return result;
  };

  for (const MontgomeryKernel& kernel : sizes()) {
    for (const KernelCase& c : kernelCases(kernel, bitsOf(kernel), m_random)) {
      const MontgomeryModulus modulus{c.modulus, kernel};
      const QuorvanBignum random = randomNumber(m_random, c.modulus.bitLength()) % c.modulus;
      const std::string name = std::to_string(kernel.numDigits) + " digits: " + c.modulus.toRadix(16);
      EXPECT_TRUE(modulus.secretPower(random, everyWindow, 160) == power(random, everyWindow, c.modulus))
          << name;
      for (const QuorvanBignum& base : {QuorvanBignum{0}, QuorvanBignum{1}, c.modulus - 1, random}) {
        EXPECT_TRUE(modulus.secretPower(base, 37, 10) == power(base, 37, c.modulus)) << name;
        EXPECT_TRUE(modulus.publicPower(base, 37) == power(base, 37, c.modulus)) << name;
        EXPECT_TRUE(modulus.product(base, c.modulus - 2) == base * (c.modulus - 2) % c.modulus) << name;
      }
    }
  }
}

TEST_P(MontgomeryKernels, PassTheirKnownAnswerCheckAtEverySize) {
  for (const MontgomeryKernel& kernel : sizes())
    EXPECT_TRUE(MontgomeryModulus::givesKnownAnswer(kernel)) << kernel.numDigits;
}

// Both sides of an exchange in the groups of RFC 2409 and RFC 3526, one through the kernel and one through
// the portable kernel, reach the same secret.
TEST_P(MontgomeryKernels, DiffieHellmanMeetsThePortableKernel) {
  TestLog log;
  for (const int group : {2, 14}) {
    QuorvanDh ours, theirs;
    std::optional<QuorvanBignum> ourSecret, theirSecret;
    ours.useGroup(group);
    theirs.useGroup(group);
    {
      const ScopedSetting choice{MontgomeryKernel::choiceForTests, portable};
      ASSERT_TRUE(theirs.create_E(256, log));
    }
    {
      const ScopedSetting choice{MontgomeryKernel::choiceForTests, GetParam().choose};
      ASSERT_TRUE(ours.create_E(256, log));
      ourSecret = ours.computeSharedSecret(theirs.e(), log);
    }
    {
      const ScopedSetting choice{MontgomeryKernel::choiceForTests, portable};
      theirSecret = theirs.computeSharedSecret(ours.e(), log);
    }
    ASSERT_TRUE(ourSecret && theirSecret);
    EXPECT_TRUE(*ourSecret == *theirSecret) << group;
  }
}

INSTANTIATE_TEST_SUITE_P(Each, MontgomeryKernels, testing::Values(kAdx, kEmulatedIfma, kIfma), nameOf);

// The emulated IFMA kernel, wrong in the lowest bit of one product in a few.
void (*g_emulatedMultiply)(Digit*, const Digit*, const Digit*, const MontgomeryKernel::Modulus&);

void faultyMultiply(Digit* out, const Digit* a, const Digit* b, const MontgomeryKernel::Modulus& modulus) {
  const bool isFaulty = (a[1] ^ b[1]) % 5 == 0;
  g_emulatedMultiply(out, a, b, modulus);
  out[0] ^= isFaulty;
}

std::optional<MontgomeryKernel> faultyKernel(size_t bits) {
  std::optional<MontgomeryKernel> kernel = MontgomeryKernel::ifmaKernel<Avx512Build::emulated>(bits);
  if (kernel) {
    g_emulatedMultiply = kernel->multiply;
    kernel->multiply = faultyMultiply;
  }
  return kernel;
}

// A kernel that fails the check is not used: the numbers come from the plain kernels as before, and the
// standard error says so once.
TEST(MontgomeryKnownAnswer, AFaultyKernelIsPassedOverWithOneLine) {
  EXPECT_FALSE(MontgomeryModulus::givesKnownAnswer(*faultyKernel(2048)));

  std::mt19937_64 random{7};
  const QuorvanBignum modulus = randomModulus(random, 2048);
  const QuorvanBignum base = randomNumber(random, 2000), exponent = randomNumber(random, 256);
  const QuorvanBignum expected =
      MontgomeryModulus{modulus, MontgomeryKernel::portable(2048)}.secretPower(base, exponent, 256);

  const ScopedSetting choice{MontgomeryKernel::choiceForTests, faultyKernel};
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(MontgomeryModulus{modulus}.secretPower(base, exponent, 256) == expected);
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(
      written,
      "quorvan: The vector kernel of Montgomery multiplication gave a wrong answer to its check on fixed "
      "input; the plain code is used instead.\n");
}

}  // namespace
}  // namespace quorvan::test
