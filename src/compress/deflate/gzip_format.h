#pragma once

#include <cstddef>
#include <cstdint>

// The member header of RFC 1952, section 2.3.
namespace quorvan::gzip {

constexpr uint16_t gzipMagic = 0x1F8B;
constexpr uint8_t deflateMethod = 8;
constexpr uint8_t writtenSystem = 11;
constexpr size_t longestGzipHeader = 256 * 1024;

enum GzipFlag : uint8_t {
  hasHeaderCrc = 2,
  hasExtra = 4,
  hasName = 8,
  hasComment = 16,
  reservedFlags = 0xE0
};

}  // namespace quorvan::gzip
