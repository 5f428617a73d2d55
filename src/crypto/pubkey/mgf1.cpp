/*
 * Hashes the seed with a running counter and XORs each digest over the next stretch of the buffer,
 * so a second call with the same seed restores the data.
 */
#include "crypto/pubkey/mgf1.h"

#include "crypto/hash/hash.h"
#include "crypto/hash/hasher.h"

namespace quorvan {

bool suitsRsaPadding(HashId hash) {
  return _qvHash::hasDigest(hash) && hash != HashId::Sha256TreeCombine;
}

void applyMgf1(HashId hash, ByteView seed, MutableBytes data) {
  Hasher hasher{hash};
  for (uint32_t counter = 0; !data.empty(); ++counter) {
    uint8_t counterBytes[sizeof counter];
    storeBe32(counterBytes, counter);
    const Digest mask = hasher.update(seed).update(counterBytes).finish();

    // With 32-byte digests, 50 bytes take 32 and then 18.
    const size_t count = std::min(mask.size(), data.size());
    for (size_t i = 0; i < count; ++i) data[i] ^= mask[i];
    data = data.subspan(count);
  }
  hasher.wipe();
}

}  // namespace quorvan
