/*
 * Instantiates the shared ChaCha20 block code with sixteen lanes, for the build that
 * QUORVAN_AVX512_BUILD names.
 */
#include "crypto/avx512.h"
#include "crypto/cipher/chacha20_blocks.h"

namespace quorvan {

template <>
[[QUORVAN_AVX512_TARGET("avx512f,avx512dq")]] void xorSixteenChaChaBlocks<QUORVAN_AVX512_BUILD>(
    const ChaChaState& state, const uint8_t* in, uint8_t* out) {
  chacha20::blockFunction<chacha20::SixteenLanes>(state, in, out);
}

}  // namespace quorvan
