#include "core/ascii_x86.h"

#include <immintrin.h>

namespace quorvan::ascii_x86 {
namespace {

// A byte that is less than 1 as a signed number is a NUL or above 0x7F.
[[gnu::target("avx2")]] __m256i notPlain(const char* at) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  return _mm256_cmpgt_epi8(_mm256_set1_epi8(1), bytes);
}

}  // namespace

[[gnu::target("avx2")]] size_t plainBlocks(std::string_view text) {
  size_t done = 0;
  for (; text.size() - done >= kBlockSize; done += kBlockSize) {
    const __m256i found = _mm256_or_si256(notPlain(text.data() + done), notPlain(text.data() + done + 32));
    if (!_mm256_testz_si256(found, found)) break;
  }
  return done / kBlockSize;
}

}  // namespace quorvan::ascii_x86
