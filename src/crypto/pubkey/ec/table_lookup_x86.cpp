/*
 * Each group of four limbs is gathered by masking that slice of every entry and OR-ing the
 * results, so the addresses read don't depend on `wanted`.
 */
#include "crypto/pubkey/ec/table_lookup_x86.h"

namespace quorvan::limbs {

[[gnu::target("avx2")]] void lookUpEntryAvx2(Limb* out, const Limb* table, size_t count, size_t width,
                                             Limb wanted) {
  constexpr size_t kLanes = 4;
  for (size_t i = 0; i < width; i += kLanes) {
    __m256i found = _mm256_setzero_si256();
    for (size_t entry = 0; entry < count; ++entry) {
      // With `wanted` 3 only entry 2 gets a mask of ones; 0 matches none.
      const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(isEqual(entry + 1, wanted)));
      const auto* piece = reinterpret_cast<const __m256i*>(table + entry * width + i);
      found = _mm256_or_si256(found, _mm256_and_si256(_mm256_loadu_si256(piece), mask));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), found);
  }
}

}  // namespace quorvan::limbs
