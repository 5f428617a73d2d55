/*
 * Mixes the key into a permutation of 256 values, then XORs data with bytes drawn from it. The
 * table and both indices persist between calls, so a stream may be split anywhere. For the same
 * reason discardWeakStart belongs before the first process.
 */
#include "crypto/cipher/arc4.h"

#include <utility>

namespace quorvan {

_qvCryptArc4::_qvCryptArc4(ByteView key) {
  for (uint32_t i = 0; i < 256; ++i) m_table[i] = i;
  for (size_t i = 0, j = 0; i < 256; ++i) {
    j = (j + m_table[i] + key[i % key.size()]) % 256;
    std::swap(m_table[i], m_table[j]);
  }
}

_qvCryptArc4::~_qvCryptArc4() {
  secureWipe(m_table, sizeof m_table);
}

void _qvCryptArc4::discardWeakStart() {
  uint8_t discarded[1536]{};
  process(discarded, discarded);
  secureWipe(discarded);
}

void _qvCryptArc4::process(ByteView in, uint8_t* out) {
  uint8_t i = m_i;
  uint8_t j = m_j;
  for (const uint8_t byte : in) {
    // The index wraps from 255 to 0 by itself, being a byte.
    const uint32_t first = m_table[++i];
    j = static_cast<uint8_t>(j + first);
    const uint32_t second = m_table[i] = m_table[j];
    m_table[j] = first;
    *out++ = static_cast<uint8_t>(byte ^ m_table[(first + second) % 256]);
  }
  m_i = i;
  m_j = j;
}

}  // namespace quorvan
