/*
 * Hashes blocks by adding each one to a running sum with XOR and multiplying the sum by the key in
 * GF(2^128). The constructor prepares the key and, where the CPU helps, its powers; update() and
 * finish() pass their blocks to absorb(), which chooses between the CPU's multiplication and the
 * plain one. finish() clears the sum, so one object can hash several messages under the same key.
 */
#include "crypto/cipher/ghash.h"

#include "platform/cpu_features.h"

namespace quorvan {
namespace {

using Element = Ghash::Element;

constexpr uint64_t lowHalf(Element value) {
  return static_cast<uint64_t>(value);
}

constexpr uint64_t highHalf(Element value) {
  return static_cast<uint64_t>(value >> 64);
}

Element loadReversed(const uint8_t* block) {
  return Element{loadBe64(block)} << 64 | loadBe64(block + 8);
}

// Integer products of every fifth bit: at most 13 ones meet in a column, so no carry reaches the next column
// in use.
Element carrylessMultiply(uint64_t a, uint64_t b) {
  constexpr uint64_t everyFifthBit = 0x1084210842108421;
  // The lower word's pattern ends at bit 60, so it goes on at bit 65.
  constexpr Element everyFifthBitWide = Element{everyFifthBit} << 65 | everyFifthBit;

  Element product = 0;
#pragma GCC unroll 5
  for (int column = 0; column < 5; ++column) {
    Element sum = 0;
#pragma GCC unroll 5
    // Pairs the bits whose positions add up to `column` modulo 5: for column 0, i = 2 goes with 3.
    // The mask below then keeps the lowest bit of each count, which is the XOR of the ones that
    // met there.
    for (int i = 0; i < 5; ++i)
      sum ^= Element{a & (everyFifthBit << i)} * (b & (everyFifthBit << (column + 5 - i) % 5));
    product |= sum & (everyFifthBitWide << column);
  }
  return product;
}

// Divides by x^64 modulo x^128 + x^127 + x^126 + x^121 + 1.
Element shiftDown(Element value) {
  // Adding `low` times the polynomial clears the low 64 bits. After the shift by 64, its terms
  // 128, 127, 126 and 121 stand at 64, 63, 62 and 57.
  const Element low = lowHalf(value);
  return (value >> 64) ^ (low << 64) ^ (low << 63) ^ (low << 62) ^ (low << 57);
}

Element multiply(Element a, Element b) {
  const Element low = carrylessMultiply(lowHalf(a), lowHalf(b));
  const Element high = carrylessMultiply(highHalf(a), highHalf(b));
  // Karatsuba's method: one product of the folded halves replaces the two cross products.
  const Element middle = carrylessMultiply(lowHalf(a) ^ highHalf(a), lowHalf(b) ^ highHalf(b)) ^ low ^ high;
  // Dividing twice by x^64 makes the result a * b / x^128.
  return high ^ shiftDown(middle ^ shiftDown(low));
}

}  // namespace

Ghash::Ghash(const CipherBlock& key) {
  constexpr Element polynomial = Element{0xc2} << 120 | 1;
  const Element reversed = loadReversed(key.data());
  // Multiplies the key by x to suit the reversed bit order. The negated top bit is a mask that
  // reduces the result without a branch on the key.
  const Element h = (reversed << 1) ^ (-(reversed >> 127) & polynomial);

  // The plain path reads this entry alone, so without PCLMULQDQ the others stay unset.
  m_powers[powerCount - 1] = h;
  if (!platform::cpuFeatures().pclmul) return;
  for (size_t i = powerCount - 1; i > 0; --i) m_powers[i - 1] = multiplyGhashX86(m_powers[i], h);
}

Ghash::~Ghash() {
  secureWipe(this, sizeof *this);
}

void Ghash::update(ByteView data) {
  absorb(data.data(), data.size() / 16);
  // A call ends on a block boundary, so data that belongs together may be split only at multiples
  // of 16 bytes.
  if (const size_t rest = data.size() % 16) absorb(zeroExtended<16>(data.last(rest)).data(), 1);
}

CipherBlock Ghash::finish(uint64_t firstSize, uint64_t secondSize) {
  CipherBlock block;
  // The lengths go in as bits, big-endian.
  storeBe64(&block[0], 8 * firstSize);
  storeBe64(&block[8], 8 * secondSize);
  absorb(block.data(), 1);

  storeBe64(&block[0], highHalf(m_sum));
  storeBe64(&block[8], lowHalf(m_sum));
  m_sum = 0;
  return block;
}

void Ghash::absorb(const uint8_t* blocks, size_t count) {
  if (platform::cpuFeatures().pclmul) return absorbGhashX86(m_sum, m_powers, blocks, count);
  for (; count > 0; --count, blocks += 16)
    m_sum = multiply(m_sum ^ loadReversed(blocks), m_powers[powerCount - 1]);
}

}  // namespace quorvan
