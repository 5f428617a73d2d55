#pragma once

#include "crypto/hash/digest.h"

namespace quorvan {

// The chaining value of any of the digests; each algorithm uses one member throughout.
union ChainingState {
  uint8_t bytes[64];
  uint32_t words[10];
  uint64_t lanes[25];
};

class BlockHasher;

// A digest that takes its message in blocks. Each algorithm defines one of these in its own file.
struct DigestAlgorithm {
  size_t blockSize;
  size_t digestSize;
  ChainingState initial;
  void (*transform)(ChainingState& state, const uint8_t* blocks, size_t count);
  void (*finish)(BlockHasher& hasher, uint8_t* digest);
};

// Cuts a message of any pieces into the blocks of one algorithm. Whole blocks are never copied.
class BlockHasher {
public:
  static constexpr size_t maxBlockSize = 144;

  explicit BlockHasher(const DigestAlgorithm& algorithm)
      : m_algorithm{&algorithm}, m_state{algorithm.initial} {}

  void update(ByteView data);

  // Returns the digest and starts a new message.
  Digest finish();

  // Takes the place of `prefix`, which has the same algorithm and has hashed whole blocks. Cheaper than a
  // copy.
  void resumeFrom(const BlockHasher& prefix) {
    m_state = prefix.m_state;
    m_byteCount = prefix.m_byteCount;
    m_waiting = 0;
  }

  // Erases the state, for a message that was secret.
  void wipe();

  // What the algorithms' finishing steps work with.
  const DigestAlgorithm& algorithm() const { return *m_algorithm; }
  ChainingState& state() { return m_state; }
  uint64_t bitCount() const { return m_byteCount * 8; }
  size_t bytesWaiting() const { return m_waiting; }

  // Appends the marker and zero bytes until `reserved` bytes of a block are left, and returns those, zeroed.
  // With nothing reserved the block is merely filled.
  uint8_t* pad(uint8_t marker, size_t reserved);
  void transformLastBlock() { m_algorithm->transform(m_state, m_block, 1); }

private:
  const DigestAlgorithm* m_algorithm;
  ChainingState m_state;
  uint64_t m_byteCount = 0;
  size_t m_waiting = 0;
  uint8_t m_block[maxBlockSize]{};
};

// The finishing steps shared by MD4, MD5 and RIPEMD, and by SHA-1, SHA-224 and SHA-256.
void finishLittleEndian(BlockHasher& hasher, uint8_t* digest);
void finishBigEndian(BlockHasher& hasher, uint8_t* digest);

}  // namespace quorvan
