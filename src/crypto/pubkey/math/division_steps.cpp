#include "crypto/pubkey/math/division_steps.h"

#include "core/bytes.h"
#include "crypto/pubkey/math/repack.h"

namespace quorvan::limbs {
namespace {

// A batch of steps looks only at the low bits of f and g; its matrix then moves the whole numbers.
constexpr unsigned kBatchSteps = 62;
constexpr int64_t kDigitMask = (int64_t{1} << kBatchSteps) - 1;

// Numbers of 256 bits need at most 741 steps (theorem 11.2 of the paper).
constexpr int kBatches = 12;
static_assert(kBatches * kBatchSteps >= 741);

__extension__ using SignedDouble = __int128;

// Digits of 62 bits, the least significant first; all but the top one are in [0, 2^62), the top one carries
// the sign.
using Digits = std::array<int64_t, 5>;

// After the batch, 2^62 f' = u f + v g and 2^62 g' = q f + r g. Each of |u| + |v| and |q| + |r| is at most
// 2^62.
struct Transition {
  int64_t u, v, q, r;
};

// `eta` is minus the delta of the paper, whose sign bit is then the mask of delta > 0.
Transition divisionSteps(Limb& eta, Limb f, Limb g) {
  Limb u = 1, v = 0, q = 0, r = 1;
  for (unsigned step = 0; step < kBatchSteps; ++step) {
    // An odd g takes in f, or its negative where delta > 0; in that case f then takes in the new g, which
    // makes it the old g, and delta changes sign: (f, g) becomes (g, (g - f) / 2).
    const Mask positive = static_cast<Limb>(static_cast<int64_t>(eta) >> 63);
    const Mask odd = maskOf(g & 1);
    g += ((f ^ positive) - positive) & odd;
    q += ((u ^ positive) - positive) & odd;
    r += ((v ^ positive) - positive) & odd;
    const Mask swap = positive & odd;
    f += g & swap;
    u += q & swap;
    v += r & swap;
    // 1 - delta after a swap, else 1 + delta.
    eta = (eta ^ swap) + ~swap;
    g >>= 1;
    u <<= 1;
    v <<= 1;
  }
  return {static_cast<int64_t>(u), static_cast<int64_t>(v), static_cast<int64_t>(q), static_cast<int64_t>(r)};
}

SignedDouble product(int64_t a, int64_t b) {
  return SignedDouble{a} * b;
}

// (f, g) = (u f + v g, q f + r g) / 2^62, which divides exactly.
void moveNumbers(const Transition& t, Digits& f, Digits& g) {
  SignedDouble sumF = (product(t.u, f[0]) + product(t.v, g[0])) >> kBatchSteps;
  SignedDouble sumG = (product(t.q, f[0]) + product(t.r, g[0])) >> kBatchSteps;
  for (size_t i = 1; i < f.size(); ++i) {
    sumF += product(t.u, f[i]) + product(t.v, g[i]);
    sumG += product(t.q, f[i]) + product(t.r, g[i]);
    f[i - 1] = static_cast<int64_t>(sumF) & kDigitMask;
    g[i - 1] = static_cast<int64_t>(sumG) & kDigitMask;
    sumF >>= kBatchSteps;
    sumG >>= kBatchSteps;
  }
  f.back() = static_cast<int64_t>(sumF);
  g.back() = static_cast<int64_t>(sumG);
}

// The same modulo m, adding the multiples of m that make the division exact. Each batch widens the range by
// at most m, so that after all of them |d| and |e| stay below 13 m.
void moveCoefficients(const Transition& t, Digits& d, Digits& e, const Digits& m, Limb mInverse) {
  SignedDouble sumD = product(t.u, d[0]) + product(t.v, e[0]);
  SignedDouble sumE = product(t.q, d[0]) + product(t.r, e[0]);
  const auto multipleD = static_cast<int64_t>((0 - static_cast<Limb>(sumD) * mInverse) & kDigitMask);
  const auto multipleE = static_cast<int64_t>((0 - static_cast<Limb>(sumE) * mInverse) & kDigitMask);
  sumD = (sumD + product(multipleD, m[0])) >> kBatchSteps;
  sumE = (sumE + product(multipleE, m[0])) >> kBatchSteps;
  for (size_t i = 1; i < d.size(); ++i) {
    sumD += product(t.u, d[i]) + product(t.v, e[i]) + product(multipleD, m[i]);
    sumE += product(t.q, d[i]) + product(t.r, e[i]) + product(multipleE, m[i]);
    d[i - 1] = static_cast<int64_t>(sumD) & kDigitMask;
    e[i - 1] = static_cast<int64_t>(sumE) & kDigitMask;
    sumD >>= kBatchSteps;
    sumE >>= kBatchSteps;
  }
  d.back() = static_cast<int64_t>(sumD);
  e.back() = static_cast<int64_t>(sumE);
}

Limbs<5> shiftedLeft(const Limbs<5>& number, unsigned bits) {
  Limbs<5> shifted;
  for (size_t i = 0; i < shifted.size(); ++i)
    shifted[i] = number[i] << bits | (i > 0 && bits > 0 ? number[i - 1] >> (kLimbBits - bits) : 0);
  return shifted;
}

// Subtracts `multiple` where that leaves a number that is not negative.
void subtractIfNotAbove(Limbs<5>& number, const Limbs<5>& multiple) {
  Limbs<5> difference;
  unsigned char borrow = 0;
  for (size_t i = 0; i < number.size(); ++i)
    difference[i] = subtractWithBorrow(number[i], multiple[i], borrow);
  number = select(maskOf(borrow), number, difference);
}

}  // namespace

Limbs<4> invertByDivisionSteps(const Limbs<4>& x, const Limbs<4>& m) {
  Digits f{}, g{}, modulus{}, d{}, e{1};
  repack(m, kLimbBits, modulus, kBatchSteps);
  f = modulus;
  repack(x, kLimbBits, g, kBatchSteps);
  const Limb mInverse = 0 - negatedInverse(m[0]);

  // f = d x and g = e x modulo m, throughout; at the end f is 1 or -1, unless x is zero.
  Limb eta = 0 - Limb{1};
  for (int batch = 0; batch < kBatches; ++batch) {
    const Transition t = divisionSteps(eta, static_cast<Limb>(f[0]), static_cast<Limb>(g[0]));
    moveNumbers(t, f, g);
    moveCoefficients(t, d, e, modulus, mInverse);
  }

  // ±d + 16 m, carried into digits that are all positive, then brought below m.
  const int64_t negative = f.back() >> 63;
  SignedDouble carry = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    carry += ((d[i] ^ negative) - negative) + (SignedDouble{modulus[i]} << 4);
    d[i] = static_cast<int64_t>(carry) & kDigitMask;
    carry >>= kBatchSteps;
  }
  d.back() += static_cast<int64_t>(carry) << kBatchSteps;

  Limbs<5> digits, result;
  for (size_t i = 0; i < d.size(); ++i) digits[i] = static_cast<Limb>(d[i]);
  repack(digits, kBatchSteps, result, kLimbBits);
  const Limbs<5> wideM{m[0], m[1], m[2], m[3], 0};
  for (unsigned shift = 5; shift-- > 0;) subtractIfNotAbove(result, shiftedLeft(wideM, shift));
  secureWipe(digits.data(), sizeof digits);
  secureWipe(d.data(), sizeof d);
  secureWipe(e.data(), sizeof e);
  return {result[0], result[1], result[2], result[3]};
}

}  // namespace quorvan::limbs
