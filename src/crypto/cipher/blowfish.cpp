/*
 * Builds the Blowfish tables from a key and runs the rounds over them. The key schedule encrypts
 * with the same table it is rewriting, so the order of its writes decides the result; encipher and
 * decipher then only read it. The cipher class expands its key once, and transform serves both
 * directions with the round function as a template argument.
 */
#include "crypto/cipher/blowfish.h"

#include <algorithm>

#include "crypto/hash/pi_words.h"

namespace quorvan {
namespace {

// The next big-endian word of bytes that repeat endlessly.
uint32_t streamToWord(ByteView bytes, size_t& position) {
  // `position` lives on between calls, so the key bytes 01 02 03 give 0x01020301 and then
  // 0x02030102.
  uint32_t word = 0;
  for (int i = 0; i < 4; ++i) {
    word = word << 8 | bytes[position];
    if (++position == bytes.size()) position = 0;
  }
  return word;
}

}  // namespace

BlowfishState::BlowfishState() {
  std::ranges::copy(piWords, m_words);
}

BlowfishState::~BlowfishState() {
  secureWipe(m_words, sizeof m_words);
}

inline uint32_t BlowfishState::feistel(uint32_t half) const {
  // Box n is indexed by byte n from the top: 0x01020304 takes entry 1 of the first box and entry 4
  // of the last.
  const auto box = [&](int n) { return (m_words + subkeyCount + 256 * n)[(half >> (24 - 8 * n)) & 0xff]; };
  return ((box(0) + box(1)) ^ box(2)) + box(3);
}

void BlowfishState::encipher(uint32_t& left, uint32_t& right) const {
  uint32_t a = left ^ m_words[0];
  uint32_t b = right;
#pragma GCC unroll 8
  for (int i = 1; i < 16; i += 2) {
    b = (b ^ m_words[i]) ^ feistel(a);
    a = (a ^ m_words[i + 1]) ^ feistel(b);
  }
  // The halves trade roles in the loop instead of being swapped, so they leave crossed over. That
  // lets decipher run the same steps with the subkeys in reverse.
  left = b ^ m_words[17];
  right = a;
}

void BlowfishState::decipher(uint32_t& left, uint32_t& right) const {
  uint32_t a = left ^ m_words[17];
  uint32_t b = right;
#pragma GCC unroll 8
  for (int i = 16; i > 1; i -= 2) {
    b = (b ^ m_words[i]) ^ feistel(a);
    a = (a ^ m_words[i - 1]) ^ feistel(b);
  }
  left = b ^ m_words[0];
  right = a;
}

void BlowfishState::encipher64Times(MutableBytes text) const {
  for (size_t offset = 0; offset < text.size(); offset += 8) {
    uint32_t left = loadBe32(&text[offset]);
    uint32_t right = loadBe32(&text[offset + 4]);
    for (int i = 0; i < 64; ++i) encipher(left, right);
    storeBe32(&text[offset], left);
    storeBe32(&text[offset + 4], right);
  }
}

[[gnu::flatten]] void BlowfishState::expandState(ByteView data, ByteView key) {
  size_t keyPosition = 0;
  for (int i = 0; i < subkeyCount; ++i) m_words[i] ^= streamToWord(key, keyPosition);

  size_t dataPosition = 0;
  uint32_t left = 0;
  uint32_t right = 0;
  for (size_t i = 0; i < std::size(m_words); i += 2) {
    if (!data.empty()) {
      left ^= streamToWord(data, dataPosition);
      right ^= streamToWord(data, dataPosition);
    }
    // `left` and `right` are never reset, and each pair stored here already serves the next
    // encryption. The loop therefore cannot be reordered or split up.
    encipher(left, right);
    m_words[i] = left;
    m_words[i + 1] = right;
  }
}

_qvCryptBlowfish::_qvCryptBlowfish(ByteView key, ByteOrder order) : BlockCipher{8}, m_order{order} {
  m_state.expand0State(key);
}

template <auto rounds>
void _qvCryptBlowfish::transform(const uint8_t* in, uint8_t* out, size_t count) const {
  const auto ordered = [this](uint32_t half) {
    // The loads are little-endian, so the standard order needs a swap: bytes 01 02 03 04 load as
    // 0x04030201 and become 0x01020304.
    return m_order == ByteOrder::Legacy ? half : __builtin_bswap32(half);
  };
  for (; count > 0; --count, in += 8, out += 8) {
    uint32_t left = ordered(loadLe32(in));
    uint32_t right = ordered(loadLe32(in + 4));
    (m_state.*rounds)(left, right);
    storeLe32(out, ordered(left));
    storeLe32(out + 4, ordered(right));
  }
}

void _qvCryptBlowfish::ecbEncrypt(const uint8_t* in, uint8_t* out, size_t count) const {
  transform<&BlowfishState::encipher>(in, out, count);
}

void _qvCryptBlowfish::ecbDecrypt(const uint8_t* in, uint8_t* out, size_t count) const {
  transform<&BlowfishState::decipher>(in, out, count);
}

}  // namespace quorvan
