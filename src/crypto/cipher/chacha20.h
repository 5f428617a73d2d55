#pragma once

#include <array>

#include "core/bytes.h"

namespace quorvan {

// The ChaCha20 stream cipher, RFC 8439.
class _qvCryptChaCha {
public:
  static constexpr size_t blockSize = 64;
  static constexpr size_t nonceSize = 12;

  // The key must have 32 or 16 bytes.
  explicit _qvCryptChaCha(ByteView key);
  ~_qvCryptChaCha();

  // Starts a key stream. The nonce has 12 bytes, or the 8 of the original design that OpenSSH uses.
  void start(ByteView nonce, uint32_t counter);

  // Encrypts or decrypts; `out` may be the input. Every call begins a new block, so only the last one of a
  // message may end inside a block.
  void process(ByteView in, uint8_t* out);

private:
  std::array<uint32_t, 16> m_state{};
};

}  // namespace quorvan
