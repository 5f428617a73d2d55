// The scan for plain ASCII on AVX2, a block of 64 bytes at a time.
#pragma once

#include <string_view>

namespace quorvan::ascii_x86 {

inline constexpr size_t kBlockSize = 64;

// How many whole blocks at the start of `text` hold no NUL and no byte above 0x7F.
size_t plainBlocks(std::string_view text);

}  // namespace quorvan::ascii_x86
