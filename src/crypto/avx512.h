#pragma once

// Included by the *_avx512.cpp files, and by no other, in place of <immintrin.h>. Their functions name the
// instructions they need with [[QUORVAN_AVX512_TARGET("...")]], and their entry points are specialised for
// QUORVAN_AVX512_BUILD. The tests' second build defines these beforehand.
#include "crypto/avx512_build.h"

#ifndef QUORVAN_AVX512_EMULATION
#include <immintrin.h>

#define QUORVAN_AVX512_TARGET(features) gnu::target(features)
#define QUORVAN_AVX512_BUILD ::quorvan::Avx512Build::native
#endif
