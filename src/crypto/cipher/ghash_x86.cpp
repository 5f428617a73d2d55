/*
 * Multiplies and absorbs blocks for Ghash with carry-less multiplication instructions. Up to
 * powerCount blocks are each multiplied by their own power of the key, the unreduced products are
 * added, and a single reduction ends the group. absorbGhashX86() gives whole groups to
 * absorbGroups() when wide vectors are available, and does the rest itself with the same powers.
 * Callers must first check that the CPU has PCLMULQDQ.
 */
#include <algorithm>

#include "crypto/cipher/ghash.h"
#include "crypto/x86_vectors.h"
#include "platform/cpu_features.h"

namespace quorvan {
namespace {

using namespace x86;

constexpr size_t powerCount = Ghash::powerCount;

// A sum of unreduced products, in three overlapping parts.
struct Products {
  // Their weights are 1, x^64 and x^128.
  __m128i low{}, middle{}, high{};
};

[[gnu::target("pclmul")]] inline void addProduct(Products& sum, __m128i a, __m128i b) {
  sum.low ^= _mm_clmulepi64_si128(a, b, 0x00);
  sum.middle ^= _mm_clmulepi64_si128(a, b, 0x01) ^ _mm_clmulepi64_si128(a, b, 0x10);
  sum.high ^= _mm_clmulepi64_si128(a, b, 0x11);
}

[[gnu::target("pclmul")]] inline __m128i shiftDown(__m128i value) {
  // The terms x^63, x^62 and x^57, as the low 64 bits.
  const __m128i polynomial = _mm_set_epi32(0, 0, static_cast<int>(0xc2000000), 0);
  // Swapping the halves moves the high one down by 64 bits and also adds the low one at x^64; the
  // product supplies the remaining terms.
  return _mm_shuffle_epi32(value, _MM_SHUFFLE(1, 0, 3, 2)) ^ _mm_clmulepi64_si128(value, polynomial, 0x00);
}

[[gnu::target("pclmul")]] inline __m128i reduce(const Products& sum) {
  return sum.high ^ shiftDown(sum.middle ^ shiftDown(sum.low));
}

[[gnu::target("avx2")]] inline __m128i addHalves(__m256i value) {
  return _mm256_castsi256_si128(value) ^ _mm256_extracti128_si256(value, 1);
}

// Whole groups, two blocks in each register. The pair that needs the sum so far comes last.
[[gnu::target("avx2,pclmul,vpclmulqdq")]] __m128i absorbGroups(__m128i sum, const Ghash::Element* powers,
                                                               const uint8_t* blocks, size_t groups) {
  const __m256i reversal = _mm256_broadcastsi128_si256(byteReversal());
  for (; groups > 0; --groups, blocks += 16 * powerCount) {
    __m256i low{}, middle{}, high{};
#pragma GCC unroll 8
    // Block i meets powers[i], which is the key to the power 16 - i, so the first block gets the
    // highest power. Only the step for i = 0 depends on the previous group, and the other products
    // need not wait for its reduction.
    for (int i = powerCount - 2; i >= 0; i -= 2) {
      __m256i pair = _mm256_shuffle_epi8(load256(blocks + 16 * i), reversal);
      // The sum belongs to the first block of the group; the zero extension leaves the second one
      // unchanged.
      if (i == 0) pair ^= _mm256_zextsi128_si256(sum);

      const __m256i factors = load256(powers + i);
      low ^= _mm256_clmulepi64_epi128(pair, factors, 0x00);
      middle ^= _mm256_clmulepi64_epi128(pair, factors, 0x01) ^ _mm256_clmulepi64_epi128(pair, factors, 0x10);
      high ^= _mm256_clmulepi64_epi128(pair, factors, 0x11);
    }
    sum = reduce({addHalves(low), addHalves(middle), addHalves(high)});
  }
  return sum;
}

}  // namespace

[[gnu::target("pclmul")]] Ghash::Element multiplyGhashX86(Ghash::Element a, Ghash::Element b) {
  Products product;
  addProduct(product, load128(&a), load128(&b));
  store128(&a, reduce(product));
  return a;
}

[[gnu::target("pclmul,ssse3")]] void absorbGhashX86(Ghash::Element& sum, const Ghash::Element* powers,
                                                    const uint8_t* blocks, size_t count) {
  __m128i value = load128(&sum);
  if (count >= powerCount && platform::cpuFeatures().vaes) {
    value = absorbGroups(value, powers, blocks, count / powerCount);
    blocks += 16 * (count - count % powerCount);
    count %= powerCount;
  }

  while (count > 0) {
    const size_t n = std::min(count, powerCount);
    // A shorter group uses the end of the table: 5 blocks start at powers + 11 and meet the key's
    // 5th power down to the key itself.
    const Ghash::Element* factors = powers + powerCount - n;
    Products products;
    for (size_t i = 1; i < n; ++i)
      addProduct(products, reverseBytes(load128(blocks + 16 * i)), load128(factors + i));
    // The sum so far goes in with the first block, and so gets the highest power of this group.
    addProduct(products, reverseBytes(load128(blocks)) ^ value, load128(factors));

    value = reduce(products);
    blocks += 16 * n;
    count -= n;
  }
  store128(&sum, value);
}

}  // namespace quorvan
