/*
 * Wraps a LibTomMath integer so that failures surface as exceptions or empty optionals. Bytes, hex
 * text and digit arrays all enter through `pack`, which regroups them into the library's digits
 * with `limbs::repack`; `toBytes` and `toDigits` run the same regrouping the other way. Binary
 * operations go through `apply`, or through `tryApply` where having no answer is a normal outcome.
 * The queries read the digits directly and rely on the top digit not being zero. `toBytes`,
 * `toDigits`, `bitLength` and `bit` look at the magnitude and ignore the sign.
 */
#include "crypto/pubkey/bignum.h"

#include <algorithm>
#include <stdexcept>

#include "core/ascii.h"
#include "crypto/pubkey/math/repack.h"

namespace quorvan {
namespace {

// LibTomMath counts bits in an int.
constexpr size_t kMaxBits = size_t{1} << 30;

void check(mp_err result) {
  if (result == MP_MEM) throw std::bad_alloc{};
  if (result != MP_OKAY) throw std::domain_error{mp_error_to_string(result)};
}

}  // namespace

QuorvanBignum::QuorvanBignum(uint64_t value) {
  check(mp_init_u64(&m_value, value));
}

QuorvanBignum::QuorvanBignum(const QuorvanBignum& other) {
  check(mp_init_copy(&m_value, &other.m_value));
}

QuorvanBignum::~QuorvanBignum() {
  mp_clear(&m_value);
}

// LibTomMath's own conversions shift the whole number once for every byte.
template <class Digits>
QuorvanBignum QuorvanBignum::pack(const Digits& digits, unsigned digitBits) {
  const size_t bits = digits.size() * digitBits;
  // The limit also keeps the digit count within the int that LibTomMath takes. Rounding up gives
  // 256 bits five digits of 60 bits.
  if (bits > kMaxBits) throw std::length_error{"The number is too large."};
  const size_t count = (bits + MP_DIGIT_BIT - 1) / MP_DIGIT_BIT;

  QuorvanBignum number;
  check(mp_grow(&number.m_value, static_cast<int>(count)));
  limbs::repack(digits, digitBits, std::span{number.m_value.dp, count}, MP_DIGIT_BIT);
  // `used` must be set before the clamp, which walks down from it past zero digits. Without the
  // clamp, leading zero bytes would make `isZero` and `bitLength` wrong.
  number.m_value.used = static_cast<int>(count);
  mp_clamp(&number.m_value);
  return number;
}

QuorvanBignum QuorvanBignum::fromBytes(ByteView bytes) {
  return pack(limbs::Reversed<ByteView>{bytes}, 8);
}

QuorvanBignum QuorvanBignum::fromDigits(std::span<const uint64_t> digits, unsigned digitBits) {
  return pack(digits, digitBits);
}

std::optional<QuorvanBignum> QuorvanBignum::fromHex(std::string_view digits) {
  if (digits.empty()) return std::nullopt;

  // One nibble to a byte lets an odd number of digits through: "abc" is read from the back as 12 +
  // 11 * 16 + 10 * 256 = 2748.
  DataBuffer nibbles = DataBuffer::secure();
  for (const char digit : digits) {
    const int value = hexDigitValue(digit);
    if (value < 0) return std::nullopt;
    nibbles.appendChar(value);
  }
  return pack(limbs::Reversed<ByteView>{nibbles}, 4);
}

QuorvanBignum QuorvanBignum::powerOfTwo(size_t exponent) {
  QuorvanBignum power;
  check(mp_2expt(&power.m_value, static_cast<int>(exponent)));
  return power;
}

DataBuffer QuorvanBignum::toBytes(size_t minSize) const {
  DataBuffer bytes = DataBuffer::secure();
  // `minSize` is a lower bound and cuts nothing off: 300 with a minimum of 1 still takes two
  // bytes.
  const MutableBytes space = bytes.extend(std::max(minSize, byteLength()));
  limbs::repack(ownDigits(), MP_DIGIT_BIT, limbs::Reversed<MutableBytes>{space}, 8);
  return bytes;
}

DataBuffer QuorvanBignum::toSignedBytes() const {
  // 127 has 7 bits and gets 7 / 8 + 1 = 1 byte; 128 has 8 and gets 2, the first of them zero.
  return toBytes(isZero() ? 0 : bitLength() / 8 + 1);
}

void QuorvanBignum::toDigits(std::span<uint64_t> digits, unsigned digitBits) const {
  limbs::repack(ownDigits(), MP_DIGIT_BIT, digits, digitBits);
}

std::string QuorvanBignum::toRadix(int radix) const {
  constexpr size_t kSignZeroAndTerminator = 3;
  // Sized for radix 2, which needs a character for each bit; larger radices leave a tail that is
  // cut at the terminator.
  std::string text(bitLength() + kSignZeroAndTerminator, '\0');
  check(mp_to_radix(&m_value, text.data(), text.size(), nullptr, radix));
  text.resize(text.find('\0'));
  return text;
}

size_t QuorvanBignum::bitLength() const {
  const auto digits = ownDigits();
  return digits.empty() ? 0 : (digits.size() - 1) * MP_DIGIT_BIT + std::bit_width(digits.back());
}

size_t QuorvanBignum::trailingZeroBits() const {
  // Zero gives 0 here, just as an odd number does.
  return mp_cnt_lsb(&m_value);
}

bool QuorvanBignum::bit(size_t position) const {
  const size_t index = position / MP_DIGIT_BIT;
  return index < ownDigits().size() && (ownDigits()[index] >> (position % MP_DIGIT_BIT) & 1) != 0;
}

std::strong_ordering QuorvanBignum::operator<=>(const QuorvanBignum& other) const {
  return static_cast<int>(mp_cmp(&m_value, &other.m_value)) <=> 0;
}

QuorvanBignum QuorvanBignum::operator/(const QuorvanBignum& divisor) const {
  QuorvanBignum quotient;
  // The quotient is cut towards zero while `operator%` is never negative for a positive modulus,
  // so the two do not pair up below zero: -7 / 2 is -3, but -7 % 2 is 1.
  check(mp_div(&m_value, &divisor.m_value, &quotient.m_value, nullptr));
  return quotient;
}

QuorvanBignum QuorvanBignum::operator>>(size_t bits) const {
  QuorvanBignum shifted;
  check(mp_div_2d(&m_value, static_cast<int>(bits), &shifted.m_value, nullptr));
  return shifted;
}

uint32_t QuorvanBignum::remainder(uint32_t divisor) const {
  mp_digit rest = 0;
  check(mp_mod_d(&m_value, divisor, &rest));
  return static_cast<uint32_t>(rest);
}

std::optional<QuorvanBignum> QuorvanBignum::inverseModulo(const QuorvanBignum& modulus) const {
  return tryApply(mp_invmod, modulus);
}

std::optional<QuorvanBignum> QuorvanBignum::squareRootModulo(const QuorvanBignum& prime) const {
  return tryApply(mp_sqrtmod_prime, prime);
}

QuorvanBignum QuorvanBignum::apply(Operation operation, const QuorvanBignum& other) const {
  QuorvanBignum result;
  check(operation(&m_value, &other.m_value, &result.m_value));
  return result;
}

std::optional<QuorvanBignum> QuorvanBignum::tryApply(Operation operation, const QuorvanBignum& other) const {
  QuorvanBignum result;
  const mp_err outcome = operation(&m_value, &other.m_value, &result.m_value);
  // MP_VAL means that no answer exists, as for the inverse of 2 modulo 4; other errors still
  // throw.
  if (outcome == MP_VAL) return std::nullopt;
  check(outcome);
  return result;
}

}  // namespace quorvan
