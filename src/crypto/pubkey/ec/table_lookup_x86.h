#pragma once

#include "crypto/pubkey/math/limbs.h"

namespace quorvan::limbs {

// Copies entry `wanted` of a table of `count` entries of `width` limbs, counting from 1, while reading every
// entry; 0 gives zeros. On AVX2; `width` is a multiple of four.
void lookUpEntryAvx2(Limb* out, const Limb* table, size_t count, size_t width, Limb wanted);

}  // namespace quorvan::limbs
