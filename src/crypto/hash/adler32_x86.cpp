// A stride adds its bytes to the first sum; to the second it adds 32 times the first sum so far, and its
// bytes weighted 32 down to 1.
#include "crypto/hash/checksums_x86.h"
#include "crypto/x86_vectors.h"

namespace quorvan {

[[gnu::target("avx2")]] void sumAdlerX86(uint32_t& a, uint32_t& b, const uint8_t* data, size_t strides) {
  using Sums = uint32_t __attribute__((vector_size(32)));
  const __m256i weights = _mm256_set_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                          20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32);
  Sums first{a};
  Sums firstSoFar{};
  Sums weighted{b};

  for (; strides > 0; --strides, data += adlerStride) {
    const __m256i bytes = x86::load256(data);
    firstSoFar += first;
    first += Sums(_mm256_sad_epu8(bytes, _mm256_setzero_si256()));
    weighted += Sums(_mm256_madd_epi16(_mm256_maddubs_epi16(bytes, weights), _mm256_set1_epi16(1)));
  }

  a = 0;
  b = 0;
  for (int lane = 0; lane < 8; ++lane) {
    a += first[lane];
    b += weighted[lane] + static_cast<uint32_t>(adlerStride) * firstSoFar[lane];
  }
}

}  // namespace quorvan
