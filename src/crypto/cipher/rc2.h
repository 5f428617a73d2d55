#pragma once

#include "crypto/cipher/block_cipher.h"

namespace quorvan {

// RC2, RFC 2268.
class _qvCryptRc2 final : public BlockCipher {
public:
  static constexpr size_t maxKeySize = 128;

  // The key must have 1 to 128 bytes. An effective length outside 1 to 1024 bits means 1024.
  _qvCryptRc2(ByteView key, int effectiveBits);
  ~_qvCryptRc2() override;

  void ecbEncrypt(const uint8_t* in, uint8_t* out, size_t count) const override;
  void ecbDecrypt(const uint8_t* in, uint8_t* out, size_t count) const override;

private:
  uint16_t subkey(int index) const { return loadLe16(m_expanded + 2 * index); }

  uint8_t m_expanded[maxKeySize];
};

}  // namespace quorvan
