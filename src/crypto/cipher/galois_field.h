#pragma once

#include <cstdint>

namespace quorvan {

// The product in GF(2^8) under the given polynomial, for the tables of AES and Twofish.
constexpr uint8_t gfMultiply(unsigned a, unsigned b, unsigned polynomial) {
  unsigned product = 0;
  for (; b != 0; b >>= 1) {
    if (b & 1) product ^= a;
    a = (a << 1) ^ ((a & 0x80) ? polynomial : 0);
  }
  return static_cast<uint8_t>(product);
}

}  // namespace quorvan
