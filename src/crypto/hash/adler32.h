#pragma once

#include "core/bytes.h"

namespace quorvan {

// The checksum of zlib streams, RFC 1950.
struct Adler32 {
  static constexpr uint32_t start = 1;

  static uint32_t compute(ByteView data) { return update(start, data); }
  static uint32_t update(uint32_t value, ByteView data);
};

}  // namespace quorvan
