#pragma once

#include <cstdint>
#include <span>

namespace quorvan::platform {

// Fills `out` from the kernel's random generator. There is no weaker fallback.
[[nodiscard]] bool systemEntropy(std::span<uint8_t> out);

}  // namespace quorvan::platform
