#include "crypto/pubkey/math/montgomery.h"

#include <algorithm>
#include <stdexcept>

#include "crypto/known_answer.h"
#include "crypto/pubkey/math/repack.h"

namespace quorvan {
namespace {

using namespace limbs;

constexpr unsigned kWindowBits = 5;
constexpr size_t kTableSize = size_t{1} << kWindowBits;

std::optional<MontgomeryKernel> vectorKernel(size_t modulusBits) {
  if (const MontgomeryKernel::Choice choose =
          MontgomeryKernel::choiceForTests.load(std::memory_order_relaxed))
    return choose(modulusBits);
  return MontgomeryKernel::ifma(modulusBits);
}

MontgomeryKernel kernelFor(const QuorvanBignum& modulus) {
  if (!MontgomeryModulus::isSuitable(modulus))
    throw std::domain_error{"The modulus is even or out of range."};
  const size_t bits = modulus.bitLength();
  const std::optional<MontgomeryKernel> vector = vectorKernel(bits);
  if (vector && givesKnownAnswer(vector->multiply, "The vector kernel of Montgomery multiplication",
                                 [&] { return MontgomeryModulus::givesKnownAnswer(*vector); }))
    return *vector;
  return MontgomeryKernel::adx(bits).value_or(MontgomeryKernel::portable(bits));
}

// Bytes that look random and are the same each time (xorshift64).
QuorvanBignum fixedNumber(size_t bits, uint64_t seed) {
  std::vector<uint8_t> bytes((bits + 7) / 8);
  for (uint8_t& byte : bytes) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    byte = static_cast<uint8_t>(seed >> 56);
  }
  return QuorvanBignum::fromBytes(bytes) >> (8 * bytes.size() - bits);
}

}  // namespace

std::atomic<MontgomeryKernel::Choice> MontgomeryKernel::choiceForTests{nullptr};

MontgomeryModulus::MontgomeryModulus(const QuorvanBignum& modulus)
    : MontgomeryModulus{modulus, kernelFor(modulus)} {}

MontgomeryModulus::MontgomeryModulus(const QuorvanBignum& modulus, const MontgomeryKernel& kernel)
    : m_kernel{kernel},
      m_modulus{digitsOf(modulus)},
      m_radixSquared{
          digitsOf(QuorvanBignum::powerOfTwo(2 * m_kernel.numDigits * m_kernel.digitBits) % modulus)},
      m_factor{negatedInverse(m_modulus[0])} {}

bool MontgomeryModulus::isSuitable(const QuorvanBignum& modulus) {
  return modulus.isOdd() && modulus > 1 && modulus.bitLength() <= MontgomeryKernel::kMaxModulusBits;
}

// Two bits short of the digits, which the IFMA kernel needs. Moduli that look random and of all ones, the
// latter with runs of carries through every digit; the exponent's windows take distinct values.
bool MontgomeryModulus::givesKnownAnswer(const MontgomeryKernel& kernel) {
  MontgomeryKernel full = kernel;
  full.numDigits = kernel.stride;
  const size_t bits = full.numDigits * full.digitBits - 2;
  QuorvanBignum mixed = fixedNumber(bits - 1, 0x9e3779b97f4a7c15) + QuorvanBignum::powerOfTwo(bits - 1);
  if (!mixed.isOdd()) mixed = mixed + 1;
  const QuorvanBignum exponent = 0xfedcba9876543210;

  for (const QuorvanBignum& modulus : {mixed, QuorvanBignum::powerOfTwo(bits) - 1}) {
    const MontgomeryModulus vector{modulus, full};
    const MontgomeryModulus plain{modulus, MontgomeryKernel::portable(bits)};
    const QuorvanBignum base = fixedNumber(bits - 1, 0xd1b54a32d192ed03);
    for (const QuorvanBignum& other : {fixedNumber(bits - 1, 0x8cb92ba72f3d8dd7), modulus - 1}) {
      if (!(vector.secretPower(other, exponent, 64) == plain.secretPower(other, exponent, 64) &&
            vector.product(base, other) == plain.product(base, other) &&
            vector.product(other, other) == plain.product(other, other)))
        return false;
    }
  }
  return true;
}

QuorvanBignum MontgomeryModulus::secretPower(const QuorvanBignum& base, const QuorvanBignum& exponent,
                                             size_t exponentBits) const {
  const size_t stride = m_kernel.stride;
  const Digits element = enter(base);
  Digits powers{kTableSize * stride};
  std::copy_n(enter(1).data(), stride, powers.data());
  for (size_t i = 1; i < kTableSize; ++i)
    multiply(&powers[i * stride], &powers[(i - 1) * stride], element.data());

  Digits windows{exponentBits / kWindowBits + 1};
  exponent.toDigits(windows, kWindowBits);

  Digits result{stride};
  Digits power{stride};
  m_kernel.lookUp(result.data(), powers.data(), kTableSize, stride, windows.back());
  for (size_t i = windows.size() - 1; i-- > 0;) {
    m_kernel.lookUp(power.data(), powers.data(), kTableSize, stride, windows[i]);
    for (unsigned bit = 0; bit < kWindowBits; ++bit) multiply(result.data(), result.data(), result.data());
    multiply(result.data(), result.data(), power.data());
  }
  return leave(result);
}

QuorvanBignum MontgomeryModulus::publicPower(const QuorvanBignum& base, const QuorvanBignum& exponent) const {
  if (exponent.isZero()) return 1;

  const Digits element = enter(base);
  Digits result = element;
  for (size_t position = exponent.bitLength() - 1; position-- > 0;) {
    multiply(result.data(), result.data(), result.data());
    if (exponent.bit(position)) multiply(result.data(), result.data(), element.data());
  }
  return leave(result);
}

QuorvanBignum MontgomeryModulus::product(const QuorvanBignum& a, const QuorvanBignum& b) const {
  return leave(enter(a), b);
}

void MontgomeryModulus::productToBytes(const QuorvanBignum& a, const QuorvanBignum& b,
                                       MutableBytes out) const {
  repack(leaveTimes(enter(a), b), m_kernel.digitBits, Reversed<MutableBytes>{out}, 8);
}

void MontgomeryModulus::multiply(Digit* out, const Digit* a, const Digit* b) const {
  m_kernel.multiply(out, a, b, {m_modulus.data(), m_kernel.numDigits, m_factor});
}

MontgomeryModulus::Digits MontgomeryModulus::digitsOf(const QuorvanBignum& number) const {
  Digits digits{m_kernel.stride};
  number.toDigits(digits, m_kernel.digitBits);
  return digits;
}

MontgomeryModulus::Digits MontgomeryModulus::enter(const QuorvanBignum& number) const {
  Digits element = digitsOf(number);
  multiply(element.data(), element.data(), m_radixSquared.data());
  return element;
}

// Multiplying by a plain number takes an element out of Montgomery's form; the result is fully reduced.
MontgomeryModulus::Digits MontgomeryModulus::leaveTimes(Digits element, const QuorvanBignum& factor) const {
  multiply(element.data(), element.data(), digitsOf(factor).data());

  const Limb digitMask = ~Limb{0} >> (kLimbBits - m_kernel.digitBits);
  Digits reduced{element.size()};
  unsigned char borrow = 0;
  for (size_t i = 0; i < element.size(); ++i)
    reduced[i] = subtractWithBorrow(element[i], m_modulus[i], borrow) & digitMask;

  const Mask wasReduced = maskOf(borrow);
  for (size_t i = 0; i < element.size(); ++i) reduced[i] = select(wasReduced, element[i], reduced[i]);
  return reduced;
}

QuorvanBignum MontgomeryModulus::leave(const Digits& element, const QuorvanBignum& factor) const {
  return QuorvanBignum::fromDigits(leaveTimes(element, factor), m_kernel.digitBits);
}

}  // namespace quorvan
