// Hexadecimal digits on AVX2, 32 bytes to 64 digits at a time. Both functions do whole blocks only, and
// return how many they did.
#pragma once

#include <string_view>

#include "core/bytes.h"

namespace quorvan::hex_x86 {

inline constexpr size_t kBlockBytes = 32;
inline constexpr size_t kBlockDigits = 2 * kBlockBytes;

size_t encodeBlocks(ByteView bytes, char firstLetter, char* to);

// A character that is no digit counts as 0, as in the plain code, and makes `allDigits` false.
size_t decodeBlocks(std::string_view digits, uint8_t* to, bool& allDigits);

}  // namespace quorvan::hex_x86
