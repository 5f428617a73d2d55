// CRC-32 by carry-less multiplication: 16 bytes times x^n are congruent to a value that lines up with the
// data n bits further on, so the message folds up into its last block.
#include "crypto/hash/checksums_x86.h"
#include "crypto/hash/crc32.h"
#include "crypto/x86_vectors.h"

namespace quorvan {
namespace {

using namespace x86;

// x^exponent modulo the polynomial, bit-reflected and placed for a reflected product.
constexpr long long powerOfX(int exponent) {
  uint32_t power = 0x80000000;
  for (int i = 0; i < exponent; ++i) power = ZipCRC::timesX(power);
  return static_cast<long long>(power) << 1;
}

template <int bits>
[[gnu::target("pclmul")]] inline __m128i foldOnto(__m128i value, __m128i later) {
  constexpr long long forLowHalf = powerOfX(bits + 32);
  constexpr long long forHighHalf = powerOfX(bits - 32);
  const __m128i factors = _mm_set_epi64x(forHighHalf, forLowHalf);
  return _mm_clmulepi64_si128(value, factors, 0x00) ^ _mm_clmulepi64_si128(value, factors, 0x11) ^ later;
}

}  // namespace

[[gnu::target("pclmul")]] void foldCrcX86(uint32_t value, const uint8_t* data, size_t strides,
                                          uint8_t* folded) {
  constexpr int laneCount = crcFoldStride / 16;
  __m128i lanes[laneCount];
  for (int i = 0; i < laneCount; ++i) lanes[i] = load128(data + 16 * i);
  lanes[0] ^= _mm_cvtsi32_si128(static_cast<int>(value));

  while (--strides > 0) {
    data += crcFoldStride;
#pragma GCC unroll 8
    for (int i = 0; i < laneCount; ++i)
      lanes[i] = foldOnto<8 * crcFoldStride>(lanes[i], load128(data + 16 * i));
  }

  for (int i = 1; i < laneCount; ++i) lanes[0] = foldOnto<128>(lanes[0], lanes[i]);
  store128(folded, lanes[0]);
}

}  // namespace quorvan
