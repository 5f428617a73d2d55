#pragma once

#include "crypto/cipher/block_cipher.h"

namespace quorvan {

// DES and triple DES, FIPS 46-3.
class _qvCryptDes final : public BlockCipher {
public:
  // Up to 8 bytes give single DES, up to 16 two-key and more three-key triple DES. Missing bytes are zero.
  explicit _qvCryptDes(ByteView key);
  ~_qvCryptDes() override;

  void ecbEncrypt(const uint8_t* in, uint8_t* out, size_t count) const override;
  void ecbDecrypt(const uint8_t* in, uint8_t* out, size_t count) const override;

private:
  static constexpr int roundsPerStage = 16;

  // The six key bits of each S-box.
  using RoundKey = std::array<uint8_t, 8>;

  static void desKeySchedule(const uint8_t* key, RoundKey* roundKeys);
  void transform(const RoundKey* roundKeys, const uint8_t* in, uint8_t* out, size_t count) const;

  int m_stages;
  RoundKey m_encryption[3 * roundsPerStage];
  RoundKey m_decryption[3 * roundsPerStage];
};

}  // namespace quorvan
