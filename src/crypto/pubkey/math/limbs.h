#pragma once

// Fixed-width numbers for the curves. Nothing here branches on a value or uses one as an index.

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#define QUORVAN_UNROLLED _Pragma("GCC unroll 20")

namespace quorvan::limbs {

using Limb = uint64_t;
__extension__ using DoubleLimb = unsigned __int128;

// A number of N limbs, the least significant first.
template <size_t N>
using Limbs = std::array<Limb, N>;

// All ones or all zeros.
using Mask = uint64_t;

inline constexpr unsigned kLimbBits = 64;

constexpr Limb lowHalf(DoubleLimb value) {
  return static_cast<Limb>(value);
}

constexpr Limb highHalf(DoubleLimb value) {
  return static_cast<Limb>(value >> kLimbBits);
}

// The mask for a bit that is 0 or 1, hidden from the optimiser so that it cannot become a branch.
inline Mask maskOf(Limb bit) {
  Mask mask = 0 - bit;
  asm("" : "+r"(mask));
  return mask;
}

inline Mask isZero(Limb value) {
  return maskOf((~value & (value - 1)) >> (kLimbBits - 1));
}

inline Mask isEqual(Limb a, Limb b) {
  return isZero(a ^ b);
}

// For values below 2^63.
inline Mask isLess(Limb a, Limb b) {
  return maskOf((a - b) >> (kLimbBits - 1));
}

inline Limb select(Mask mask, Limb ifSet, Limb ifClear) {
  return ifClear ^ (mask & (ifSet ^ ifClear));
}

inline Limb addWithCarry(Limb a, Limb b, unsigned char& carry) {
  unsigned long long sum;
  carry = _addcarry_u64(carry, a, b, &sum);
  return sum;
}

inline Limb subtractWithBorrow(Limb a, Limb b, unsigned char& borrow) {
  unsigned long long difference;
  borrow = _subborrow_u64(borrow, a, b, &difference);
  return difference;
}

// The three-limb sum of one column of a long multiplication.
class Column {
public:
  void addProduct(Limb a, Limb b) {
    const DoubleLimb product = DoubleLimb{a} * b;
    asm("addq %3, %0; adcq %4, %1; adcq $0, %2"
        : "+&r"(m_low), "+&r"(m_middle), "+r"(m_high)
        : "r"(lowHalf(product)), "r"(highHalf(product))
        : "cc");
  }

  Limb low() const { return m_low; }

  // Gives the finished limb and keeps the rest as the carry into the next column.
  Limb shiftOut() {
    const Limb finished = m_low;
    m_low = m_middle;
    m_middle = m_high;
    m_high = 0;
    return finished;
  }

private:
  Limb m_low = 0;
  Limb m_middle = 0;
  Limb m_high = 0;
};

// -1/odd mod 2^64, the factor of Montgomery's reduction. Each of Newton's steps doubles the correct bits.
constexpr Limb negatedInverse(Limb odd) {
  Limb inverse = odd;
  for (unsigned correctBits = 3; correctBits < kLimbBits; correctBits *= 2) inverse *= 2 - odd * inverse;
  return 0 - inverse;
}

template <size_t N>
Mask isZero(const Limbs<N>& value) {
  Limb any = 0;
  QUORVAN_UNROLLED
  for (size_t i = 0; i < N; ++i) any |= value[i];
  return isZero(any);
}

template <size_t N>
Limbs<N> select(Mask mask, const Limbs<N>& ifSet, const Limbs<N>& ifClear) {
  Limbs<N> chosen;
  QUORVAN_UNROLLED
  for (size_t i = 0; i < N; ++i) chosen[i] = select(mask, ifSet[i], ifClear[i]);
  return chosen;
}

// One step of reading a whole table to fetch one entry: ORs the entry in where the mask is set.
template <size_t N>
void mergeIf(Mask mask, Limbs<N>& into, const Limbs<N>& entry) {
  QUORVAN_UNROLLED
  for (size_t i = 0; i < N; ++i) into[i] |= mask & entry[i];
}

// Up to 63 bits from a public position; bits beyond the number are zero.
template <class Number>
Limb bitsAt(const Number& value, size_t position, unsigned count) {
  const size_t index = position / kLimbBits;
  const Limb low = index < value.size() ? value[index] : 0;
  const Limb high = index + 1 < value.size() ? value[index + 1] : 0;
  return lowHalf((DoubleLimb{high} << kLimbBits | low) >> (position % kLimbBits)) & ((Limb{1} << count) - 1);
}

// A scalar is read as digits from -16 to 16 (Booth's recoding), which halves the tables of points.
struct SignedDigit {
  static constexpr unsigned kBits = 5;
  static constexpr size_t kMaxMagnitude = size_t{1} << (kBits - 1);

  static constexpr size_t countFor(size_t scalarBits) { return scalarBits / kBits + 1; }

  template <size_t N>
  SignedDigit(const Limbs<N>& scalar, size_t index) {
    const Limb window =
        index == 0 ? bitsAt(scalar, 0, kBits) << 1 : bitsAt(scalar, index * kBits - 1, kBits + 1);
    const Limb rounded = (window + 1) >> 1;
    isNegative = maskOf(window >> kBits);
    magnitude = select(isNegative, 2 * kMaxMagnitude - rounded, rounded);
  }

  Limb magnitude;
  Mask isNegative;
};

}  // namespace quorvan::limbs
