#pragma once

// Put before everything else (-include) when the tests compile a kernel's source a second time: its
// intrinsics become the plain functions of the emulation, and its functions lose their target attributes so
// that the compiler does not use the instructions either. See crypto/avx512.h.

// <immintrin.h> comes first, for the headers that need it for other instructions. It defines some of the
// intrinsics as macros (Clang those that take an immediate and the compares, GCC the former when it does not
// optimise), which would take the emulation's names; they go, and its include guard keeps them away.
#include <immintrin.h>

#undef _kshiftli_mask8
#undef _kshiftri_mask8
#undef _mm256_alignr_epi64
#undef _mm256_cmp_epi64_mask
#undef _mm256_cmp_epu64_mask
#undef _mm256_cmpeq_epi64_mask
#undef _mm256_cmpeq_epu64_mask
#undef _mm256_cmpge_epu64_mask
#undef _mm256_cmpgt_epi64_mask
#undef _mm256_cmpgt_epu64_mask
#undef _mm256_cmple_epu64_mask
#undef _mm256_cmplt_epi64_mask
#undef _mm256_cmplt_epu64_mask
#undef _mm256_cmpneq_epu64_mask
#undef _mm256_mask_alignr_epi64
#undef _mm256_mask_blend_epi64
#undef _mm256_mask_cmp_epu64_mask
#undef _mm256_mask_slli_epi64
#undef _mm256_mask_srli_epi64
#undef _mm256_maskz_alignr_epi64
#undef _mm256_maskz_slli_epi64
#undef _mm256_maskz_srli_epi64
#undef _mm256_rol_epi32
#undef _mm256_rol_epi64
#undef _mm256_srai_epi64
#undef _mm256_ternarylogic_epi64
#undef _mm512_alignr_epi64
#undef _mm512_cmp_epi64_mask
#undef _mm512_cmp_epu64_mask
#undef _mm512_cmpeq_epi64_mask
#undef _mm512_cmpeq_epu64_mask
#undef _mm512_cmpge_epu64_mask
#undef _mm512_cmpgt_epi64_mask
#undef _mm512_cmpgt_epu64_mask
#undef _mm512_cmple_epu64_mask
#undef _mm512_cmplt_epi64_mask
#undef _mm512_cmplt_epu64_mask
#undef _mm512_cmpneq_epu64_mask
#undef _mm512_extracti64x4_epi64
#undef _mm512_inserti64x4
#undef _mm512_mask_alignr_epi64
#undef _mm512_mask_cmp_epu64_mask
#undef _mm512_mask_slli_epi64
#undef _mm512_mask_srli_epi64
#undef _mm512_maskz_alignr_epi64
#undef _mm512_maskz_slli_epi64
#undef _mm512_maskz_srli_epi64
#undef _mm512_rol_epi32
#undef _mm512_rol_epi64
#undef _mm512_slli_epi64
#undef _mm512_srai_epi64
#undef _mm512_srli_epi64
#undef _mm512_ternarylogic_epi64

#include "support/avx512_emulation.h"

#define QUORVAN_AVX512_EMULATION
#define QUORVAN_AVX512_TARGET(features)
#define QUORVAN_AVX512_BUILD ::quorvan::Avx512Build::emulated

// Within our namespace they hide those of <immintrin.h>, which other headers may include.
namespace quorvan {
using namespace avx512_emulation;
}
