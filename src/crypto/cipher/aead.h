#pragma once

#include <memory>

#include "crypto/cipher/block_cipher.h"

namespace quorvan {

// Authenticated encryption under one key, for any number of messages in either direction. Nothing is
// allocated after construction, and `out` may always be the input.
class Aead {
public:
  static constexpr size_t tagSize = 16;
  static constexpr size_t minTagSize = 12;
  using Tag = std::array<uint8_t, tagSize>;

  virtual ~Aead() = default;

  // GCM, over any cipher with 16-byte blocks. A nonce has any length from 1 byte.
  static std::unique_ptr<Aead> gcm(std::unique_ptr<BlockCipher> cipher);
  static std::unique_ptr<Aead> aesGcm(ByteView key);

  // RFC 8439. The key must have 32 bytes, and a nonce 12.
  static std::unique_ptr<Aead> chaCha20Poly1305(ByteView key);

  // A whole message, such as a TLS record. When the tag (12 to 16 bytes) is wrong, `out` is wiped.
  Tag seal(ByteView nonce, ByteView additionalData, ByteView plain, uint8_t* out);
  [[nodiscard]] bool open(ByteView nonce, ByteView additionalData, ByteView sealed, ByteView tag,
                          uint8_t* out);

  // A message in pieces, of which all but the last are whole blocks: 16 bytes for GCM, 64 for ChaCha20.
  virtual void start(ByteView nonce, ByteView additionalData) = 0;
  void encrypt(ByteView in, uint8_t* out);
  void decrypt(ByteView in, uint8_t* out);
  virtual Tag finish() = 0;
  [[nodiscard]] bool finishAndCheck(ByteView tag);

private:
  virtual void applyKeyStream(ByteView in, uint8_t* out) = 0;
  virtual void authenticate(ByteView cipherText) = 0;
};

}  // namespace quorvan
