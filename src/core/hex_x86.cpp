#include "core/hex_x86.h"

#include <immintrin.h>

namespace quorvan::hex_x86 {
namespace {

[[gnu::target("avx2")]] __m256i load256(const void* from) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(from));
}

[[gnu::target("avx2")]] void store256(void* to, __m256i value) {
  _mm256_storeu_si256(static_cast<__m256i*>(to), value);
}

// Whether each byte, less `first`, is below `count`.
[[gnu::target("avx2")]] __m256i isWithin(__m256i bytes, char first, char count) {
  const __m256i offset = _mm256_sub_epi8(bytes, _mm256_set1_epi8(first));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(offset, _mm256_set1_epi8(static_cast<char>(count - 1))), offset);
}

// The value of each digit, 0 for any other character, and which were digits.
[[gnu::target("avx2")]] __m256i valuesOf(__m256i digits, __m256i& wereDigits) {
  const __m256i isNumber = isWithin(digits, '0', 10);
  const __m256i folded = _mm256_or_si256(digits, _mm256_set1_epi8('a' - 'A'));
  const __m256i isLetter = isWithin(folded, 'a', 6);
  wereDigits = _mm256_and_si256(wereDigits, _mm256_or_si256(isNumber, isLetter));

  const __m256i number = _mm256_and_si256(isNumber, _mm256_sub_epi8(digits, _mm256_set1_epi8('0')));
  const __m256i letter = _mm256_and_si256(isLetter, _mm256_sub_epi8(folded, _mm256_set1_epi8('a' - 10)));
  return _mm256_or_si256(number, letter);
}

// Each pair of values in a byte, high digit first, as sixteen-bit numbers.
[[gnu::target("avx2")]] __m256i joinPairs(__m256i values) {
  return _mm256_maddubs_epi16(values, _mm256_set1_epi16(1 << 8 | 1 << 4));
}

}  // namespace

// The digits are found in a register, not looked up in memory, so no byte picks a cache line.
[[gnu::target("avx2")]] size_t encodeBlocks(ByteView bytes, char firstLetter, char* to) {
  alignas(16) char digitOf[16];
  for (int value = 0; value < 16; ++value)
    digitOf[value] = static_cast<char>(value < 10 ? '0' + value : firstLetter + value - 10);
  const __m256i digits =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(digitOf)));
  const __m256i lowHalf = _mm256_set1_epi8(0x0F);

  const size_t blocks = bytes.size() / kBlockBytes;
  for (size_t block = 0; block < blocks; ++block) {
    const __m256i from = load256(&bytes[block * kBlockBytes]);
    const __m256i high = _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(from, 4), lowHalf));
    const __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(from, lowHalf));

    // Interleaving works within each half of the register.
    const __m256i first = _mm256_unpacklo_epi8(high, low);
    const __m256i second = _mm256_unpackhi_epi8(high, low);
    char* const digitsTo = to + block * kBlockDigits;
    store256(digitsTo, _mm256_permute2x128_si256(first, second, 0x20));
    store256(digitsTo + kBlockDigits / 2, _mm256_permute2x128_si256(first, second, 0x31));
  }
  return blocks;
}

[[gnu::target("avx2")]] size_t decodeBlocks(std::string_view digits, uint8_t* to, bool& allDigits) {
  __m256i wereDigits = _mm256_set1_epi8(-1);
  const size_t blocks = digits.size() / kBlockDigits;
  for (size_t block = 0; block < blocks; ++block) {
    const char* const from = &digits[block * kBlockDigits];
    const __m256i first = joinPairs(valuesOf(load256(from), wereDigits));
    const __m256i second = joinPairs(valuesOf(load256(from + kBlockDigits / 2), wereDigits));

    // Packing works within each half of the register: the quarters come out as 0, 2, 1, 3.
    store256(to + block * kBlockBytes, _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8));
  }
  allDigits = allDigits && _mm256_movemask_epi8(wereDigits) == -1;
  return blocks;
}

}  // namespace quorvan::hex_x86
