// The key schedule, and the table-driven rounds for CPUs without AES instructions.
#include "crypto/cipher/aes.h"

#include <algorithm>

#include "crypto/cipher/aes_x86.h"
#include "crypto/cipher/galois_field.h"
#include "platform/cpu_features.h"

namespace quorvan {
namespace {

constexpr unsigned aesPolynomial = 0x11b;

using ByteTable = std::array<uint8_t, 256>;

// The inverse in the field, found through the powers of the generator 3, then the affine map of
// section 5.1.1.
constexpr ByteTable sBox = [] {
  uint8_t powers[255] = {1};
  for (int i = 1; i < 255; ++i) powers[i] = gfMultiply(powers[i - 1], 3, aesPolynomial);

  // Zero is no power of 3 and has no inverse, so the loop never reaches it; its entry is the
  // affine constant alone.
  ByteTable box{0x63};
  for (int i = 0; i < 255; ++i) {
    // The inverse of 3^i is 3^(255 - i), and the modulo sends i = 0 to power 0, because 1 is its
    // own inverse. For i = 1 the inverse of 3 is 0xf6, which the affine map turns into 0x7b.
    const uint8_t x = powers[(255 - i) % 255];
    box[powers[i]] = x ^ std::rotl(x, 1) ^ std::rotl(x, 2) ^ std::rotl(x, 3) ^ std::rotl(x, 4) ^ 0x63;
  }
  return box;
}();

constexpr ByteTable inverseSBox = [] {
  ByteTable box{};
  for (int i = 0; i < 256; ++i) box[sBox[i]] = static_cast<uint8_t>(i);
  return box;
}();

// The rounds of one direction. `columns` is the substitution followed by the column mix, for a byte of row 0.
struct RoundTables {
  // Each entry packs the four products of one substituted byte, row 0 lowest. Forward entry 0 has
  // 0x63 times 2, 1, 1 and 3, which is 0xa56363c6.
  constexpr RoundTables(const ByteTable& substitution, std::array<uint8_t, 4> factors, int shift)
      : box{substitution}, rowShift{shift} {
    for (int i = 0; i < 256; ++i) {
      for (int row = 0; row < 4; ++row)
        columns[i] |= uint32_t{gfMultiply(box[i], factors[row], aesPolynomial)} << (8 * row);
    }
  }

  ByteTable box;
  int rowShift;
  uint32_t columns[256]{};
};

constexpr RoundTables forward{sBox, {2, 1, 1, 3}, 1};
constexpr RoundTables backward{inverseSBox, {14, 9, 13, 11}, 3};

using State = std::array<uint32_t, 4>;

constexpr uint8_t byteOf(uint32_t column, int row) {
  return static_cast<uint8_t>(column >> (8 * row));
}

// One table serves all four rows, because the mix of a byte in row r is that of row 0 rotated by r
// bytes. The last round has no column mix and takes the bare box.
template <const RoundTables& tables, bool isLast>
inline State applyRound(const State& state, const uint32_t* key) {
  State next{key[0], key[1], key[2], key[3]};
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) {
    const int column = i / 4, row = i % 4;
    // Byte 5 is row 1 of column 1: encrypting takes it from column 2, decrypting from column (1 +
    // 3) % 4 = 0, so a shift of 3 undoes a shift of 1.
    const uint8_t byte = byteOf(state[(column + row * tables.rowShift) % 4], row);
    next[column] ^= std::rotl(isLast ? uint32_t{tables.box[byte]} : tables.columns[byte], 8 * row);
  }
  return next;
}

template <const RoundTables& tables>
void transform(const AesRoundKeys& schedule, const uint8_t* in, uint8_t* out, size_t count) {
  for (; count > 0; --count, in += 16, out += 16) {
    State state;
    for (int i = 0; i < 4; ++i) state[i] = loadLe32(in + 4 * i) ^ schedule.keys[0][i];
    for (int round = 1; round < schedule.rounds; ++round)
      state = applyRound<tables, false>(state, schedule.keys[round]);
    state = applyRound<tables, true>(state, schedule.keys[schedule.rounds]);
    for (int i = 0; i < 4; ++i) storeLe32(out + 4 * i, state[i]);
  }
}

uint32_t subWord(uint32_t word) {
  uint32_t result = 0;
  for (int row = 0; row < 4; ++row) result |= uint32_t{sBox[byteOf(word, row)]} << (8 * row);
  return result;
}

// The backward table applies inverseSBox before it mixes, so sending each byte through sBox first
// leaves the inverse mix alone.
void invMixColumns(uint32_t* columns) {
  for (uint32_t& column : std::span{columns, 4}) {
    uint32_t mixed = 0;
    for (int row = 0; row < 4; ++row)
      mixed ^= std::rotl(backward.columns[sBox[byteOf(column, row)]], 8 * row);
    column = mixed;
  }
}

}  // namespace

_qvCryptAes2::_qvCryptAes2(ByteView key) : BlockCipher{16}, m_hasAesNi{platform::cpuFeatures().aes} {
  auto whole = zeroExtended<32>(key);
  // 17 bytes become 24, 5 become 16 and 40 become 32; the zeros after the key come from the
  // extended copy, which is wiped once the schedule exists.
  expandKey({whole.data(), std::clamp<size_t>((key.size() + 7) / 8 * 8, 16, 32)});
  secureWipe(whole);
  invertKeys();
}

_qvCryptAes2::~_qvCryptAes2() {
  secureWipe(&m_encryption, sizeof m_encryption);
  secureWipe(&m_decryption, sizeof m_decryption);
}

void _qvCryptAes2::expandKey(ByteView key) {
  const auto substitute = m_hasAesNi ? aesNi::subWord : subWord;
  const auto word = [this](int i) -> uint32_t& { return m_encryption.keys[i / 4][i % 4]; };
  const int keyWords = static_cast<int>(key.size() / 4);
  // 4, 6 or 8 key words give 10, 12 or 14 rounds, and the longest schedule, 4 * 15 = 60 words,
  // just fills `keys`.
  m_encryption.rounds = keyWords + 6;
  for (int i = 0; i < keyWords; ++i) word(i) = loadLe32(key.data() + 4 * i);

  uint8_t roundConstant = 1;
  for (int i = keyWords, phase = 0; i < 4 * (m_encryption.rounds + 1); ++i) {
    uint32_t previous = word(i - 1);
    if (phase == 0) {
      // Words are little-endian, so rotating right by 8 moves row 1 to row 0, and the round
      // constant lands in row 0.
      previous = substitute(std::rotr(previous, 8)) ^ roundConstant;
      roundConstant = gfMultiply(roundConstant, 2, aesPolynomial);
    } else if (keyWords == 8 && phase == 4) {
      // Only 32-byte keys get this second substitution, halfway through each eight words and
      // without rotation or constant.
      previous = substitute(previous);
    }

    word(i) = word(i - keyWords) ^ previous;
    if (++phase == keyWords) phase = 0;
  }
}

// The equivalent inverse cipher of section 5.3.5.
void _qvCryptAes2::invertKeys() {
  const auto unmix = m_hasAesNi ? aesNi::invMixColumns : invMixColumns;
  const int rounds = m_decryption.rounds = m_encryption.rounds;
  for (int round = 0; round <= rounds; ++round) {
    // Decryption uses the round keys from last to first. The inner ones are unmixed because its
    // rounds mix the columns before the key is added; the two outer keys stand next to no mix.
    std::copy_n(m_encryption.keys[rounds - round], 4, m_decryption.keys[round]);
    if (round > 0 && round < rounds) unmix(m_decryption.keys[round]);
  }
}

void _qvCryptAes2::ecbEncrypt(const uint8_t* in, uint8_t* out, size_t count) const {
  if (m_hasAesNi) return aesNi::ecbEncrypt(m_encryption, in, out, count);
  transform<forward>(m_encryption, in, out, count);
}

void _qvCryptAes2::ecbDecrypt(const uint8_t* in, uint8_t* out, size_t count) const {
  if (m_hasAesNi) return aesNi::ecbDecrypt(m_decryption, in, out, count);
  transform<backward>(m_decryption, in, out, count);
}

void _qvCryptAes2::cbcEncrypt(CipherBlock& chain, const uint8_t* in, uint8_t* out, size_t count) const {
  if (m_hasAesNi) return aesNi::cbcEncrypt(m_encryption, chain, in, out, count);
  // The base class calls back into ecbEncrypt, which then goes through the tables.
  BlockCipher::cbcEncrypt(chain, in, out, count);
}

void _qvCryptAes2::cbcDecrypt(CipherBlock& chain, const uint8_t* in, uint8_t* out, size_t count) const {
  if (m_hasAesNi) return aesNi::cbcDecrypt(m_decryption, chain, in, out, count);
  BlockCipher::cbcDecrypt(chain, in, out, count);
}

void _qvCryptAes2::ctrXor(CipherBlock& counter, const uint8_t* in, uint8_t* out, size_t count) const {
  if (m_hasAesNi) return aesNi::ctrXor(m_encryption, counter, in, out, count);
  BlockCipher::ctrXor(counter, in, out, count);
}

}  // namespace quorvan
