#pragma once

#include "crypto/cipher/block_cipher.h"

namespace quorvan {

// Twofish (Schneier and others, 1998) with its key-dependent S-boxes fully expanded.
class _qvCryptTwofish final : public BlockCipher {
public:
  // The key must have 16, 24 or 32 bytes.
  explicit _qvCryptTwofish(ByteView key);
  ~_qvCryptTwofish() override;

  void ecbEncrypt(const uint8_t* in, uint8_t* out, size_t count) const override;
  void ecbDecrypt(const uint8_t* in, uint8_t* out, size_t count) const override;

private:
  // The function F of a round, from the two words that it leaves unchanged.
  std::array<uint32_t, 2> feistel(uint32_t first, uint32_t second, int round) const;
  uint32_t g(uint32_t word) const;

  uint32_t m_subkeys[40];
  uint32_t m_boxes[4][256];
};

}  // namespace quorvan
