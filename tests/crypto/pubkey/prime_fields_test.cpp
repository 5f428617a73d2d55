// The dedicated fields against the generic Montgomery field of the same prime, and inversion by division
// steps against multiplication.

#include <vector>

#include "crypto/pubkey/ec/p521_field.h"
#include "crypto/pubkey/math/division_steps.h"
#include "crypto/pubkey/math/prime_field_adx.h"
#include "platform/cpu_features.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

using namespace limbs;
using Number = Limbs<9>;

// A full limb of 64 ones. Limbs are listed from the lowest up, so a number written out below ends
// with its top limb.
constexpr Limb kOnes = ~Limb{0};

QuorvanBignum prime() {
  // Eight limbs hold 512 of the 521 bits, so an element uses just the low nine bits of its ninth
  // limb, at most 0x1ff.
  return QuorvanBignum::powerOfTwo(521) - 1;
}

Number limbsOf(const QuorvanBignum& number) {
  return toLimbs<9>(number);
}

// A fixed stream of numbers, so that a failure can be repeated.
class NumberStream {
public:
  Limb next() {
    // The sum and the products wrap modulo 2^64. As the step is odd, the state takes on all 2^64
    // values before one comes back.
    m_state += 0x9e3779b97f4a7c15;
    Limb mixed = m_state;
    mixed = (mixed ^ (mixed >> 30)) * 0xbf58476d1ce4e5b9;
    mixed = (mixed ^ (mixed >> 27)) * 0x94d049bb133111eb;
    return mixed ^ (mixed >> 31);
  }

  // Any nine limbs; sparse and dense ones come up as often as plain ones.
  Number anyNumber() {
    Number number;
    // Shapes 0 and 3 leave the limbs plain. The choice is made once for the whole number, so all
    // nine limbs are alike.
    const Limb shape = next() % 4;
    for (Limb& limb : number) {
      limb = next();
      // A bit stays set only if three draws all have it, one time in eight; the OR below sets it
      // seven times in eight. This makes long runs of zeros or ones, and so long carries and
      // borrows, more likely.
      if (shape == 1) limb &= next() & next();
      if (shape == 2) limb |= next() | next();
    }
    return number;
  }

  Number element() { return limbsOf(toBignum(anyNumber()) % prime()); }

private:
  Limb m_state = 521;
};

class P521FieldTest : public testing::Test {
protected:
  const P521Field field{prime()};
  const PrimeField<9> generic{prime()};

  // The edge elements and then pseudo-random ones.
  std::vector<Number> elements(size_t randomCount) {
    const QuorvanBignum p = prime();
    // Each entry must be below the prime, which is eight full limbs and 0x1ff, because the tests
    // use them as reduced elements. The last one is p - 2^512.
    std::vector<Number> all{
        Number{},
        Number{1},
        Number{2},
        limbsOf(p - 1),
        limbsOf(p - 2),
        limbsOf(QuorvanBignum::powerOfTwo(520)),
        limbsOf(QuorvanBignum::powerOfTwo(520) - 1),
        limbsOf(QuorvanBignum::powerOfTwo(512) - 1),
        {0, 0, 0, 0, 0, 0, 0, 0, 0x1ff},
        {kOnes, 0, kOnes, 0, kOnes, 0, kOnes, 0, 0x1ff},
        {0, kOnes, 0, kOnes, 0, kOnes, 0, kOnes, 0},
        {kOnes - 1, kOnes, kOnes, kOnes, kOnes, kOnes, kOnes, kOnes, 0x1ff},
        {kOnes, kOnes, kOnes, kOnes, kOnes, kOnes, kOnes, kOnes, 0x1fe},
    };
    for (size_t i = 0; i < randomCount; ++i) all.push_back(stream.element());
    return all;
  }

  // The generic field works on Montgomery forms, so its results have to go through generic.leave
  // before they compare with plain numbers.
  Number viaGeneric(const Number& value) const { return generic.enter(value); }

  // GoogleTest makes a new fixture for each test, so the stream starts afresh and a test's numbers
  // don't depend on which tests ran before it.
  NumberStream stream;
};

TEST_F(P521FieldTest, ArithmeticAgreesWithTheMontgomeryField) {
  const std::vector<Number> values = elements(3000);
  // The edge elements come first, so this is also the index of the first random one. The 3000 must
  // match the count asked for above.
  const size_t edges = values.size() - 3000;
  std::vector<std::pair<Number, Number>> pairs;
  for (size_t i = 0; i < edges; ++i) {
    for (size_t j = 0; j < edges; ++j) pairs.emplace_back(values[i], values[j]);
  }
  // Every edge element meets every other and itself above, in both orders. The random ones are
  // used up two by two, 3000 giving 1500 pairs, and then each edge element meets a random one.
  for (size_t i = edges; i + 1 < values.size(); i += 2) pairs.emplace_back(values[i], values[i + 1]);
  for (size_t i = 0; i < edges; ++i) pairs.emplace_back(values[i], values[edges + i]);

  for (const auto& [a, b] : pairs) {
    const auto ga = viaGeneric(a), gb = viaGeneric(b);
    const std::string which = toBignum(a).toRadix(16) + ", " + toBignum(b).toRadix(16);
    // The dedicated field keeps a reduced element as it is. The lines below rely on that when they
    // pass a and b without entering them, so the test stops here if it fails.
    ASSERT_EQ(field.enter(a), a) << which;
    EXPECT_EQ(field.add(a, b), generic.leave(generic.add(ga, gb))) << which;
    EXPECT_EQ(field.subtract(a, b), generic.leave(generic.subtract(ga, gb))) << which;
    EXPECT_EQ(field.multiply(a, b), generic.leave(generic.multiply(ga, gb))) << which;
    EXPECT_EQ(field.square(a), generic.leave(generic.square(ga))) << which;
  }
}

TEST_F(P521FieldTest, InversionAgreesWithTheMontgomeryField) {
  for (const Number& a : elements(200)) {
    const Number inverse = invert(field, a);
    EXPECT_EQ(inverse, generic.leave(invert(generic, viaGeneric(a)))) << toBignum(a).toRadix(16);
    // Zero has no inverse, and its product is zero whatever invert returns; for zero it is the
    // comparison above that pins the result.
    EXPECT_EQ(field.multiply(inverse, a), a == Number{} ? Number{} : field.one()) << toBignum(a).toRadix(16);
  }
}

// Any nine limbs enter, the prime and its multiples among them.
TEST_F(P521FieldTest, EnteringReducesNumbersAtAndAbovePrime) {
  const QuorvanBignum p = prime();
  // Since 2^521 is 1 modulo p, the bits from 521 up can be added to the low ones. For 2^576 - 1
  // that gives p + 2^55 - 1, which is still not reduced and must end as 2^55 - 1. Twice the prime
  // must come out as zero, not as p.
  std::vector<Number> numbers{
      limbsOf(p),
      limbsOf(p + 1),
      limbsOf(p + p - 1),
      limbsOf(p + p),
      limbsOf(p + p + 1),
      limbsOf(p * 64),
      limbsOf(QuorvanBignum::powerOfTwo(522)),
      limbsOf(QuorvanBignum::powerOfTwo(576) - 1),
      limbsOf(QuorvanBignum::powerOfTwo(576) - 2),
      {kOnes, kOnes, kOnes, kOnes, kOnes, kOnes, kOnes, kOnes, 0x3ff},
      {0, 0, 0, 0, 0, 0, 0, 0, kOnes},
      {kOnes, kOnes, kOnes, kOnes, kOnes, kOnes, kOnes, kOnes, kOnes << 9},
  };
  for (int i = 0; i < 2000; ++i) numbers.push_back(stream.anyNumber());

  for (const Number& number : numbers) {
    const Number expected = limbsOf(toBignum(number) % p);
    EXPECT_EQ(field.enter(number), expected) << toBignum(number).toRadix(16);
    // The same number once more through the overload that takes a bignum, and back out.
    EXPECT_EQ(field.leave(field.enter(toBignum(number))), expected) << toBignum(number).toRadix(16);
    EXPECT_EQ(generic.leave(generic.enter(number)), expected) << toBignum(number).toRadix(16);
  }
}

// The primes of P-256 and secp256k1 and their orders, and short ones that leave the top limbs empty.
std::vector<QuorvanBignum> fourLimbPrimes() {
  std::vector<QuorvanBignum> primes;
  for (const char* hex : {"ffffffff00000001000000000000000000000000ffffffffffffffffffffffff",
                          "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551",
                          "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f",
                          "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141",
                          "7fffffffffffffffffffffffffffffff", "3"}) {
    primes.push_back(*QuorvanBignum::fromHex(hex));
  }
  return primes;
}

std::vector<QuorvanBignum> elementsBelow(const QuorvanBignum& m, NumberStream& stream, int randomCount) {
  // (m + 1) / 2 is the inverse of 2, as twice it is m + 1. The modulus must be odd and at least 3
  // for the fixed entries to lie below it; for 3 some of them coincide, which does no harm.
  std::vector<QuorvanBignum> all{0, 1, 2, m - 1, m - 2, (m + 1) / 2, QuorvanBignum::powerOfTwo(255) % m};
  for (int i = 0; i < randomCount; ++i) {
    const Number wide = stream.anyNumber();
    // Four of the nine limbs are enough here, and they keep the sparse or dense shape until the
    // reduction.
    all.push_back(toBignum(Limbs<4>{wide[0], wide[1], wide[2], wide[3]}) % m);
  }
  return all;
}

TEST(DivisionSteps, InvertModuloEveryOddPrimeOfFourLimbs) {
  NumberStream stream;
  for (const QuorvanBignum& m : fourLimbPrimes()) {
    for (const QuorvanBignum& x : elementsBelow(m, stream, 500)) {
      const QuorvanBignum inverse = toBignum(invertByDivisionSteps(toLimbs<4>(x), toLimbs<4>(m)));
      // The product proves the inverse without a second implementation. For zero it is 0 in any
      // case, so there only the range of the result is tested.
      EXPECT_TRUE(inverse < m && inverse * x % m == (x.isZero() ? 0 : 1))
          << m.toRadix(16) << ' ' << x.toRadix(16);
    }
  }
}

TEST(PrimeFieldAdx4, AgreesWithTheMontgomeryField) {
  // The check comes before any PrimeFieldAdx4 is made, since a processor without these
  // instructions can't run them.
  if (!platform::cpuFeatures().adx || !platform::cpuFeatures().bmi2) GTEST_SKIP() << "no ADX";
  NumberStream stream;
  for (const QuorvanBignum& m : fourLimbPrimes()) {
    const PrimeFieldAdx4 fast{m};
    const PrimeField<4> generic{m};
    const std::vector<QuorvanBignum> values = elementsBelow(m, stream, 500);
    for (size_t i = 0; i < values.size(); ++i) {
      const QuorvanBignum& a = values[i];
      // There are 507 values, and 7 shares no factor with 507, so each value is the partner
      // exactly once: index 0 goes with 3, index 1 with 10, index 72 with 0.
      const QuorvanBignum& b = values[(i * 7 + 3) % values.size()];
      const auto fa = fast.enter(a), fb = fast.enter(b);
      // Both fields must use the same Montgomery form, because fa and fb are handed to the generic
      // field below and the results are compared without leaving it.
      ASSERT_EQ(fa, generic.enter(a)) << a.toRadix(16);
      EXPECT_EQ(fast.multiply(fa, fb), generic.multiply(fa, fb)) << a.toRadix(16) << ' ' << b.toRadix(16);
      EXPECT_EQ(fast.square(fa), generic.square(fa)) << a.toRadix(16);
      EXPECT_EQ(fast.leave(fa), toLimbs<4>(a)) << a.toRadix(16);
    }
  }
}

}  // namespace
}  // namespace quorvan::test
