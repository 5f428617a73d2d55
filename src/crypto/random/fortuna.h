#pragma once

#include <vector>

#include "core/data_buffer.h"
#include "crypto/cipher/aes.h"
#include "crypto/hash/hasher.h"

namespace quorvan {

// Fortuna (Ferguson and Schneier): 32 pools of SHA-256 feed the key of AES-256 in counter mode. Its output
// depends on the entropy it is given and on nothing else, so its owner must give it some and reseed before
// the first request.
class _qvPrngFortuna {
public:
  ~_qvPrngFortuna();

  // Every 32 bytes are one event, for the next pool in turn.
  void addEntropy(ByteView entropy);
  void prngReseed();
  void genRandom(MutableBytes out);

  // 32 bytes for each pool in use, and back. An import ignores what exceeds whole pools.
  DataBuffer exportEntropy();
  void importEntropy(ByteView exported);

private:
  void fortunaAddEntropy(ByteView event);
  void generateBlocks(const _qvCryptAes2& cipher, MutableBytes out);

  std::vector<Hasher> m_pools;
  size_t m_nextPool = 0;
  size_t m_bytesInFirstPool = 0;
  unsigned m_requests = 0;
  uint64_t m_reseeds = 0;
  std::array<uint8_t, 32> m_key{};
  __uint128_t m_counter = 0;
};

}  // namespace quorvan
