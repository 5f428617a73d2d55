#include "text/codecs/base64_x86.h"

#include <immintrin.h>

namespace quorvan::base64_x86 {
namespace {

// Comparisons on these give -1 where they hold and 0 elsewhere.
using Bytes = uint8_t __attribute__((vector_size(32)));
using Words = uint32_t __attribute__((vector_size(32)));

// Each half of a register works on twelve bytes, but is loaded and stored as sixteen.
constexpr size_t kHalfBytes = kBlockBytes / 2;

// Gives each group of three bytes a word, and each of its four values a byte of that word.
[[gnu::target("avx2")]] Bytes splitIntoValues(const uint8_t* from) {
  const __m256i halves = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(from + kHalfBytes),
                                             reinterpret_cast<const __m128i*>(from));
  const __m128i bigEndian = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const auto group = Words(_mm256_shuffle_epi8(halves, _mm256_broadcastsi128_si256(bigEndian)));
  return Bytes(group >> 18 | (group >> 4 & 0x3F00) | (group << 10 & 0x3F0000) | (group << 24 & 0x3F000000));
}

[[gnu::target("avx2")]] void storeJoinedValues(Bytes values, uint8_t* to) {
  const __m256i pairs = _mm256_maddubs_epi16(__m256i(values), _mm256_set1_epi16(1 << 8 | 1 << 6));
  const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(1 << 16 | 1 << 12));
  const __m128i bigEndian = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i halves = _mm256_shuffle_epi8(groups, _mm256_broadcastsi128_si256(bigEndian));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(halves));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to + kHalfBytes), _mm256_extracti128_si256(halves, 1));
}

}  // namespace

[[gnu::target("avx2")]] size_t encodeBlocks(ByteView bytes, const Base64Alphabet& alphabet, char* to) {
  const uint8_t symbol62 = alphabet.symbolOf(62);
  const uint8_t symbol63 = alphabet.symbolOf(63);

  const size_t blocks = bytes.size() < kOverrun ? 0 : (bytes.size() - kOverrun) / kBlockBytes;
  for (size_t block = 0; block < blocks; ++block) {
    const Bytes values = splitIntoValues(&bytes[block * kBlockBytes]);
    const auto isUpper = Bytes(values < 26);
    const auto isLower = Bytes(values - 26 < 26);
    const auto isDigit = Bytes(values - 52 < 10);
    const Bytes symbols = (isUpper & (values + 'A')) | (isLower & (values - 26 + 'a')) |
                          (isDigit & (values - 52 + '0')) | (Bytes(values == 62) & symbol62) |
                          (Bytes(values == 63) & symbol63);
    std::memcpy(to + block * kBlockSymbols, &symbols, kBlockSymbols);
  }
  return blocks;
}

[[gnu::target("avx2")]] size_t decodeBlocks(std::string_view text, const Base64Alphabet& alphabet,
                                            uint8_t* to) {
  const uint8_t symbol62 = alphabet.symbolOf(62);
  const uint8_t symbol63 = alphabet.symbolOf(63);

  size_t block = 0;
  for (; block < text.size() / kBlockSymbols; ++block) {
    Bytes symbols;
    std::memcpy(&symbols, &text[block * kBlockSymbols], kBlockSymbols);
    const auto isUpper = Bytes(symbols - 'A' < 26);
    const auto isLower = Bytes(symbols - 'a' < 26);
    const auto isDigit = Bytes(symbols - '0' < 10);
    const auto is62 = Bytes(symbols == symbol62);
    const auto is63 = Bytes(symbols == symbol63);
    if (_mm256_movemask_epi8(__m256i(isUpper | isLower | isDigit | is62 | is63)) != -1) break;

    const Bytes values = (isUpper & (symbols - 'A')) | (isLower & (symbols - 'a' + 26)) |
                         (isDigit & (symbols - '0' + 52)) | (is62 & 62) | (is63 & 63);
    storeJoinedValues(values, to + block * kBlockBytes);
  }
  return block;
}

}  // namespace quorvan::base64_x86
