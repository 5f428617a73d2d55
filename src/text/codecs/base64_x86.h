// Base64 on AVX2, 24 bytes to 32 symbols at a time. Both functions leave the end of their input to the plain
// code and return the number of blocks they did.
#pragma once

#include "core/bytes.h"
#include "text/codecs/base64_alphabet.h"

namespace quorvan::base64_x86 {

inline constexpr size_t kBlockBytes = 24;
inline constexpr size_t kBlockSymbols = 32;

// How far beyond the bytes of a block the registers reach.
inline constexpr size_t kOverrun = 4;

size_t encodeBlocks(ByteView bytes, const Base64Alphabet& alphabet, char* to);

// Stops before a block with a foreign byte. `to` needs room for the overrun.
size_t decodeBlocks(std::string_view text, const Base64Alphabet& alphabet, uint8_t* to);

}  // namespace quorvan::base64_x86
