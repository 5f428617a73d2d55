#pragma once

// Shared by the *_x86.cpp files. Their functions name the instructions they need with gnu::target, and are
// called only after platform::cpuFeatures() has confirmed them.
#include <immintrin.h>

namespace quorvan::x86 {

inline __m128i load128(const void* from) {
  return _mm_loadu_si128(static_cast<const __m128i*>(from));
}

inline void store128(void* to, __m128i value) {
  _mm_storeu_si128(static_cast<__m128i*>(to), value);
}

[[gnu::target("avx2")]] inline __m256i load256(const void* from) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(from));
}

[[gnu::target("avx2")]] inline void store256(void* to, __m256i value) {
  _mm256_storeu_si256(static_cast<__m256i*>(to), value);
}

// The same sixteen bytes in both halves.
[[gnu::target("avx2")]] inline __m256i loadTwice(const void* from) {
  return _mm256_broadcastsi128_si256(load128(from));
}

// The shuffle that reverses all sixteen bytes.
inline __m128i byteReversal() {
  return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

[[gnu::target("ssse3")]] inline __m128i reverseBytes(__m128i value) {
  return _mm_shuffle_epi8(value, byteReversal());
}

}  // namespace quorvan::x86
