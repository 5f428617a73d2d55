#pragma once

#include "crypto/hash/block_hasher.h"

namespace quorvan {

// HAVAL (Zheng, Pieprzyk and Seberry, 1992), the one digest with parameters. Hash with Hasher{Haval2{...}}.
struct Haval2 {
  int passes = 3;     // Kept within 3 to 5.
  int numBits = 256;  // Rounded down to 256, 224, 192 or 160, else 128.

  const DigestAlgorithm& algorithm() const;
};

}  // namespace quorvan
