#include "crypto/hash/haval.h"

#include <bit>

#include "crypto/hash/pi_words.h"

namespace quorvan {
namespace {

constexpr size_t blockSize = 128;
constexpr int minPasses = 3;
constexpr int maxPasses = 5;
constexpr int minWords = 4;
constexpr int stateWords = 8;
constexpr int version = 1;

constexpr uint8_t wordOrder[maxPasses][32] = {
    {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
     16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31},
    {5,  14, 26, 18, 11, 28, 7,  16, 0,  23, 20, 22, 1, 10, 4,  8,
     30, 3,  21, 9,  17, 24, 29, 6,  19, 12, 15, 13, 2, 25, 31, 27},
    {19, 9,  4, 20, 28, 17, 8,  22, 29, 14, 25, 12, 24, 30, 16, 26,
     31, 15, 7, 3,  1,  0,  18, 27, 13, 6,  21, 10, 23, 11, 5,  2},
    {24, 4,  0,  14, 2, 7,  28, 23, 26, 6,  30, 20, 18, 25, 19, 3,
     22, 11, 31, 21, 8, 27, 12, 9,  1,  29, 5,  15, 17, 10, 16, 13},
    {27, 3, 21, 26, 17, 11, 20, 29, 19, 0,  12, 7,  13, 8, 31, 10,
     5,  9, 14, 30, 18, 6,  28, 24, 2,  23, 16, 22, 4,  1, 25, 15},
};

// By number of passes and pass: the words that become x6 to x0 of the pass's function.
constexpr uint8_t permutations[3][maxPasses][7] = {
    {{1, 0, 3, 5, 6, 2, 4}, {4, 2, 1, 0, 5, 3, 6}, {6, 1, 2, 3, 4, 5, 0}},
    {{2, 6, 1, 4, 5, 3, 0}, {3, 5, 2, 0, 1, 6, 4}, {1, 4, 3, 6, 0, 2, 5}, {6, 4, 0, 5, 2, 1, 3}},
    {{3, 4, 1, 0, 5, 2, 6},
     {6, 2, 1, 0, 3, 4, 5},
     {2, 6, 0, 4, 3, 1, 5},
     {1, 5, 3, 2, 0, 4, 6},
     {2, 5, 0, 6, 4, 3, 1}},
};

// By digest length, 4 to 7 words: the bit fields into which the surplus words are cut.
constexpr uint32_t foldedFields[4][7] = {
    {0x000000ff, 0x0000ff00, 0x00ff0000, 0xff000000},
    {0x0000003f, 0x00000fc0, 0x0007f000, 0x01f80000, 0xfe000000},
    {0x0000001f, 0x000003e0, 0x0000fc00, 0x001f0000, 0x03e00000, 0xfc000000},
    {0xf8000000, 0x07c00000, 0x003c0000, 0x0003e000, 0x00001e00, 0x000001f0, 0x0000000f},
};

constexpr uint32_t mix(int pass, uint32_t x6, uint32_t x5, uint32_t x4, uint32_t x3, uint32_t x2, uint32_t x1,
                       uint32_t x0) {
  switch (pass) {
    case 0: return (x1 & (x0 ^ x4)) ^ (x2 & x5) ^ (x3 & x6) ^ x0;
    case 1: return (x2 & ((x1 & ~x3) ^ (x4 & x5) ^ x6 ^ x0)) ^ (x4 & (x1 ^ x5)) ^ (x3 & x5) ^ x0;
    case 2: return (x3 & ((x1 & x2) ^ x6 ^ x0)) ^ (x1 & x4) ^ (x2 & x5) ^ x0;
    case 3:
      return (x4 & ((x5 & ~x2) ^ (x3 & ~x6) ^ x1 ^ x6 ^ x0)) ^ (x3 & ((x1 & x2) ^ x5 ^ x6)) ^ (x2 & x6) ^ x0;
    default: return (x0 & ((x1 & x2 & x3) ^ ~x5)) ^ (x1 & x4) ^ (x2 & x5) ^ (x3 & x6);
  }
}

template <int passes>
void transform(ChainingState& state, const uint8_t* blocks, size_t count) {
  for (; count > 0; --count, blocks += blockSize) {
    std::array<uint32_t, stateWords> t;
    std::copy_n(state.words, stateWords, t.begin());

#pragma GCC unroll 5
    for (int pass = 0; pass < passes; ++pass) {
      const uint8_t* from = permutations[passes - minPasses][pass];
      for (int step = 0; step < 32; ++step) {
        const uint32_t mixed =
            mix(pass, t[from[0]], t[from[1]], t[from[2]], t[from[3]], t[from[4]], t[from[5]], t[from[6]]);
        const uint32_t constant = pass == 0 ? 0 : piWords[stateWords + 32 * (pass - 1) + step];
        const uint32_t word = loadLe32(blocks + 4 * wordOrder[pass][step]);
        t = {std::rotr(mixed, 7) + std::rotr(t[7], 11) + word + constant,
             t[0],
             t[1],
             t[2],
             t[3],
             t[4],
             t[5],
             t[6]};
      }
    }

    for (int i = 0; i < stateWords; ++i) state.words[i] += t[i];
  }
}

// Each word of a short digest receives one field of every surplus word.
void tailor(uint32_t* words, int length) {
  const uint32_t* fields = foldedFields[length - minWords];
  for (int i = 0; i < length; ++i) {
    uint32_t gathered = 0;
    uint32_t field = 0;
    for (int surplus = 0; surplus < stateWords - length; ++surplus) {
      field = fields[(i + length - surplus) % length];
      gathered |= words[stateWords - 1 - surplus] & field;
    }
    words[i] += std::rotr(gathered, std::countr_zero(field));
  }
}

template <int passes>
void finish(BlockHasher& hasher, uint8_t* digest) {
  const int length = static_cast<int>(hasher.algorithm().digestSize / 4);
  uint8_t* tail = hasher.pad(0x01, 10);
  storeLe16(tail, static_cast<uint16_t>(32 * length << 6 | passes << 3 | version));
  storeLe64(tail + 2, hasher.bitCount());
  hasher.transformLastBlock();

  if (length < stateWords) tailor(hasher.state().words, length);
  for (int i = 0; i < length; ++i) storeLe32(digest + 4 * i, hasher.state().words[i]);
}

template <int passes>
constexpr auto variantsWith() {
  ChainingState initial{.words = {}};
  std::copy_n(piWords, stateWords, initial.words);

  std::array<DigestAlgorithm, stateWords - minWords + 1> variants{};
  for (size_t i = 0; i < variants.size(); ++i)
    variants[i] = {blockSize, 4 * (minWords + i), initial, transform<passes>, finish<passes>};
  return variants;
}

constexpr std::array variants{variantsWith<3>(), variantsWith<4>(), variantsWith<5>()};

}  // namespace

const DigestAlgorithm& Haval2::algorithm() const {
  return variants[std::clamp(passes, minPasses, maxPasses) - minPasses]
                 [std::clamp(numBits / 32, minWords, stateWords) - minWords];
}

}  // namespace quorvan
