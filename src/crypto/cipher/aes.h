#pragma once

#include "crypto/cipher/block_cipher.h"

namespace quorvan {

// The round keys of one direction, as little-endian columns.
struct AesRoundKeys {
  uint32_t keys[15][4];
  int rounds;
};

// AES, FIPS 197.
class _qvCryptAes2 final : public BlockCipher {
public:
  // A key of another length than 16, 24 or 32 bytes is filled with zeros to the next of these, or cut to 32.
  explicit _qvCryptAes2(ByteView key);
  ~_qvCryptAes2() override;

  void ecbEncrypt(const uint8_t* in, uint8_t* out, size_t count) const override;
  void ecbDecrypt(const uint8_t* in, uint8_t* out, size_t count) const override;
  void cbcEncrypt(CipherBlock& chain, const uint8_t* in, uint8_t* out, size_t count) const override;
  void cbcDecrypt(CipherBlock& chain, const uint8_t* in, uint8_t* out, size_t count) const override;
  void ctrXor(CipherBlock& counter, const uint8_t* in, uint8_t* out, size_t count) const override;

private:
  void expandKey(ByteView key);
  void invertKeys();

  bool m_hasAesNi;
  AesRoundKeys m_encryption;
  AesRoundKeys m_decryption;
};

}  // namespace quorvan
