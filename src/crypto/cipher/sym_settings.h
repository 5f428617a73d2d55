#pragma once

#include "crypto/cipher/cipher_id.h"
#include "crypto/cipher/padding.h"

namespace quorvan {

// The parameters of one symmetric encryption or decryption.
struct _qvSymSettings {
  _qvSymSettings() = default;

  // Takes the key length from the key.
  _qvSymSettings(CipherMode mode, ByteView key, ByteView iv = {}, Padding padding = Padding::Pkcs7);

  // The nearest length that the cipher has: 128, 192 or 256 for AES and Twofish; 32 to 448 for Blowfish; 56,
  // 112 or 168 for DES. The ciphers apply it to `keyLength` themselves.
  static int normalizeKeyLength(int bits, CipherId id);
  void setKeyLength(int bits, CipherId id) { keyLength = normalizeKeyLength(bits, id); }

  bool isAeadMode() const { return mode == CipherMode::Gcm || mode == CipherMode::Aead; }

  CipherMode mode = CipherMode::Cbc;
  Padding padding = Padding::Pkcs7;

  // In bits. A longer key is cut; a shorter one is filled with zeros for AES, DES and Blowfish.
  int keyLength = 256;
  DataBuffer key = DataBuffer::secure();

  // Cut or filled with zeros to what the mode needs. GCM uses all of it, and 12 zero bytes when it is empty.
  DataBuffer iv;

  // For GCM and AEAD. Encryption stores the tag here, and decryption expects it here.
  DataBuffer additionalData;
  DataBuffer tag;

  // Makes the tag of CipherMode::Aead travel behind the ciphertext as well. Decryption then takes the last 16
  // bytes as the tag, unless `tag` is set and they differ from it.
  bool appendsAeadTag = false;

  uint32_t initialCount = 0;  // ChaCha20's first block.
  int rc2EffectiveKeyLength = 128;
  bool arc4Discard = false;
};

}  // namespace quorvan
