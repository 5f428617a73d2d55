#pragma once

#include "core/bytes.h"

namespace quorvan {

constexpr size_t crcFoldStride = 128;
constexpr size_t adlerStride = 32;

// Needs PCLMULQDQ. Reduces one or more strides to 16 bytes that have the same CRC from a register of zero.
void foldCrcX86(uint32_t value, const uint8_t* data, size_t strides, uint8_t* folded);

// Needs AVX2. Adds whole strides to the two sums, without reducing them.
void sumAdlerX86(uint32_t& a, uint32_t& b, const uint8_t* data, size_t strides);

}  // namespace quorvan
