#pragma once

#include "core/bytes.h"
#include "crypto/hash/hash_id.h"

namespace quorvan {

// Whether a hash can serve in OAEP and PSS.
bool suitsRsaPadding(HashId hash);

// XORs `data` with the mask that MGF1 makes of `seed` (RFC 8017, B.2.1), under a hash that suits.
void applyMgf1(HashId hash, ByteView seed, MutableBytes data);

}  // namespace quorvan
