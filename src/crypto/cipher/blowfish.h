#pragma once

#include "crypto/cipher/block_cipher.h"

namespace quorvan {

// The subkeys and S-boxes of Blowfish, starting as the digits of pi. bcrypt expands them over and over.
class BlowfishState {
public:
  BlowfishState();
  ~BlowfishState();

  // The Blowfish key schedule. The key must not be empty.
  void expand0State(ByteView key) { expandState({}, key); }

  // The same with `data` mixed into every block, as bcrypt defines it.
  void expandState(ByteView data, ByteView key);

  void encipher(uint32_t& left, uint32_t& right) const;
  void decipher(uint32_t& left, uint32_t& right) const;

  // The last step of bcrypt, over whole big-endian blocks.
  void encipher64Times(MutableBytes text) const;

private:
  static constexpr int subkeyCount = 18;

  uint32_t feistel(uint32_t half) const;

  // The P-array, then the four S-boxes.
  uint32_t m_words[subkeyCount + 4 * 256];
};

// Blowfish. The legacy variant reads and writes the two halves of a block low byte first.
class _qvCryptBlowfish final : public BlockCipher {
public:
  enum class ByteOrder { Standard, Legacy };

  // The key must not be empty.
  explicit _qvCryptBlowfish(ByteView key, ByteOrder order = ByteOrder::Standard);

  void ecbEncrypt(const uint8_t* in, uint8_t* out, size_t count) const override;
  void ecbDecrypt(const uint8_t* in, uint8_t* out, size_t count) const override;

private:
  template <auto rounds>
  void transform(const uint8_t* in, uint8_t* out, size_t count) const;

  BlowfishState m_state;
  ByteOrder m_order;
};

}  // namespace quorvan
