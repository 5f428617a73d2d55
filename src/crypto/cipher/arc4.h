#pragma once

#include "core/bytes.h"

namespace quorvan {

// The ARC4 stream cipher.
class _qvCryptArc4 {
public:
  static constexpr size_t maxKeySize = 256;

  // The key must have 1 to 256 bytes.
  explicit _qvCryptArc4(ByteView key);
  ~_qvCryptArc4();

  // Skips the first 1,536 bytes of key stream, as SSH does (RFC 4345).
  void discardWeakStart();

  // Encrypts or decrypts; `out` may be the input.
  void process(ByteView in, uint8_t* out);

private:
  uint32_t m_table[256];
  uint8_t m_i = 0;
  uint8_t m_j = 0;
};

}  // namespace quorvan
