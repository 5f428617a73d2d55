// The intrinsics of the list with the instructions themselves.
#include <immintrin.h>

#define QUORVAN_FORM_TARGET [[gnu::target("avx512f,avx512vl,avx512bw,avx512dq,avx512ifma")]]
#define QUORVAN_FORM_LIST nativeForms
#include "crypto/avx512_form_build.h"
