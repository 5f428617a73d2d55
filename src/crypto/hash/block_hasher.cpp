#include "crypto/hash/block_hasher.h"

#include <cstring>

namespace quorvan {
namespace {

// Matches the writes of finishBigEndian and the reads of the compression.
void copyInSixteens(ByteView from, uint8_t* to) {
  for (; from.size() >= 16; from = from.subspan(16), to += 16) {
    std::memcpy(to, from.data(), 16);
    asm("" ::: "memory");  // Or the loop becomes one call of memcpy again.
  }
  copyBytes(from, to);
}

}  // namespace

void BlockHasher::update(ByteView data) {
  const size_t blockSize = m_algorithm->blockSize;
  m_byteCount += data.size();

  if (m_waiting > 0) {
    const size_t taken = std::min(data.size(), blockSize - m_waiting);
    std::copy_n(data.data(), taken, m_block + m_waiting);
    m_waiting += taken;
    if (m_waiting < blockSize) return;

    m_algorithm->transform(m_state, m_block, 1);
    data = data.subspan(taken);
  }

  if (data.size() >= blockSize) {
    const size_t count = data.size() / blockSize;
    m_algorithm->transform(m_state, data.data(), count);
    data = data.subspan(count * blockSize);
  }

  copyInSixteens(data, m_block);
  m_waiting = data.size();
}

Digest BlockHasher::finish() {
  Digest digest{m_algorithm->digestSize};
  m_algorithm->finish(*this, digest.data());

  m_state = m_algorithm->initial;
  m_byteCount = 0;
  m_waiting = 0;
  return digest;
}

void BlockHasher::wipe() {
  secureWipe(&m_state, sizeof m_state);
  secureWipe(m_block);
}

uint8_t* BlockHasher::pad(uint8_t marker, size_t reserved) {
  const size_t blockSize = m_algorithm->blockSize;
  m_block[m_waiting++] = marker;
  std::memset(m_block + m_waiting, 0, blockSize - m_waiting);

  if (m_waiting + reserved > blockSize) {
    transformLastBlock();
    std::memset(m_block, 0, blockSize);
  }
  return m_block + blockSize - reserved;
}

void finishLittleEndian(BlockHasher& hasher, uint8_t* digest) {
  storeLe64(hasher.pad(0x80, 8), hasher.bitCount());
  hasher.transformLastBlock();
  for (size_t i = 0; i < hasher.algorithm().digestSize / 4; ++i)
    storeLe32(digest + 4 * i, hasher.state().words[i]);
}

// The digest is written 16 bytes at a time: in PBKDF2 it is read back at once, and a read that spans several
// pending writes has to wait for them.
void finishBigEndian(BlockHasher& hasher, uint8_t* digest) {
  using FourWords = uint32_t __attribute__((vector_size(16)));
  storeBe64(hasher.pad(0x80, 8), hasher.bitCount());
  hasher.transformLastBlock();

  for (size_t at = 0; at < hasher.algorithm().digestSize; at += sizeof(FourWords)) {
    FourWords words;
    std::memcpy(&words, &hasher.state().words[at / 4], sizeof words);
    words = (words & 0x00ff00ff) << 8 | (words >> 8 & 0x00ff00ff);
    storeLe(digest + at, words << 16 | words >> 16);
  }
}

}  // namespace quorvan
