/*
 * Encrypts counters in batches of 512 bytes and XORs the result over the data; m_position marks
 * the first unused byte, so the next call continues there.
 */
#include "crypto/cipher/little_endian_ctr.h"

#include <algorithm>

namespace quorvan {

void LittleEndianCtr::ctrXorLittleEndianCounter(ByteView in, uint8_t* out) {
  for (size_t done = 0; done < in.size();) {
    if (m_position == sizeof m_keyStream) refill();

    const size_t size = std::min(in.size() - done, sizeof m_keyStream - m_position);
    xorBytes(&in[done], m_keyStream + m_position, out + done, size);
    m_position += size;
    done += size;
  }
}

void LittleEndianCtr::refill() {
  // Counting up first makes the first block 1.
  for (size_t offset = 0; offset < sizeof m_keyStream; offset += 16)
    storeLe<__uint128_t>(m_keyStream + offset, ++m_counter);
  m_aes.ecbEncrypt(m_keyStream, m_keyStream, sizeof m_keyStream / 16);
  m_position = 0;
}

}  // namespace quorvan
