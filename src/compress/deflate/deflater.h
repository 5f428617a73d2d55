#pragma once

#include <memory>

#include "compress/deflate/block_writer.h"

namespace quorvan {

// Compresses to raw deflate (RFC 1951), in pieces of any size and in bounded memory. Each member appends to
// `out` whatever is ready.
class Deflater {
public:
  static constexpr int defaultLevel = 6;

  // From 0, which only stores, to 9.
  explicit Deflater(int level = defaultLevel);

  void write(ByteView bytes, DataBuffer& out);

  // Makes all that was written so far decodable, and ends with 00 00 FF FF. The history is kept.
  void flush(DataBuffer& out);
  void finish(DataBuffer& out);
  // After `finish`: begins a new stream, and keeps the memory of the last.
  void restart();

private:
  struct Effort {
    uint16_t chainLength;  // Candidates tried at a position.
    uint16_t niceLength;   // A match this long ends the search.
    uint16_t lazyBelow;    // A shorter one is dropped if the next position has a better.
  };

  struct Match {
    unsigned length;
    unsigned distance;
  };

  static Effort effortOf(int level);

  void compressPending(bool isLast, DataBuffer& out);
  void findMatches(size_t end, bool isLast, DataBuffer& out);
  Match longestMatch(size_t at, size_t end, unsigned toBeat, unsigned tries);
  uint32_t insert(size_t at);
  void slide();

  const Effort m_effort;
  deflate::BlockWriter m_blocks;
  DataBuffer m_window;  // History, then the input that is still to be compressed.
  size_t m_pendingStart = 0;

  // Chains of earlier positions with the same next four bytes. A position is an index of `m_window` plus
  // `m_origin`, which starts so high that an empty head is out of reach.
  uint32_t m_origin = deflate::windowSize + 1;
  std::vector<uint32_t> m_heads;
  std::unique_ptr<uint16_t[]> m_backSteps;
};

}  // namespace quorvan
