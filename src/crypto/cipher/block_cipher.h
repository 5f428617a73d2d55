#pragma once

#include <array>

#include "core/bytes.h"

namespace quorvan {

// One block of any cipher; those with 8-byte blocks use the first half.
using CipherBlock = std::array<uint8_t, 16>;

// out = a XOR b. `out` may be either input.
void xorBytes(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t size);

// Copies as much of `bytes` as fits and fills the rest with zeros: the rule for short keys and IVs.
template <size_t size>
std::array<uint8_t, size> zeroExtended(ByteView bytes) {
  std::array<uint8_t, size> result{};
  copyBytes(bytes.first(bytes.size() < size ? bytes.size() : size), result.data());
  return result;
}

// A keyed block cipher. It holds no state of a message, so one object serves both directions and any mode.
// Every operation takes `count` whole blocks, and `out` is either `in` or does not overlap it.
class BlockCipher {
public:
  virtual ~BlockCipher() = default;

  size_t blockSize() const { return m_blockSize; }

  virtual void ecbEncrypt(const uint8_t* in, uint8_t* out, size_t count) const = 0;
  virtual void ecbDecrypt(const uint8_t* in, uint8_t* out, size_t count) const = 0;

  // `chain` is the IV, and afterwards the last block of ciphertext.
  virtual void cbcEncrypt(CipherBlock& chain, const uint8_t* in, uint8_t* out, size_t count) const;
  virtual void cbcDecrypt(CipherBlock& chain, const uint8_t* in, uint8_t* out, size_t count) const;

  // XORs with the encrypted counter, whose last four bytes count up, big-endian, without carrying further.
  virtual void ctrXor(CipherBlock& counter, const uint8_t* in, uint8_t* out, size_t count) const;

protected:
  explicit BlockCipher(size_t blockSize) : m_blockSize{blockSize} {}

private:
  size_t m_blockSize;
};

}  // namespace quorvan
