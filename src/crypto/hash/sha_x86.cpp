// SHA-1 and SHA-256 on the SHA extensions. Both keep the last sixteen schedule words in four vectors.
#include "crypto/hash/algorithms.h"
#include "crypto/x86_vectors.h"

namespace quorvan {
namespace {

using namespace x86;

// The instruction takes its round function and constant as an immediate, so each value needs a
// call of its own.
[[gnu::target("sha")]] inline __m128i fourSha1Steps(int round, __m128i abcd, __m128i input) {
  switch (round) {
    case 0: return _mm_sha1rnds4_epu32(abcd, input, 0);
    case 1: return _mm_sha1rnds4_epu32(abcd, input, 1);
    case 2: return _mm_sha1rnds4_epu32(abcd, input, 2);
    default: return _mm_sha1rnds4_epu32(abcd, input, 3);
  }
}

// The SHA instructions want the first state word in the highest lane, while memory order puts it
// in the lowest. The swap is its own inverse, so it serves for loading and storing.
inline __m128i reverseWords(__m128i value) {
  return _mm_shuffle_epi32(value, _MM_SHUFFLE(0, 1, 2, 3));
}

}  // namespace

[[gnu::target("sha,sse4.1")]] void transformSha1X86(ChainingState& state, const uint8_t* blocks,
                                                    size_t count) {
  __m128i abcd = reverseWords(load128(state.words));
  __m128i e = _mm_set_epi32(static_cast<int>(state.words[4]), 0, 0, 0);

  for (; count > 0; --count, blocks += 64) {
    const __m128i abcdAtStart = abcd;
    __m128i previous = abcd;
    __m128i w[4];

#pragma GCC unroll 20
    for (int i = 0; i < 20; ++i) {
      __m128i& words = w[i % 4];
      if (i < 4) {
        words = reverseBytes(load128(blocks + 16 * i));
      } else {
        // `words` still holds the vector from sixteen words back, and the next three slots those
        // from twelve, eight and four back. At i = 4, words 0 to 3 give way to 16 to 19.
        words = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(words, w[(i + 1) % 4]), w[(i + 2) % 4]),
                                   w[(i + 3) % 4]);
      }

      // E is the A of four steps earlier, rotated by 30, which sha1nexte derives from `previous`.
      // The first group has no such A and adds the stored E as it is.
      const __m128i input = i == 0 ? _mm_add_epi32(e, words) : _mm_sha1nexte_epu32(previous, words);
      previous = abcd;
      // Twenty groups of four steps make 80, and the function changes every five groups.
      abcd = fourSha1Steps(i / 5, abcd, input);
    }

    // This yields the final E and adds the block's starting E in one go, so it must come before
    // `e` is used again.
    e = _mm_sha1nexte_epu32(previous, e);
    abcd = _mm_add_epi32(abcd, abcdAtStart);
  }

  store128(state.words, reverseWords(abcd));
  state.words[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

[[gnu::target("sha,sse4.1")]] void transformSha256X86(ChainingState& state, const uint8_t* blocks,
                                                      size_t count) {
  const __m128i bigEndianWords = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  const __m128i abcd = reverseWords(load128(state.words));
  const __m128i efgh = reverseWords(load128(state.words + 4));
  // The round instruction wants A, B, E, F in one vector and C, D, G, H in the other, highest lane
  // first.
  __m128i abef = _mm_unpackhi_epi64(efgh, abcd);
  __m128i cdgh = _mm_unpacklo_epi64(efgh, abcd);

  for (; count > 0; --count, blocks += 64) {
    const __m128i abefAtStart = abef;
    const __m128i cdghAtStart = cdgh;
    __m128i w[4];

#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
      __m128i& words = w[i % 4];
      if (i < 4) {
        words = _mm_shuffle_epi8(load128(blocks + 16 * i), bigEndianWords);
      } else {
        // Joins the last two vectors one word in: for words 16 to 19 this gives words 9 to 12.
        const __m128i sevenBack = _mm_alignr_epi8(w[(i + 3) % 4], w[(i + 2) % 4], 4);
        words = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(words, w[(i + 1) % 4]), sevenBack),
                                     w[(i + 3) % 4]);
      }

      const __m128i input = _mm_add_epi32(words, load128(sha256RoundConstants + 4 * i));
      // Two rounds turn the old ABEF into the new CDGH, so only the new ABEF is computed, into the
      // other variable. After the second call, which takes the upper two inputs, both names fit
      // again.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, input);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_unpackhi_epi64(input, input));
    }

    abef = _mm_add_epi32(abef, abefAtStart);
    cdgh = _mm_add_epi32(cdgh, cdghAtStart);
  }

  store128(state.words, reverseWords(_mm_unpackhi_epi64(cdgh, abef)));
  store128(state.words + 4, reverseWords(_mm_unpacklo_epi64(cdgh, abef)));
}

}  // namespace quorvan
