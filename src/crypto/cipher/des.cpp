/*
 * Encrypts and decrypts 8-byte blocks with DES or triple DES through one routine, transform, which
 * only follows the round keys it is given. The constructor prepares two lists of them, one for
 * each direction, so direction is purely a matter of key order. The S-boxes and the round
 * permutation are merged into lookup tables at compile time, and the initial and final
 * permutations are done with bit exchanges. After construction the object does not change, so
 * calls on separate blocks are independent.
 */
#include "crypto/cipher/des.h"

#include <algorithm>

namespace quorvan {
namespace {

// The tables count bits from 1, starting at the most significant.
constexpr uint8_t permutedChoice1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                         10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                         63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                         14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// Read in groups of six, each group being the key bits of one S-box.
constexpr uint8_t permutedChoice2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                         26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                         51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t roundPermutation[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                          2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// The rotations add up to 28, the width of a half, so the halves are back where they began after
// round 16.
constexpr uint8_t keyRotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// A row is sixteen hexadecimal digits, column 0 first.
constexpr uint64_t sBoxRows[8][4] = {
    {0xe4d12fb83a6c5907, 0x0f74e2d1a6cb9538, 0x41e8d62bfc973a50, 0xfc8249175b3ea06d},
    {0xf18e6b34972dc05a, 0x3d47f28ec01a69b5, 0x0e7ba4d158c6932f, 0xd8a13f42b67c05e9},
    {0xa09e63f51dc7b428, 0xd709346a285ecbf1, 0xd6498f30b12c5ae7, 0x1ad069874fe3b52c},
    {0x7de3069a1285bc4f, 0xd8b56f03472c1ae9, 0xa690cb7df13e5284, 0x3f06a1d8945bc72e},
    {0x2c417ab6853fd0e9, 0xeb2c47d150fa3986, 0x421bad78f9c5630e, 0xb8c71e2d6f09a453},
    {0xc1af92680d34e75b, 0xaf427c9561de0b38, 0x9ef528c3704a1db6, 0x432c95fabe17608d},
    {0x4b2ef08d3c975a61, 0xd0b7491ae35c2f86, 0x14bdc37eaf680592, 0x6bd814a7950fe23c},
    {0xd2846fb1a93e50c7, 0x1fd8a374c56b0e92, 0x7b419ce206adf358, 0x21e74a8dfc90356b},
};

// `width` is the number of bits in `value`, and the first table entry gives the top bit of the
// result. With width 32, position 16 is reached by a shift of 16.
constexpr uint64_t permute(uint64_t value, int width, std::span<const uint8_t> table) {
  uint64_t result = 0;
  for (const uint8_t position : table) result = result << 1 | ((value >> (width - position)) & 1);
  return result;
}

// Each S-box with the permutation P already applied.
constexpr auto roundTables = [] {
  std::array<std::array<uint32_t, 64>, 8> tables{};
  for (int box = 0; box < 8; ++box) {
    for (int input = 0; input < 64; ++input) {
      // The outer two of the six bits choose the row and the inner four the column. Input 38 is
      // 100110, so row 2 and column 3, which in the first box holds 8. Its single bit is moved by
      // the permutation, and the table entry becomes 0x00800000.
      const int row = ((input >> 4) & 2) | (input & 1);
      const int column = (input >> 1) & 15;
      const uint64_t output = (sBoxRows[box][row] >> (60 - 4 * column)) & 15;
      tables[box][input] = static_cast<uint32_t>(permute(output << (28 - 4 * box), 32, roundPermutation));
    }
  }
  return tables;
}();

// The rotation replaces the expansion step. For box 0 a rotation by 5 brings bits 32, 1, 2, 3, 4
// and 5 into the low six places, and the other boxes follow 4 bits apart. The boxes set different
// output bits, so OR combines them.
inline uint32_t feistel(uint32_t half, const std::array<uint8_t, 8>& key) {
  uint32_t result = 0;
#pragma GCC unroll 8
  for (int box = 0; box < 8; ++box)
    result |= roundTables[box][(std::rotl(half, 4 * box + 5) ^ key[box]) & 63];
  return result;
}

// Swaps the bits of `low` under the mask with those of `high` that lie `distance` places higher.
// With distance 4, high 0xa0 and low 0x05 differ by 0xf and become 0x50 and 0x0a.
inline void exchangeBits(uint32_t& high, uint32_t& low, int distance, uint32_t mask) {
  const uint32_t difference = ((high >> distance) ^ low) & mask;
  low ^= difference;
  high ^= difference << distance;
}

// IP transposes the block as a matrix of bits, which five exchanges between the halves do.
inline void initialPermutation(uint32_t& left, uint32_t& right) {
  exchangeBits(left, right, 4, 0x0f0f0f0f);
  exchangeBits(left, right, 16, 0x0000ffff);
  exchangeBits(right, left, 2, 0x33333333);
  exchangeBits(right, left, 8, 0x00ff00ff);
  exchangeBits(left, right, 1, 0x55555555);
}

// Each exchange undoes itself, so the same five in reverse order invert the initial permutation.
inline void finalPermutation(uint32_t& left, uint32_t& right) {
  exchangeBits(left, right, 1, 0x55555555);
  exchangeBits(right, left, 8, 0x00ff00ff);
  exchangeBits(right, left, 2, 0x33333333);
  exchangeBits(left, right, 16, 0x0000ffff);
  exchangeBits(left, right, 4, 0x0f0f0f0f);
}

}  // namespace

_qvCryptDes::_qvCryptDes(ByteView key) : BlockCipher{8}, m_stages{key.size() <= 8 ? 1 : 3} {
  auto whole = zeroExtended<24>(key);
  // Two-key triple DES uses the first key again for the third stage. For single DES the copy has
  // no effect, as one stage is run.
  if (key.size() <= 16) std::copy_n(&whole[0], 8, &whole[16]);
  for (int stage = 0; stage < m_stages; ++stage)
    desKeySchedule(&whole[8 * stage], m_encryption + roundsPerStage * stage);
  secureWipe(whole);

  // Decrypting is running the round keys backwards: so does the middle stage, and so does the whole inverse.
  if (m_stages == 3) std::reverse(m_encryption + roundsPerStage, m_encryption + 2 * roundsPerStage);
  // Reversing the entire list swaps the first and last stages and turns each one around. The
  // middle stage was reversed once already, so it now runs forwards.
  std::reverse_copy(m_encryption, m_encryption + roundsPerStage * m_stages, m_decryption);
}

_qvCryptDes::~_qvCryptDes() {
  secureWipe(m_encryption, sizeof m_encryption);
  secureWipe(m_decryption, sizeof m_decryption);
}

void _qvCryptDes::desKeySchedule(const uint8_t* key, RoundKey* roundKeys) {
  constexpr uint64_t halfMask = (1 << 28) - 1;
  // The choice takes 56 of the 64 key bits; the lowest bit of each byte is parity and is dropped.
  const uint64_t chosen = permute(loadBe64(key), 64, permutedChoice1);
  uint64_t halves[2] = {chosen >> 28, chosen & halfMask};

  for (int round = 0; round < roundsPerStage; ++round) {
    const int by = keyRotations[round];
    for (uint64_t& half : halves) half = (half << by | half >> (28 - by)) & halfMask;

    const uint64_t bits = permute(halves[0] << 28 | halves[1], 56, permutedChoice2);
    for (int box = 0; box < 8; ++box) roundKeys[round][box] = (bits >> (42 - 6 * box)) & 63;
  }
}

// The permutations between the stages of triple DES cancel.
void _qvCryptDes::transform(const RoundKey* roundKeys, const uint8_t* in, uint8_t* out, size_t count) const {
  for (; count > 0; --count, in += 8, out += 8) {
    // Both halves are loaded before anything is stored, so a block may be transformed in place.
    uint32_t left = loadBe32(in);
    uint32_t right = loadBe32(in + 4);
    initialPermutation(left, right);

    for (int stage = 0; stage < m_stages; ++stage) {
      const RoundKey* keys = roundKeys + roundsPerStage * stage;
      // Two rounds a pass let the halves trade roles without being swapped.
      for (int round = 0; round < roundsPerStage; round += 2) {
        left ^= feistel(right, keys[round]);
        right ^= feistel(left, keys[round + 1]);
      }
      // DES gives out the halves in crossed order after round 16, and the next stage takes them in
      // that order too.
      std::swap(left, right);
    }

    finalPermutation(left, right);
    storeBe32(out, left);
    storeBe32(out + 4, right);
  }
}

void _qvCryptDes::ecbEncrypt(const uint8_t* in, uint8_t* out, size_t count) const {
  transform(m_encryption, in, out, count);
}

void _qvCryptDes::ecbDecrypt(const uint8_t* in, uint8_t* out, size_t count) const {
  transform(m_decryption, in, out, count);
}

}  // namespace quorvan
