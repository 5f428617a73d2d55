/*
 * Multiplies and raises to powers modulo an odd number in Montgomery's form, with a kernel picked
 * for the size of the modulus. Numbers pass through `enter` into that form, are multiplied there
 * by the kernel, and come back fully reduced through `leaveTimes`. Secret exponents go through
 * `powersTogether`, for one modulus or two side by side, and public ones through the shorter
 * `publicPower`. A vector kernel is used only after its results have matched those of the portable
 * one.
 */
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

// A choice set by tests replaces the IFMA kernel altogether, so by returning nothing it can force
// the scalar kernels.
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
  // The check builds its moduli with an explicit kernel and so does not come back to this
  // function. If it fails, the scalar kernels below take over.
  if (vector && givesKnownAnswer(vector->multiply, "The vector kernel of Montgomery multiplication",
                                 [&] { return MontgomeryModulus::givesKnownAnswer(*vector); }))
    return *vector;
  return MontgomeryKernel::adx(bits).value_or(MontgomeryKernel::portable(bits));
}

// Bytes that look random and are the same each time (xorshift64).
QuorvanBignum fixedNumber(size_t bits, uint64_t seed) {
  // The seed must not be zero, because xorshift would then give zeros forever.
  std::vector<uint8_t> bytes((bits + 7) / 8);
  for (uint8_t& byte : bytes) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    byte = static_cast<uint8_t>(seed >> 56);
  }
  // Drops the bits that rounding up to whole bytes added: 1021 bits take 128 bytes, and the shift
  // is by 3.
  return QuorvanBignum::fromBytes(bytes) >> (8 * bytes.size() - bits);
}

}  // namespace

std::atomic<MontgomeryKernel::Choice> MontgomeryKernel::choiceForTests{nullptr};

MontgomeryModulus::MontgomeryModulus(const QuorvanBignum& modulus)
    : MontgomeryModulus{modulus, kernelFor(modulus)} {}

// The kernel has to be set first, since `digitsOf` reads its stride and digit size. The radix R is
// 2^(numDigits * digitBits): 20 digits of 52 bits make it 2^1040, and the constant kept is 2^2080
// modulo the modulus. The factor needs an odd lowest digit, which this constructor does not check.
MontgomeryModulus::MontgomeryModulus(const QuorvanBignum& modulus, const MontgomeryKernel& kernel)
    : m_kernel{kernel},
      m_modulus{digitsOf(modulus)},
      m_radixSquared{
          digitsOf(QuorvanBignum::powerOfTwo(2 * m_kernel.numDigits * m_kernel.digitBits) % modulus)},
      m_factor{negatedInverse(m_modulus[0])} {}

bool MontgomeryModulus::isSuitable(const QuorvanBignum& modulus) {
  return modulus.isOdd() && modulus > 1 && modulus.bitLength() <= MontgomeryKernel::kMaxModulusBits;
}

// A fixed window: the exponents are read five bits at a time, each window picks a power from a table, and the
// steps are the same whatever the windows hold. The tasks share a length of exponent and a kernel.
template <size_t kTasks, typename MultiplyEach>
std::array<QuorvanBignum, kTasks> MontgomeryModulus::powersTogether(
    const std::array<SecretPower, kTasks>& tasks, MultiplyEach multiplyEach) {
  const MontgomeryKernel& kernel = tasks[0].modulus.m_kernel;
  const size_t stride = kernel.stride;
  size_t exponentBits = 0;
  for (const SecretPower& task : tasks) exponentBits = std::max(exponentBits, task.exponentBits);
  // The count follows from the stated length, not the value, so leading zeros of a secret exponent
  // do not shorten the work. 64 bits give 13 windows.
  const size_t numWindows = exponentBits / kWindowBits + 1;

  // Each task has its part of every buffer, `size` digits long; `each` points at the parts.
  const auto each = [](Digits& digits, size_t offset = 0) {
    // With two tasks and a stride of 20, the powers fill 1280 digits, and entry i of the second
    // task starts at 640 + 20 i.
    const size_t size = digits.size() / kTasks;
    std::array<Digit*, kTasks> parts;
    for (size_t t = 0; t < kTasks; ++t) parts[t] = digits.data() + t * size + offset;
    return parts;
  };
  Digits elements{kTasks * stride};
  Digits powers{kTasks * kTableSize * stride};
  Digits windows{kTasks * numWindows};
  for (size_t t = 0; t < kTasks; ++t) {
    const MontgomeryModulus& modulus = tasks[t].modulus;
    std::copy_n(modulus.enter(tasks[t].base).data(), stride, each(elements)[t]);
    // Entry 0 is one in Montgomery's form, so that a window of zero multiplies like any other
    // instead of being skipped.
    std::copy_n(modulus.enter(1).data(), stride, each(powers)[t]);
    tasks[t].exponent.toDigits({each(windows)[t], numWindows}, kWindowBits);
  }
  for (size_t i = 1; i < kTableSize; ++i)
    multiplyEach(each(powers, i * stride), each(powers, (i - 1) * stride), each(elements));

  Digits results{kTasks * stride};
  Digits power{kTasks * stride};
  const auto lookUpEach = [&](Digits& out, size_t window) {
    // The window is handed to `lookUp` as a number; indexing the table with it here would let the
    // cache show which power was read.
    for (size_t t = 0; t < kTasks; ++t)
      kernel.lookUp(each(out)[t], each(powers)[t], kTableSize, stride, each(windows)[t][window]);
  };
  lookUpEach(results, numWindows - 1);
  // The top window is already in the results. For the exponent 43, the windows are 1 and 11:
  // base^1 is squared five times into base^32, then multiplied by base^11.
  for (size_t i = numWindows - 1; i-- > 0;) {
    lookUpEach(power, i);
    // Output and inputs are the same buffers here, so a kernel must allow that.
    for (unsigned bit = 0; bit < kWindowBits; ++bit)
      multiplyEach(each(results), each(results), each(results));
    multiplyEach(each(results), each(results), each(power));
  }

  std::array<QuorvanBignum, kTasks> out;
  Digits result{stride};
  for (size_t t = 0; t < kTasks; ++t) {
    std::copy_n(each(results)[t], stride, result.data());
    out[t] = tasks[t].modulus.leave(result);
  }
  return out;
}

// Two bits short of the digits, which the IFMA kernel needs. Moduli that look random and of all ones, the
// latter with runs of carries through every digit; the exponent's windows take distinct values.
bool MontgomeryModulus::givesKnownAnswer(const MontgomeryKernel& kernel) {
  MontgomeryKernel full = kernel;
  // Using the whole stride tests the padding digits too: 24 digits of 52 bits give moduli of 1246
  // bits.
  full.numDigits = kernel.stride;
  const size_t bits = full.numDigits * full.digitBits - 2;
  // The added power of two sets the top bit, so the modulus has exactly `bits` bits and the bases
  // of `bits - 1` bits are below it.
  QuorvanBignum mixed = fixedNumber(bits - 1, 0x9e3779b97f4a7c15) + QuorvanBignum::powerOfTwo(bits - 1);
  if (!mixed.isOdd()) mixed = mixed + 1;
  const QuorvanBignum exponent = 0xfedcba9876543210;

  for (const QuorvanBignum& modulus : {mixed, QuorvanBignum::powerOfTwo(bits) - 1}) {
    const MontgomeryModulus vector{modulus, full};
    const MontgomeryModulus plain{modulus, MontgomeryKernel::portable(bits)};
    const QuorvanBignum base = fixedNumber(bits - 1, 0xd1b54a32d192ed03);
    // The second value is the largest residue, whose square must come out as 1.
    for (const QuorvanBignum& other : {fixedNumber(bits - 1, 0x8cb92ba72f3d8dd7), modulus - 1}) {
      if (!(vector.secretPower(other, exponent, 64) == plain.secretPower(other, exponent, 64) &&
            vector.product(base, other) == plain.product(base, other) &&
            vector.product(other, other) == plain.product(other, other)))
        return false;
    }
  }
  if (!kernel.multiplyPair) return true;

  // Both moduli side by side, each with a power of its own.
  const QuorvanBignum allOnes = QuorvanBignum::powerOfTwo(bits) - 1;
  const QuorvanBignum base = fixedNumber(bits - 1, 0xd1b54a32d192ed03), otherBase = allOnes - 2;
  const QuorvanBignum otherExponent = 0x0123456789abcdef;
  const MontgomeryModulus first{mixed, full}, second{allOnes, full};
  // Both moduli hold the same kernel, so this call takes the paired path and not the fallback to
  // single powers.
  const auto [inFirst, inSecond] =
      secretPowers({first, base, exponent, 64}, {second, otherBase, otherExponent, 64});
  return inFirst ==
             MontgomeryModulus{mixed, MontgomeryKernel::portable(bits)}.secretPower(base, exponent, 64) &&
         inSecond == MontgomeryModulus{allOnes, MontgomeryKernel::portable(bits)}.secretPower(
                         otherBase, otherExponent, 64);
}

QuorvanBignum MontgomeryModulus::secretPower(const QuorvanBignum& base, const QuorvanBignum& exponent,
                                             size_t exponentBits) const {
  const auto multiplyEach = [this](const auto& out, const auto& a, const auto& b) {
    multiply(out[0], a[0], b[0]);
  };
  return powersTogether<1>({SecretPower{*this, base, exponent, exponentBits}}, multiplyEach)[0];
}

std::array<QuorvanBignum, 2> MontgomeryModulus::secretPowers(const SecretPower& first,
                                                             const SecretPower& second) {
  const MontgomeryKernel& kernel = first.modulus.m_kernel;
  const MontgomeryKernel& other = second.modulus.m_kernel;
  // A pair runs in lockstep through one function, so both moduli need the same number of digits.
  // Otherwise each power is computed alone, with the same result.
  if (!kernel.multiplyPair || other.multiplyPair != kernel.multiplyPair ||
      other.numDigits != kernel.numDigits) {
    return {first.modulus.secretPower(first.base, first.exponent, first.exponentBits),
            second.modulus.secretPower(second.base, second.exponent, second.exponentBits)};
  }

  const MontgomeryKernel::Modulus moduli[] = {first.modulus.kernelModulus(), second.modulus.kernelModulus()};
  const auto multiplyEach = [&](const auto& out, const auto& a, const auto& b) {
    kernel.multiplyPair(out.data(), a.data(), b.data(), moduli);
  };
  return powersTogether<2>({first, second}, multiplyEach);
}

QuorvanBignum MontgomeryModulus::publicPower(const QuorvanBignum& base, const QuorvanBignum& exponent) const {
  // Without this return, the bit length minus one would wrap around for an exponent of zero.
  if (exponent.isZero()) return 1;

  const Digits element = enter(base);
  Digits result = element;
  // Starts below the top bit, which the copy of the element stands for. The squarings are fixed by
  // the length but the multiplications follow the bits, so the exponent must be public: 65537
  // takes 16 squarings and one multiplication.
  for (size_t position = exponent.bitLength() - 1; position-- > 0;) {
    multiply(result.data(), result.data(), result.data());
    if (exponent.bit(position)) multiply(result.data(), result.data(), element.data());
  }
  return leave(result);
}

QuorvanBignum MontgomeryModulus::product(const QuorvanBignum& a, const QuorvanBignum& b) const {
  // Only one factor enters the form; multiplying by the other as a plain number cancels R, so two
  // kernel multiplications suffice.
  return leave(enter(a), b);
}

void MontgomeryModulus::productToBytes(const QuorvanBignum& a, const QuorvanBignum& b,
                                       MutableBytes out) const {
  // `repack` works from the least significant end, so the reversed view puts the most significant
  // byte first in `out`.
  repack(leaveTimes(enter(a), b), m_kernel.digitBits, Reversed<MutableBytes>{out}, 8);
}

MontgomeryKernel::Modulus MontgomeryModulus::kernelModulus() const {
  // The result points into this object's digits and must not outlive it.
  return {m_modulus.data(), m_kernel.numDigits, m_factor};
}

void MontgomeryModulus::multiply(Digit* out, const Digit* a, const Digit* b) const {
  m_kernel.multiply(out, a, b, kernelModulus());
}

MontgomeryModulus::Digits MontgomeryModulus::digitsOf(const QuorvanBignum& number) const {
  Digits digits{m_kernel.stride};
  number.toDigits(digits, m_kernel.digitBits);
  return digits;
}

MontgomeryModulus::Digits MontgomeryModulus::enter(const QuorvanBignum& number) const {
  Digits element = digitsOf(number);
  // The kernel divides by R, so x times R^2 becomes x R. With modulus 7 and R = 16, R^2 is 4, and
  // 3 enters as 3 * 4 / 16 = 6.
  multiply(element.data(), element.data(), m_radixSquared.data());
  return element;
}

// Multiplying by a plain number takes an element out of Montgomery's form; the result is fully reduced.
MontgomeryModulus::Digits MontgomeryModulus::leaveTimes(Digits element, const QuorvanBignum& factor) const {
  multiply(element.data(), element.data(), digitsOf(factor).data());

  // Digits may be narrower than a limb. A borrow fills the unused high bits of the difference, and
  // the mask clears them.
  const Limb digitMask = ~Limb{0} >> (kLimbBits - m_kernel.digitBits);
  Digits reduced{element.size()};
  unsigned char borrow = 0;
  for (size_t i = 0; i < element.size(); ++i)
    reduced[i] = subtractWithBorrow(element[i], m_modulus[i], borrow) & digitMask;

  // A final borrow means that the element was already below the modulus and is kept: for modulus
  // 7, 5 stays 5 and 9 becomes 2. One subtraction is enough only for elements below twice the
  // modulus. Both outcomes are computed and a mask picks one, so no branch depends on the value.
  const Mask wasReduced = maskOf(borrow);
  for (size_t i = 0; i < element.size(); ++i) reduced[i] = select(wasReduced, element[i], reduced[i]);
  return reduced;
}

QuorvanBignum MontgomeryModulus::leave(const Digits& element, const QuorvanBignum& factor) const {
  return QuorvanBignum::fromDigits(leaveTimes(element, factor), m_kernel.digitBits);
}

}  // namespace quorvan
