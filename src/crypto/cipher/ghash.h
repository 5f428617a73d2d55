#pragma once

#include "crypto/cipher/block_cipher.h"

namespace quorvan {

// The universal hash of GCM. It is computed as POLYVAL over byte-reversed blocks (RFC 8452, appendix A),
// which needs no bit reflection; both the plain and the CPU's multiplication take constant time.
class Ghash {
public:
  using Element = __uint128_t;

  // This many blocks share one reduction.
  static constexpr size_t powerCount = 16;

  explicit Ghash(const CipherBlock& key);
  ~Ghash();

  void restart() { m_sum = 0; }

  // A last partial block is filled with zeros.
  void update(ByteView data);

  // Adds the block of the two lengths, returns the hash and starts again.
  CipherBlock finish(uint64_t firstSize, uint64_t secondSize);

private:
  void absorb(const uint8_t* blocks, size_t count);

  Element m_sum = 0;
  Element m_powers[powerCount];  // From the highest power of the key down to the key.
};

// The same on PCLMULQDQ.
Ghash::Element multiplyGhashX86(Ghash::Element a, Ghash::Element b);
void absorbGhashX86(Ghash::Element& sum, const Ghash::Element* powers, const uint8_t* blocks, size_t count);

}  // namespace quorvan
