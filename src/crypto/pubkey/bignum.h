#pragma once

#include <tommath.h>

#include <compare>
#include <optional>
#include <string>

#include "core/data_buffer.h"

namespace quorvan {

// A whole number of any size, as a value over LibTomMath, which wipes what it frees. The time that an
// operation takes depends on the numbers: secret exponents go through MontgomeryModulus. Division by zero
// throws.
class QuorvanBignum {
public:
  QuorvanBignum() : QuorvanBignum{0} {}
  QuorvanBignum(uint64_t value);
  QuorvanBignum(const QuorvanBignum& other);
  QuorvanBignum(QuorvanBignum&& other) noexcept : QuorvanBignum{} { mp_exch(&m_value, &other.m_value); }
  ~QuorvanBignum();

  QuorvanBignum& operator=(QuorvanBignum other) {
    mp_exch(&m_value, &other.m_value);
    return *this;
  }

  // Unsigned and big-endian; no bytes are zero.
  static QuorvanBignum fromBytes(ByteView bytes);
  static std::optional<QuorvanBignum> fromHex(std::string_view digits);
  static QuorvanBignum powerOfTwo(size_t exponent);

  // Unsigned and big-endian, padded with zeros to `minSize`. Without padding, zero has no bytes.
  DataBuffer toBytes(size_t minSize = 0) const;

  // With a zero byte in front of a set top bit: the body of an SSH mpint and, but for zero, of a DER INTEGER.
  DataBuffer toSignedBytes() const;

  // Upper-case digits in a radix from 2 to 64.
  std::string toRadix(int radix) const;

  // Digits of `digitBits` bits each, the least significant first. Bits that find no room are dropped.
  static QuorvanBignum fromDigits(std::span<const uint64_t> digits, unsigned digitBits);
  void toDigits(std::span<uint64_t> digits, unsigned digitBits) const;

  size_t bitLength() const;
  size_t byteLength() const { return (bitLength() + 7) / 8; }
  size_t trailingZeroBits() const;
  bool bit(size_t position) const;
  bool isZero() const { return m_value.used == 0; }
  bool isOdd() const { return bit(0); }

  // 0 < this < limit.
  bool isPositiveBelow(const QuorvanBignum& limit) const { return *this > 0 && *this < limit; }

  std::strong_ordering operator<=>(const QuorvanBignum& other) const;
  bool operator==(const QuorvanBignum& other) const { return std::is_eq(*this <=> other); }

  QuorvanBignum operator+(const QuorvanBignum& other) const { return apply(mp_add, other); }
  QuorvanBignum operator-(const QuorvanBignum& other) const { return apply(mp_sub, other); }
  QuorvanBignum operator*(const QuorvanBignum& other) const { return apply(mp_mul, other); }
  QuorvanBignum operator/(const QuorvanBignum& divisor) const;
  QuorvanBignum operator>>(size_t bits) const;

  // From 0 to modulus - 1, also for a negative number.
  QuorvanBignum operator%(const QuorvanBignum& modulus) const { return apply(mp_mod, modulus); }
  uint32_t remainder(uint32_t divisor) const;

  QuorvanBignum gcd(const QuorvanBignum& other) const { return apply(mp_gcd, other); }
  QuorvanBignum lcm(const QuorvanBignum& other) const { return apply(mp_lcm, other); }
  std::optional<QuorvanBignum> inverseModulo(const QuorvanBignum& modulus) const;
  std::optional<QuorvanBignum> squareRootModulo(const QuorvanBignum& prime) const;

private:
  using Operation = mp_err (*)(const mp_int*, const mp_int*, mp_int*);

  QuorvanBignum apply(Operation operation, const QuorvanBignum& other) const;
  std::optional<QuorvanBignum> tryApply(Operation operation, const QuorvanBignum& other) const;

  template <class Digits>
  static QuorvanBignum pack(const Digits& digits, unsigned digitBits);
  std::span<const mp_digit> ownDigits() const { return {m_value.dp, static_cast<size_t>(m_value.used)}; }

  mp_int m_value;
};

}  // namespace quorvan
