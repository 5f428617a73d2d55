#pragma once

// The AVX-512 instructions that our kernels use, as plain code for the tests: a register is an array of
// 64-bit lanes, a mask an integer with a bit for each lane, and each intrinsic a function that does what the
// instruction's pseudo-code in Intel's reference says, lane by lane. The 256-bit forms are those of
// AVX-512VL. Nothing here may reach for the instructions themselves: the emulated kernels run on every x86-64
// processor.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace quorvan::avx512_emulation {

template <size_t N>
struct Qwords {
  static constexpr size_t kLanes = N;
  uint64_t lane[N];

  // Like a register, undefined until it is given a value; `{}` gives zeros.
  Qwords() = default;

  // Bit for bit, as the casts between the compiler's vector types do.
  template <class Vector>
  requires(sizeof(Vector) == sizeof(lane) &&
           !std::is_same_v<Vector, Qwords>) explicit Qwords(const Vector& from) {
    std::memcpy(lane, &from, sizeof lane);
  }
  template <class Vector>
  requires(sizeof(Vector) == sizeof(lane) && !std::is_same_v<Vector, Qwords>) explicit operator Vector()
      const {
    Vector to;
    std::memcpy(&to, lane, sizeof lane);
    return to;
  }

  uint64_t& operator[](size_t i) { return lane[i]; }
  uint64_t operator[](size_t i) const { return lane[i]; }

  // The compiler's vector operators on the native type, which the kernels use too.
  friend Qwords operator&(Qwords a, const Qwords& b) { return a &= b; }
  friend Qwords operator|(Qwords a, const Qwords& b) { return a |= b; }
  friend Qwords operator^(Qwords a, const Qwords& b) { return a ^= b; }
  Qwords& operator&=(const Qwords& b) {
    for (size_t j = 0; j < kLanes; ++j) lane[j] &= b.lane[j];
    return *this;
  }
  Qwords& operator|=(const Qwords& b) {
    for (size_t j = 0; j < kLanes; ++j) lane[j] |= b.lane[j];
    return *this;
  }
  Qwords& operator^=(const Qwords& b) {
    for (size_t j = 0; j < kLanes; ++j) lane[j] ^= b.lane[j];
    return *this;
  }
  friend bool operator==(const Qwords&, const Qwords&) = default;
};

using __m512i = Qwords<8>;
using __m256i = Qwords<4>;
using __mmask8 = uint8_t;
using __mmask16 = uint16_t;

namespace lanes {

constexpr bool isSet(unsigned mask, size_t j) {
  return mask >> j & 1;
}

template <size_t N, class F>
Qwords<N> each(F f) {
  Qwords<N> dst;
  for (size_t j = 0; j < N; ++j) dst.lane[j] = f(j);
  return dst;
}

// dst[j] = k[j] ? value[j] : src[j]
template <size_t N>
Qwords<N> merge(const Qwords<N>& src, unsigned k, const Qwords<N>& value) {
  return each<N>([&](size_t j) { return isSet(k, j) ? value.lane[j] : src.lane[j]; });
}

template <size_t N>
Qwords<N> zeroMasked(unsigned k, const Qwords<N>& value) {
  return merge(Qwords<N>{}, k, value);
}

template <size_t N, class Compare>
__mmask8 compare(const Qwords<N>& a, const Qwords<N>& b, Compare holds) {
  unsigned k = 0;
  for (size_t j = 0; j < N; ++j) k |= unsigned{holds(a.lane[j], b.lane[j])} << j;
  return static_cast<__mmask8>(k);
}

// The 52-bit multiplier: the product of the low 52 bits of b and c, which is 104 bits long.
inline unsigned __int128 product52(uint64_t b, uint64_t c) {
  constexpr uint64_t low52 = (uint64_t{1} << 52) - 1;
  return static_cast<unsigned __int128>(b & low52) * (c & low52);
}

template <size_t N>
Qwords<N> madd52lo(const Qwords<N>& a, const Qwords<N>& b, const Qwords<N>& c) {
  constexpr uint64_t low52 = (uint64_t{1} << 52) - 1;
  return each<N>(
      [&](size_t j) { return a.lane[j] + (static_cast<uint64_t>(product52(b.lane[j], c.lane[j])) & low52); });
}

template <size_t N>
Qwords<N> madd52hi(const Qwords<N>& a, const Qwords<N>& b, const Qwords<N>& c) {
  return each<N>(
      [&](size_t j) { return a.lane[j] + static_cast<uint64_t>(product52(b.lane[j], c.lane[j]) >> 52); });
}

// valignq: the lanes of a above those of b, moved down by `count` lanes; count takes the low bits of imm8.
template <size_t N>
Qwords<N> alignr(const Qwords<N>& a, const Qwords<N>& b, int imm8) {
  const size_t count = static_cast<size_t>(imm8) % N;
  return each<N>([&](size_t j) { return j + count < N ? b.lane[j + count] : a.lane[j + count - N]; });
}

// A shift by more than 63 bits gives 0 (vpsrlq and vpsllq; vpsraq fills with the sign).
inline uint64_t shiftRight(uint64_t x, uint64_t count) {
  return count > 63 ? 0 : x >> count;
}
inline uint64_t shiftLeft(uint64_t x, uint64_t count) {
  return count > 63 ? 0 : x << count;
}
inline uint64_t shiftArithmetic(uint64_t x, uint64_t count) {
  return static_cast<uint64_t>(static_cast<int64_t>(x) >> (count > 63 ? 63 : count));
}

inline uint32_t rotate32(uint32_t x, unsigned count) {
  count %= 32;
  return count == 0 ? x : x << count | x >> (32 - count);
}

template <size_t N, class F>
Qwords<N> eachDword(const Qwords<N>& a, const Qwords<N>& b, F f) {
  Qwords<N> dst;
  for (size_t j = 0; j < N; ++j) {
    const auto low = f(static_cast<uint32_t>(a.lane[j]), static_cast<uint32_t>(b.lane[j]));
    const auto high = f(static_cast<uint32_t>(a.lane[j] >> 32), static_cast<uint32_t>(b.lane[j] >> 32));
    dst.lane[j] = uint64_t{high} << 32 | low;
  }
  return dst;
}

// The table of _MM_TERNLOG: bit (a << 2 | b << 1 | c) of imm8, for each bit of the lanes.
inline uint64_t ternary(uint64_t a, uint64_t b, uint64_t c, int imm8) {
  uint64_t dst = 0;
  for (unsigned bit = 0; bit < 64; ++bit) {
    const unsigned index = (a >> bit & 1) << 2 | (b >> bit & 1) << 1 | (c >> bit & 1);
    dst |= uint64_t{static_cast<unsigned>(imm8) >> index & 1} << bit;
  }
  return dst;
}

}  // namespace lanes

// Predicates of vpcmpuq and vpcmpq, unless <immintrin.h> came first with them as macros (GCC's). 3 is always
// false and 7 always true.
#ifndef _MM_CMPINT_EQ
enum : int {
  _MM_CMPINT_EQ = 0,
  _MM_CMPINT_LT = 1,
  _MM_CMPINT_LE = 2,
  _MM_CMPINT_NE = 4,
  _MM_CMPINT_NLT = 5,
  _MM_CMPINT_NLE = 6,
};
#endif

namespace lanes {

template <class T>
bool holds(T a, T b, int predicate) {
  switch (predicate & 7) {
    case 0: return a == b;
    case 1: return a < b;
    case 2: return a <= b;
    case 3: return false;
    case 4: return a != b;
    case 5: return !(a < b);
    case 6: return !(a <= b);
    default: return true;
  }
}

template <size_t N>
__mmask8 compareUnsigned(const Qwords<N>& a, const Qwords<N>& b, int predicate) {
  return compare(a, b, [&](uint64_t x, uint64_t y) { return holds(x, y, predicate); });
}

template <size_t N>
__mmask8 compareSigned(const Qwords<N>& a, const Qwords<N>& b, int predicate) {
  return compare(a, b, [&](uint64_t x, uint64_t y) {
    return holds(static_cast<int64_t>(x), static_cast<int64_t>(y), predicate);
  });
}

template <size_t N>
Qwords<N> load(const void* from) {
  Qwords<N> dst;
  std::memcpy(dst.lane, from, sizeof dst.lane);
  return dst;
}

// Masked-off lanes are not read or written, as the instructions suppress their faults.
template <size_t N>
Qwords<N> maskLoad(const Qwords<N>& src, unsigned k, const void* from) {
  Qwords<N> dst = src;
  for (size_t j = 0; j < N; ++j) {
    if (isSet(k, j)) std::memcpy(&dst.lane[j], static_cast<const uint64_t*>(from) + j, 8);
  }
  return dst;
}

template <size_t N>
void maskStore(void* to, unsigned k, const Qwords<N>& a) {
  for (size_t j = 0; j < N; ++j) {
    if (isSet(k, j)) std::memcpy(static_cast<uint64_t*>(to) + j, &a.lane[j], 8);
  }
}

}  // namespace lanes

// A compare with a fixed predicate, as the named forms of `_mm*_cmp_ep*64_mask` are.
#define QUORVAN_EMULATED_COMPARE(V, P, name, compare, predicate) \
  inline __mmask8 P##_##name(V a, V b) {                         \
    return lanes::compare(a, b, predicate);                      \
  }

// Each intrinsic, for 512 and 256 bits.
#define QUORVAN_EMULATED_FORMS(V, N, P)                                                                     \
  inline V P##_setzero_si##N() {                                                                            \
    return {};                                                                                              \
  }                                                                                                         \
  inline V P##_loadu_si##N(const void* from) {                                                              \
    return lanes::load<V::kLanes>(from);                                                                    \
  }                                                                                                         \
  inline V P##_load_si##N(const void* from) {                                                               \
    return P##_loadu_si##N(from);                                                                           \
  }                                                                                                         \
  inline void P##_storeu_si##N(void* to, V a) {                                                             \
    std::memcpy(to, a.lane, sizeof a.lane);                                                                 \
  }                                                                                                         \
  inline void P##_store_si##N(void* to, V a) {                                                              \
    P##_storeu_si##N(to, a);                                                                                \
  }                                                                                                         \
  inline V P##_maskz_loadu_epi64(__mmask8 k, const void* from) {                                            \
    return lanes::maskLoad(V{}, k, from);                                                                   \
  }                                                                                                         \
  inline V P##_mask_loadu_epi64(V src, __mmask8 k, const void* from) {                                      \
    return lanes::maskLoad(src, k, from);                                                                   \
  }                                                                                                         \
  inline void P##_mask_storeu_epi64(void* to, __mmask8 k, V a) {                                            \
    lanes::maskStore(to, k, a);                                                                             \
  }                                                                                                         \
  inline V P##_and_si##N(V a, V b) {                                                                        \
    return a & b;                                                                                           \
  }                                                                                                         \
  inline V P##_or_si##N(V a, V b) {                                                                         \
    return a | b;                                                                                           \
  }                                                                                                         \
  inline V P##_xor_si##N(V a, V b) {                                                                        \
    return a ^ b;                                                                                           \
  }                                                                                                         \
  inline V P##_and_epi64(V a, V b) {                                                                        \
    return a & b;                                                                                           \
  }                                                                                                         \
  inline V P##_or_epi64(V a, V b) {                                                                         \
    return a | b;                                                                                           \
  }                                                                                                         \
  inline V P##_xor_epi64(V a, V b) {                                                                        \
    return a ^ b;                                                                                           \
  }                                                                                                         \
  inline V P##_andnot_si##N(V a, V b) {                                                                     \
    return lanes::each<V::kLanes>([&](size_t j) { return ~a.lane[j] & b.lane[j]; });                        \
  }                                                                                                         \
  inline V P##_ternarylogic_epi64(V a, V b, V c, int imm8) {                                                \
    return lanes::each<V::kLanes>([&](size_t j) { return lanes::ternary(a[j], b[j], c[j], imm8); });        \
  }                                                                                                         \
  inline V P##_add_epi64(V a, V b) {                                                                        \
    return lanes::each<V::kLanes>([&](size_t j) { return a.lane[j] + b.lane[j]; });                         \
  }                                                                                                         \
  inline V P##_sub_epi64(V a, V b) {                                                                        \
    return lanes::each<V::kLanes>([&](size_t j) { return a.lane[j] - b.lane[j]; });                         \
  }                                                                                                         \
  inline V P##_mask_add_epi64(V src, __mmask8 k, V a, V b) {                                                \
    return lanes::merge(src, k, P##_add_epi64(a, b));                                                       \
  }                                                                                                         \
  inline V P##_maskz_add_epi64(__mmask8 k, V a, V b) {                                                      \
    return lanes::zeroMasked(k, P##_add_epi64(a, b));                                                       \
  }                                                                                                         \
  inline V P##_mask_sub_epi64(V src, __mmask8 k, V a, V b) {                                                \
    return lanes::merge(src, k, P##_sub_epi64(a, b));                                                       \
  }                                                                                                         \
  inline V P##_maskz_sub_epi64(__mmask8 k, V a, V b) {                                                      \
    return lanes::zeroMasked(k, P##_sub_epi64(a, b));                                                       \
  }                                                                                                         \
  inline V P##_mul_epu32(V a, V b) {                                                                        \
    return lanes::each<V::kLanes>(                                                                          \
        [&](size_t j) { return (a.lane[j] & 0xffffffff) * (b.lane[j] & 0xffffffff); });                     \
  }                                                                                                         \
  inline V P##_mullo_epi64(V a, V b) {                                                                      \
    return lanes::each<V::kLanes>([&](size_t j) { return a.lane[j] * b.lane[j]; });                         \
  }                                                                                                         \
  inline V P##_add_epi32(V a, V b) {                                                                        \
    return lanes::eachDword(a, b, [](uint32_t x, uint32_t y) { return static_cast<uint32_t>(x + y); });     \
  }                                                                                                         \
  inline V P##_rol_epi32(V a, int imm8) {                                                                   \
    return lanes::eachDword(a, a, [&](uint32_t x, uint32_t) { return lanes::rotate32(x, imm8); });          \
  }                                                                                                         \
  inline V P##_rol_epi64(V a, int imm8) {                                                                   \
    const unsigned count = static_cast<unsigned>(imm8) % 64;                                                \
    return lanes::each<V::kLanes>(                                                                          \
        [&](size_t j) { return count == 0 ? a.lane[j] : a.lane[j] << count | a.lane[j] >> (64 - count); }); \
  }                                                                                                         \
  inline V P##_srli_epi64(V a, unsigned imm8) {                                                             \
    return lanes::each<V::kLanes>([&](size_t j) { return lanes::shiftRight(a.lane[j], imm8); });            \
  }                                                                                                         \
  inline V P##_slli_epi64(V a, unsigned imm8) {                                                             \
    return lanes::each<V::kLanes>([&](size_t j) { return lanes::shiftLeft(a.lane[j], imm8); });             \
  }                                                                                                         \
  inline V P##_srai_epi64(V a, unsigned imm8) {                                                             \
    return lanes::each<V::kLanes>([&](size_t j) { return lanes::shiftArithmetic(a.lane[j], imm8); });       \
  }                                                                                                         \
  inline V P##_srlv_epi64(V a, V count) {                                                                   \
    return lanes::each<V::kLanes>([&](size_t j) { return lanes::shiftRight(a.lane[j], count.lane[j]); });   \
  }                                                                                                         \
  inline V P##_sllv_epi64(V a, V count) {                                                                   \
    return lanes::each<V::kLanes>([&](size_t j) { return lanes::shiftLeft(a.lane[j], count.lane[j]); });    \
  }                                                                                                         \
  inline V P##_mask_srli_epi64(V src, __mmask8 k, V a, unsigned imm8) {                                     \
    return lanes::merge(src, k, P##_srli_epi64(a, imm8));                                                   \
  }                                                                                                         \
  inline V P##_maskz_srli_epi64(__mmask8 k, V a, unsigned imm8) {                                           \
    return lanes::zeroMasked(k, P##_srli_epi64(a, imm8));                                                   \
  }                                                                                                         \
  inline V P##_mask_slli_epi64(V src, __mmask8 k, V a, unsigned imm8) {                                     \
    return lanes::merge(src, k, P##_slli_epi64(a, imm8));                                                   \
  }                                                                                                         \
  inline V P##_maskz_slli_epi64(__mmask8 k, V a, unsigned imm8) {                                           \
    return lanes::zeroMasked(k, P##_slli_epi64(a, imm8));                                                   \
  }                                                                                                         \
  inline V P##_madd52lo_epu64(V a, V b, V c) {                                                              \
    return lanes::madd52lo(a, b, c);                                                                        \
  }                                                                                                         \
  inline V P##_madd52hi_epu64(V a, V b, V c) {                                                              \
    return lanes::madd52hi(a, b, c);                                                                        \
  }                                                                                                         \
  inline V P##_mask_madd52lo_epu64(V a, __mmask8 k, V b, V c) {                                             \
    return lanes::merge(a, k, lanes::madd52lo(a, b, c));                                                    \
  }                                                                                                         \
  inline V P##_mask_madd52hi_epu64(V a, __mmask8 k, V b, V c) {                                             \
    return lanes::merge(a, k, lanes::madd52hi(a, b, c));                                                    \
  }                                                                                                         \
  inline V P##_maskz_madd52lo_epu64(__mmask8 k, V a, V b, V c) {                                            \
    return lanes::zeroMasked(k, lanes::madd52lo(a, b, c));                                                  \
  }                                                                                                         \
  inline V P##_maskz_madd52hi_epu64(__mmask8 k, V a, V b, V c) {                                            \
    return lanes::zeroMasked(k, lanes::madd52hi(a, b, c));                                                  \
  }                                                                                                         \
  inline V P##_alignr_epi64(V a, V b, int imm8) {                                                           \
    return lanes::alignr(a, b, imm8);                                                                       \
  }                                                                                                         \
  inline V P##_mask_alignr_epi64(V src, __mmask8 k, V a, V b, int imm8) {                                   \
    return lanes::merge(src, k, lanes::alignr(a, b, imm8));                                                 \
  }                                                                                                         \
  inline V P##_maskz_alignr_epi64(__mmask8 k, V a, V b, int imm8) {                                         \
    return lanes::zeroMasked(k, lanes::alignr(a, b, imm8));                                                 \
  }                                                                                                         \
  inline V P##_mask_mov_epi64(V src, __mmask8 k, V a) {                                                     \
    return lanes::merge(src, k, a);                                                                         \
  }                                                                                                         \
  inline V P##_maskz_mov_epi64(__mmask8 k, V a) {                                                           \
    return lanes::zeroMasked(k, a);                                                                         \
  }                                                                                                         \
  inline V P##_mask_blend_epi64(__mmask8 k, V a, V b) {                                                     \
    return lanes::merge(a, k, b);                                                                           \
  }                                                                                                         \
  inline V P##_mask_set1_epi64(V src, __mmask8 k, long long a) {                                            \
    return lanes::merge(src, k, lanes::each<V::kLanes>([&](size_t) { return static_cast<uint64_t>(a); }));  \
  }                                                                                                         \
  inline V P##_maskz_set1_epi64(__mmask8 k, long long a) {                                                  \
    return P##_mask_set1_epi64(V{}, k, a);                                                                  \
  }                                                                                                         \
  inline V P##_permutexvar_epi64(V idx, V a) {                                                              \
    return lanes::each<V::kLanes>([&](size_t j) { return a.lane[idx.lane[j] % V::kLanes]; });               \
  }                                                                                                         \
  inline V P##_permutex2var_epi64(V a, V idx, V b) {                                                        \
    constexpr size_t n = V::kLanes;                                                                         \
    return lanes::each<n>([&](size_t j) {                                                                   \
      const size_t from = idx.lane[j] % (2 * n);                                                            \
      return from < n ? a.lane[from] : b.lane[from - n];                                                    \
    });                                                                                                     \
  }                                                                                                         \
  inline V P##_unpacklo_epi64(V a, V b) {                                                                   \
    return lanes::each<V::kLanes>([&](size_t j) { return j % 2 ? b.lane[j - 1] : a.lane[j]; });             \
  }                                                                                                         \
  inline V P##_unpackhi_epi64(V a, V b) {                                                                   \
    return lanes::each<V::kLanes>([&](size_t j) { return j % 2 ? b.lane[j] : a.lane[j + 1]; });             \
  }                                                                                                         \
  inline __mmask8 P##_cmp_epu64_mask(V a, V b, int imm8) {                                                  \
    return lanes::compareUnsigned(a, b, imm8);                                                              \
  }                                                                                                         \
  inline __mmask8 P##_cmp_epi64_mask(V a, V b, int imm8) {                                                  \
    return lanes::compareSigned(a, b, imm8);                                                                \
  }                                                                                                         \
  inline __mmask8 P##_mask_cmp_epu64_mask(__mmask8 k, V a, V b, int imm8) {                                 \
    return k & lanes::compareUnsigned(a, b, imm8);                                                          \
  }                                                                                                         \
  QUORVAN_EMULATED_COMPARE(V, P, cmpeq_epu64_mask, compareUnsigned, 0)                                      \
  QUORVAN_EMULATED_COMPARE(V, P, cmpneq_epu64_mask, compareUnsigned, 4)                                     \
  QUORVAN_EMULATED_COMPARE(V, P, cmplt_epu64_mask, compareUnsigned, 1)                                      \
  QUORVAN_EMULATED_COMPARE(V, P, cmple_epu64_mask, compareUnsigned, 2)                                      \
  QUORVAN_EMULATED_COMPARE(V, P, cmpgt_epu64_mask, compareUnsigned, 6)                                      \
  QUORVAN_EMULATED_COMPARE(V, P, cmpge_epu64_mask, compareUnsigned, 5)                                      \
  QUORVAN_EMULATED_COMPARE(V, P, cmpeq_epi64_mask, compareSigned, 0)                                        \
  QUORVAN_EMULATED_COMPARE(V, P, cmplt_epi64_mask, compareSigned, 1)                                        \
  QUORVAN_EMULATED_COMPARE(V, P, cmpgt_epi64_mask, compareSigned, 6)

QUORVAN_EMULATED_FORMS(__m512i, 512, _mm512)
QUORVAN_EMULATED_FORMS(__m256i, 256, _mm256)
#undef QUORVAN_EMULATED_FORMS
#undef QUORVAN_EMULATED_COMPARE

inline __m512i _mm512_set1_epi64(long long a) {
  return lanes::each<8>([&](size_t) { return static_cast<uint64_t>(a); });
}
inline __m256i _mm256_set1_epi64x(long long a) {
  return lanes::each<4>([&](size_t) { return static_cast<uint64_t>(a); });
}
inline __m512i _mm512_set1_epi32(int a) {
  const uint64_t dword = static_cast<uint32_t>(a);
  return lanes::each<8>([&](size_t) { return dword << 32 | dword; });
}

// The highest lane first.
inline __m512i _mm512_set_epi64(long long e7, long long e6, long long e5, long long e4, long long e3,
                                long long e2, long long e1, long long e0) {
  const long long e[] = {e0, e1, e2, e3, e4, e5, e6, e7};
  return lanes::each<8>([&](size_t j) { return static_cast<uint64_t>(e[j]); });
}
inline __m256i _mm256_set_epi64x(long long e3, long long e2, long long e1, long long e0) {
  const long long e[] = {e0, e1, e2, e3};
  return lanes::each<4>([&](size_t j) { return static_cast<uint64_t>(e[j]); });
}

inline __m256i _mm512_castsi512_si256(__m512i a) {
  return lanes::each<4>([&](size_t j) { return a.lane[j]; });
}
// The upper lanes are undefined; here they are zero.
inline __m512i _mm512_castsi256_si512(__m256i a) {
  return lanes::each<8>([&](size_t j) { return j < 4 ? a.lane[j] : 0; });
}
inline __m512i _mm512_zextsi256_si512(__m256i a) {
  return _mm512_castsi256_si512(a);
}
inline __m256i _mm512_extracti64x4_epi64(__m512i a, int imm8) {
  const size_t from = (imm8 & 1) * 4;
  return lanes::each<4>([&](size_t j) { return a.lane[from + j]; });
}
inline __m512i _mm512_inserti64x4(__m512i a, __m256i b, int imm8) {
  const size_t to = (imm8 & 1) * 4;
  return lanes::each<8>([&](size_t j) { return j >= to && j < to + 4 ? b.lane[j - to] : a.lane[j]; });
}

inline long long _mm512_reduce_add_epi64(__m512i a) {
  uint64_t sum = 0;
  for (uint64_t lane : a.lane) sum += lane;
  return static_cast<long long>(sum);
}

// Masks are plain integers.
inline __mmask8 _kand_mask8(__mmask8 a, __mmask8 b) {
  return a & b;
}
inline __mmask8 _kor_mask8(__mmask8 a, __mmask8 b) {
  return a | b;
}
inline __mmask8 _kxor_mask8(__mmask8 a, __mmask8 b) {
  return a ^ b;
}
inline __mmask8 _knot_mask8(__mmask8 a) {
  return static_cast<__mmask8>(~a);
}
inline __mmask8 _kshiftli_mask8(__mmask8 a, unsigned count) {
  return count > 7 ? 0 : static_cast<__mmask8>(a << count);
}
inline __mmask8 _kshiftri_mask8(__mmask8 a, unsigned count) {
  return count > 7 ? 0 : static_cast<__mmask8>(a >> count);
}
inline unsigned _cvtmask8_u32(__mmask8 a) {
  return a;
}
inline __mmask8 _cvtu32_mask8(unsigned a) {
  return static_cast<__mmask8>(a);
}

}  // namespace quorvan::avx512_emulation
