/*
 * Carries a message through a block cipher segment by segment. ECB and CBC pass whole blocks
 * straight to the cipher; the other modes XOR the text with key stream, made one block at a time
 * or, for CTR, in bulk. m_chain, m_keyStream and m_position together mark the place in the stream,
 * so segments must come in message order until loadIv starts afresh.
 */
#include "crypto/cipher/block_modes.h"

#include <algorithm>

#include "core/log_base.h"

namespace quorvan {

// The base is initialized before the members, so blockSize() is read while `cipher` still owns the
// object.
BlockModeCrypt::BlockModeCrypt(std::unique_ptr<BlockCipher> cipher, CipherMode mode,
                               CipherDirection direction, ByteView iv)
    : _qvCrypt{cipher->blockSize()},
      m_cipher{std::move(cipher)},
      m_mode{mode},
      m_encrypts{direction == CipherDirection::Encrypt},
      m_chain{zeroExtended<16>(iv)} {}

void BlockModeCrypt::loadIv(ByteView iv) {
  m_chain = zeroExtended<16>(iv);
  // Drops what is left of a key stream block made from the old IV.
  m_position = 0;
}

bool BlockModeCrypt::processSegment(ByteView in, uint8_t* out, LogBase& log) {
  const size_t blockSize = chunkUnit();
  if (m_mode == CipherMode::Ecb || m_mode == CipherMode::Cbc) {
    if (in.size() % blockSize != 0) return failForPartialBlock(in.size(), log);
    processBlocks(in.data(), out, in.size() / blockSize);
    return true;
  }

  for (size_t done = 0; done < in.size();) {
    const size_t wholeBlocks = (in.size() - done) / blockSize;
    // Bulk work must start on a block boundary. With 16-byte blocks, m_position 10 and 40 bytes of
    // input, the passes take 6 bytes, then two whole blocks, then 2 bytes, which leaves m_position
    // at 2.
    if (m_mode == CipherMode::Ctr && m_position == 0 && wholeBlocks > 0) {
      ctrProcess(&in[done], out + done, wholeBlocks);
      done += wholeBlocks * blockSize;
    } else {
      done += processWithinBlock(in.subspan(done), out + done);
    }
  }
  return true;
}

bool BlockModeCrypt::failForPartialBlock(size_t size, LogBase& log) const {
  if (m_mode == CipherMode::Ecb) {
    log.logError(m_encrypts ? "ECB input not a multiple of the cipher block size."
                            : "ECB decrypt input not a multiple of the cipher block size.");
  } else {
    log.logError(m_encrypts ? "CBC input not a multiple of the cipher block size."
                            : "CBC decrypt input not a multiple of the cipher block size.");
  }
  log.logDataLong("inputLen", static_cast<int64_t>(size));
  log.logDataLong("cipherBlockSize", static_cast<int64_t>(chunkUnit()));
  return false;
}

void BlockModeCrypt::processBlocks(const uint8_t* in, uint8_t* out, size_t count) {
  if (m_mode == CipherMode::Ecb)
    return m_encrypts ? m_cipher->ecbEncrypt(in, out, count) : m_cipher->ecbDecrypt(in, out, count);
  return m_encrypts ? m_cipher->cbcEncrypt(m_chain, in, out, count)
                    : m_cipher->cbcDecrypt(m_chain, in, out, count);
}

// The cipher counts in the last word only, so runs end where that word wraps and the carry is made here.
void BlockModeCrypt::ctrProcess(const uint8_t* in, uint8_t* out, size_t count) {
  const size_t lowWord = chunkUnit() - 4;
  for (size_t done = 0; done < count;) {
    // Needs 64 bits, as a low word of 0 gives 2^32. It is at least 1, so each pass advances: from
    // 0xfffffffe, five blocks run as 2 and then 3.
    const uint64_t untilWrap = (uint64_t{1} << 32) - loadBe32(&m_chain[lowWord]);
    const size_t run = std::min<uint64_t>(count - done, untilWrap);
    m_cipher->ctrXor(m_chain, in + done * chunkUnit(), out + done * chunkUnit(), run);
    done += run;

    bool carry = run == untilWrap;
    for (size_t i = lowWord; carry && i > 0; --i) carry = ++m_chain[i - 1] == 0;
  }
}

void BlockModeCrypt::nextKeyStreamBlock() {
  if (m_mode == CipherMode::Ctr) {
    // Zeros XORed with the encrypted counter leave the bare key stream, and ctrProcess moves the
    // counter on.
    m_keyStream = {};
    ctrProcess(m_keyStream.data(), m_keyStream.data(), 1);
    return;
  }

  m_cipher->ecbEncrypt(m_chain.data(), m_keyStream.data(), 1);
  if (m_mode == CipherMode::Ofb) m_chain = m_keyStream;
}

// Goes as far as the current block of key stream reaches, and returns the number of bytes.
size_t BlockModeCrypt::processWithinBlock(ByteView in, uint8_t* out) {
  if (m_position == 0) nextKeyStreamBlock();

  const size_t size = std::min(in.size(), chunkUnit() - m_position);
  const bool feedsBack = m_mode == CipherMode::Cfb;
  // The feedback is ciphertext in both directions. When decrypting, it is saved before the XOR,
  // because `out` may be the input and would overwrite it.
  if (feedsBack && !m_encrypts) std::copy_n(in.data(), size, &m_chain[m_position]);
  xorBytes(in.data(), &m_keyStream[m_position], out, size);
  if (feedsBack && m_encrypts) std::copy_n(out, size, &m_chain[m_position]);

  m_position += size;
  if (m_position == chunkUnit()) m_position = 0;
  return size;
}

}  // namespace quorvan
