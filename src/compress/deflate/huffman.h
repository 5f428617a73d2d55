#pragma once

#include <cstdint>
#include <span>

namespace quorvan::deflate {

// Code lengths of at most `limit` bits for the given frequencies. At least two symbols get a code, so the
// code is always complete.
void chooseCodeLengths(std::span<const uint32_t> frequencies, unsigned limit, std::span<uint8_t> lengths);

// The canonical codes (RFC 1951, 3.2.2), with their bits in the order in which they travel. False if the
// lengths ask for more codes than there are.
bool assignCodes(std::span<const uint8_t> lengths, std::span<uint16_t> codes);

}  // namespace quorvan::deflate
