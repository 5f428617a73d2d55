/*
 * Encrypts and decrypts 16-byte blocks with tables worked out beforehand. The fixed tables q and
 * mdsColumns are built at compile time and feed hOfByte, from which the constructor derives both
 * the 40 subkeys and the key-dependent m_boxes. After that g needs just four lookups per word, and
 * the block functions only read the object. Both directions share feistel: decryption runs the
 * same rounds from last to first, with the two sets of whitening keys exchanged.
 */
#include "crypto/cipher/twofish.h"

#include "crypto/cipher/galois_field.h"

namespace quorvan {
namespace {

constexpr int rounds = 16;
// Subkeys 0 to 3 whiten the input, 4 to 7 the output, and 8 to 39 serve the sixteen rounds in
// pairs.
constexpr int outputWhitening = 4;
constexpr int firstRoundKey = 8;

// Section 4.3.5: the four 4-bit boxes of q0 and q1, as sixteen hexadecimal digits each.
constexpr uint64_t nibbleBoxes[2][4] = {
    {0x817d6f320b59eca4, 0xecb81235f4a6709d, 0xba5e6d90c8f32471, 0xd7f4126e9b3085ca},
    {0x28bdf76e31940ac5, 0x1e2b4c376da5f908, 0x4c75169a0ed82b3f, 0xb951c3de647f208a},
};

constexpr auto q = [] {
  std::array<std::array<uint8_t, 256>, 2> tables{};
  for (int which = 0; which < 2; ++which) {
    for (unsigned x = 0; x < 256; ++x) {
      unsigned a = x >> 4, b = x & 15;
      for (int box = 0; box < 4; box += 2) {
        // The low nibble is rotated right by one within four bits: b << 3 brings its lowest bit to
        // the top, and & 15 drops the rest. For x = 0 in the first table, a and b go from 0 and 0
        // to 8 and 14, then to 9 and 10, which gives 0xa9.
        const unsigned mixed = (a ^ (b >> 1) ^ (b << 3) ^ (a << 3)) & 15;
        a = (nibbleBoxes[which][box] >> (60 - 4 * (a ^ b))) & 15;
        b = (nibbleBoxes[which][box + 1] >> (60 - 4 * mixed)) & 15;
      }
      tables[which][x] = static_cast<uint8_t>(b << 4 | a);
    }
  }
  return tables;
}();

// Section 4.3.2: which q each byte passes before word i of the list, and which at the end.
constexpr uint8_t qBeforeWord[4][4] = {{0, 0, 1, 1}, {0, 1, 0, 1}, {1, 1, 0, 0}, {1, 0, 0, 1}};
constexpr uint8_t qAtEnd[4] = {1, 0, 1, 0};

constexpr unsigned mdsPolynomial = 0x169;
constexpr uint8_t mds[4][4] = {
    {0x01, 0xef, 0x5b, 0x5b}, {0x5b, 0xef, 0xef, 0x01}, {0xef, 0x5b, 0x01, 0xef}, {0xef, 0x01, 0xef, 0x5b}};

constexpr unsigned reedSolomonPolynomial = 0x14d;
constexpr uint8_t reedSolomon[4][8] = {
    {0x01, 0xa4, 0x55, 0x87, 0x5a, 0x58, 0xdb, 0x9e},
    {0xa4, 0x56, 0x82, 0xf3, 0x1e, 0xc6, 0x68, 0xe5},
    {0x02, 0xa1, 0xfc, 0xc1, 0x47, 0xae, 0x3d, 0x19},
    {0xa4, 0x55, 0x87, 0x5a, 0x58, 0xdb, 0x9e, 0x03},
};

// The last q and the MDS matrix, for each byte position.
constexpr auto mdsColumns = [] {
  std::array<std::array<uint32_t, 256>, 4> columns{};
  for (int position = 0; position < 4; ++position) {
    for (int x = 0; x < 256; ++x) {
      for (int row = 0; row < 4; ++row) {
        columns[position][x] |=
            uint32_t{gfMultiply(mds[row][position], q[qAtEnd[position]][x], mdsPolynomial)} << (8 * row);
      }
    }
  }
  return columns;
}();

using WordList = std::span<const uint32_t>;

// What the byte x at one position contributes to the function h.
uint32_t hOfByte(int position, uint8_t x, WordList list) {
  // Runs from the last word to the first, so a 16-byte key, with two words, uses only rows 1 and 0
  // of qBeforeWord. A byte never mixes with its neighbours here, which is what allows a separate
  // table for each position.
  for (size_t i = list.size(); i-- > 0;)
    x = q[qBeforeWord[i][position]][x] ^ static_cast<uint8_t>(list[i] >> (8 * position));
  return mdsColumns[position][x];
}

// h of a word made of four equal bytes.
uint32_t h(uint8_t x, WordList list) {
  return hOfByte(0, x, list) ^ hOfByte(1, x, list) ^ hOfByte(2, x, list) ^ hOfByte(3, x, list);
}

// Condenses eight key bytes into one word: each matrix row yields one byte, with XOR as the
// addition.
uint32_t encodeReedSolomon(const uint8_t* bytes) {
  uint32_t word = 0;
  for (int row = 0; row < 4; ++row) {
    for (int i = 0; i < 8; ++i)
      word ^= uint32_t{gfMultiply(bytes[i], reedSolomon[row][i], reedSolomonPolynomial)} << (8 * row);
  }
  return word;
}

}  // namespace

_qvCryptTwofish::_qvCryptTwofish(ByteView key) : BlockCipher{16} {
  const size_t k = key.size() / 8;
  struct {
    uint32_t even[4], odd[4], boxKeys[4];
  } words{};

  for (size_t i = 0; i < k; ++i) {
    words.even[i] = loadLe32(&key[8 * i]);
    words.odd[i] = loadLe32(&key[8 * i + 4]);
    // The list is stored backwards: with a 32-byte key, key bytes 0 to 7 go to boxKeys[3], and
    // hOfByte, which starts at the end, applies them first.
    words.boxKeys[k - 1 - i] = encodeReedSolomon(&key[8 * i]);
  }

  for (size_t i = 0; i < std::size(m_subkeys); i += 2) {
    const uint32_t a = h(i, {words.even, k});
    const uint32_t b = std::rotl(h(i + 1, {words.odd, k}), 8);
    m_subkeys[i] = a + b;
    m_subkeys[i + 1] = std::rotl(a + 2 * b, 9);
  }

  for (int position = 0; position < 4; ++position) {
    for (int x = 0; x < 256; ++x)
      m_boxes[position][x] = hOfByte(position, static_cast<uint8_t>(x), {words.boxKeys, k});
  }
  secureWipe(&words, sizeof words);
}

_qvCryptTwofish::~_qvCryptTwofish() {
  secureWipe(m_subkeys, sizeof m_subkeys);
  secureWipe(m_boxes, sizeof m_boxes);
}

inline uint32_t _qvCryptTwofish::g(uint32_t word) const {
  return m_boxes[0][word & 0xff] ^ m_boxes[1][(word >> 8) & 0xff] ^ m_boxes[2][(word >> 16) & 0xff] ^
         m_boxes[3][word >> 24];
}

inline std::array<uint32_t, 2> _qvCryptTwofish::feistel(uint32_t first, uint32_t second, int round) const {
  const uint32_t t0 = g(first);
  const uint32_t t1 = g(std::rotl(second, 8));
  const uint32_t* keys = m_subkeys + firstRoundKey + 2 * round;
  return {t0 + t1 + keys[0], t0 + 2 * t1 + keys[1]};
}

void _qvCryptTwofish::ecbEncrypt(const uint8_t* in, uint8_t* out, size_t count) const {
  for (; count > 0; --count, in += 16, out += 16) {
    std::array<uint32_t, 4> r;
    for (int i = 0; i < 4; ++i) r[i] = loadLe32(in + 4 * i) ^ m_subkeys[i];

    for (int round = 0; round < rounds; ++round) {
      const auto f = feistel(r[0], r[1], round);
      r = {std::rotr(r[2] ^ f[0], 1), std::rotl(r[3], 1) ^ f[1], r[0], r[1]};
    }

#pragma GCC unroll 4
    // The last round swapped the halves like the others; (i + 2) % 4 takes that swap back.
    for (int i = 0; i < 4; ++i) storeLe32(out + 4 * i, r[(i + 2) % 4] ^ m_subkeys[outputWhitening + i]);
  }
}

void _qvCryptTwofish::ecbDecrypt(const uint8_t* in, uint8_t* out, size_t count) const {
  for (; count > 0; --count, in += 16, out += 16) {
    std::array<uint32_t, 4> r;
    for (int i = 0; i < 4; ++i) r[i] = loadLe32(in + 4 * i) ^ m_subkeys[outputWhitening + i];

    for (int round = rounds - 1; round >= 0; --round) {
      const auto f = feistel(r[0], r[1], round);
      // Undoes one round without inverting feistel: r[0] and r[1] are the words that the round
      // left unchanged, so f comes out the same. Each rotation is reversed, and its order with the
      // XOR too.
      r = {std::rotl(r[2], 1) ^ f[0], std::rotr(r[3] ^ f[1], 1), r[0], r[1]};
    }

#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) storeLe32(out + 4 * i, r[(i + 2) % 4] ^ m_subkeys[i]);
  }
}

}  // namespace quorvan
