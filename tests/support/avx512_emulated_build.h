#pragma once

// Put before everything else (-include) when the tests compile a kernel's source a second time: its
// intrinsics become the plain functions of the emulation, and its functions lose their target attributes so
// that the compiler does not use the instructions either. See crypto/avx512.h.
#include "support/avx512_emulation.h"

#define QUORVAN_AVX512_EMULATION
#define QUORVAN_AVX512_TARGET(features)
#define QUORVAN_AVX512_BUILD ::quorvan::Avx512Build::emulated

// Within our namespace they hide those of <immintrin.h>, which other headers may include.
namespace quorvan {
using namespace avx512_emulation;
}
