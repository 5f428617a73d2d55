#pragma once

#include "crypto/cipher/aes.h"

namespace quorvan {

// The counter mode of WinZip AES: the counter is little-endian and starts at 1. Calls may stop at any byte.
class LittleEndianCtr {
public:
  explicit LittleEndianCtr(ByteView key) : m_aes{key} {}
  ~LittleEndianCtr() { secureWipe(m_keyStream); }

  // Encrypts or decrypts; `out` may be the input.
  void ctrXorLittleEndianCounter(ByteView in, uint8_t* out);

private:
  void refill();

  _qvCryptAes2 m_aes;
  uint64_t m_counter = 0;
  uint8_t m_keyStream[512];
  size_t m_position = sizeof m_keyStream;
};

}  // namespace quorvan
