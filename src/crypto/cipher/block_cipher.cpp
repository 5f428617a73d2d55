/*
 * Builds CBC and counter modes for a block cipher from its own ecbEncrypt and ecbDecrypt, for use
 * where the cipher has nothing faster. The chain or counter is updated in place, so a long message
 * can be processed over several calls. Counts are in whole blocks.
 */
#include "crypto/cipher/block_cipher.h"

#include <algorithm>

namespace quorvan {
namespace {

// The modes whose blocks are independent hand the cipher this many bytes at a time.
constexpr size_t batchSize = 512;

}  // namespace

void xorBytes(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t size) {
  size_t i = 0;
  // Each step reads both inputs before it writes, so `out` may be either of them.
  for (; i + 8 <= size; i += 8) storeLe64(out + i, loadLe64(a + i) ^ loadLe64(b + i));
  for (; i < size; ++i) out[i] = a[i] ^ b[i];
}

void BlockCipher::cbcEncrypt(CipherBlock& chain, const uint8_t* in, uint8_t* out, size_t count) const {
  for (; count > 0; --count, in += m_blockSize, out += m_blockSize) {
    xorBytes(chain.data(), in, chain.data(), m_blockSize);
    ecbEncrypt(chain.data(), chain.data(), 1);
    std::copy_n(chain.data(), m_blockSize, out);
  }
}

void BlockCipher::cbcDecrypt(CipherBlock& chain, const uint8_t* in, uint8_t* out, size_t count) const {
  // The chain followed by the batch's ciphertext: each plain byte finds its XOR partner at the
  // same offset, even when decryption in place has overwritten the input.
  uint8_t previous[sizeof chain + batchSize];

  for (size_t done = 0, total = count * m_blockSize; done < total; done += batchSize) {
    const size_t size = std::min(total - done, batchSize);
    std::copy_n(chain.data(), m_blockSize, previous);
    std::copy_n(in + done, size, previous + m_blockSize);
    std::copy_n(previous + size, m_blockSize, chain.data());

    ecbDecrypt(in + done, out + done, size / m_blockSize);
    xorBytes(out + done, previous, out + done, size);
  }
}

void BlockCipher::ctrXor(CipherBlock& counter, const uint8_t* in, uint8_t* out, size_t count) const {
  // The last four bytes count, big-endian, and wrap to 0 without a carry into the rest.
  uint8_t* lowWord = counter.data() + m_blockSize - 4;
  uint8_t keyStream[batchSize];

  for (size_t done = 0, total = count * m_blockSize; done < total; done += batchSize) {
    const size_t size = std::min(total - done, batchSize);
    for (size_t offset = 0; offset < size; offset += m_blockSize) {
      std::copy_n(counter.data(), m_blockSize, keyStream + offset);
      storeBe32(lowWord, loadBe32(lowWord) + 1);
    }

    ecbEncrypt(keyStream, keyStream, size / m_blockSize);
    xorBytes(in + done, keyStream, out + done, size);
  }
}

}  // namespace quorvan
