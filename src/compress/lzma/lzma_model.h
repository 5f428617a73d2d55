#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

// The grammar and the probabilities of LZMA, written once for both directions. A range coder has
// `bit(probability, value)` and `directBits(count, value)`: an encoder writes the value, a decoder ignores
// it, and both return the value that is in the stream.
namespace quorvan::lzma {

constexpr unsigned minMatch = 2;
constexpr unsigned maxMatch = 273;
constexpr uint32_t endMarker = UINT32_MAX;  // In place of an offset.
constexpr uint32_t rangeFloor = 1 << 24;    // A smaller range moves a byte.

// The chance that the next bit is 0.
class Probability {
public:
  uint32_t shareOf(uint32_t range) const { return (range >> bits) * m_value; }
  void sawZero() { m_value += ((1 << bits) - m_value) >> inertia; }
  void sawOne() { m_value -= m_value >> inertia; }

private:
  static constexpr unsigned bits = 11;
  static constexpr unsigned inertia = 5;

  uint16_t m_value = 1 << (bits - 1);
};

struct Properties {
  static constexpr unsigned byteLimit = 9 * 5 * 5;

  unsigned literalContextBits = 3;
  unsigned literalPositionBits = 0;
  unsigned positionBits = 2;

  static Properties fromByte(unsigned byte) { return {byte % 9, byte / 9 % 5, byte / 45}; }
  uint8_t toByte() const { return (positionBits * 5 + literalPositionBits) * 9 + literalContextBits; }
};

// A literal, or a copy from `offset + 1` bytes back. A copy of one byte must repeat the last offset.
struct Packet {
  unsigned length = 0;  // 0 for a literal.
  uint32_t offset = 0;
  uint8_t literal = 0;
};

class Model {
public:
  explicit Model(const Properties& properties)
      : m_properties{properties},
        m_literals(size_t{1} << (properties.literalContextBits + properties.literalPositionBits)) {}

  // The four offsets used last, latest first, which are cheap to use again.
  const std::array<uint32_t, 4>& recentOffsets() const { return m_recent; }

  // `byteAt(offset)` looks back into the data, and gives 0 before its start.
  template <class RangeCoder, class ByteAt>
  Packet code(RangeCoder& coder, const Packet& packet, uint64_t position, ByteAt byteAt) {
    const unsigned phase = position & ((1u << m_properties.positionBits) - 1);
    if (!coder.bit(m_isCopy[m_state][phase], packet.length != 0))
      return {.literal = codeLiteral(coder, packet.literal, position, byteAt)};

    const auto rank = std::find(m_recent.begin(), m_recent.end(), packet.offset) - m_recent.begin();
    if (coder.bit(m_isRepeat[m_state], rank < std::ssize(m_recent)))
      return codeRepeat(coder, static_cast<unsigned>(rank), packet.length, phase);

    const unsigned length = m_matchLengths.code(coder, packet.length, phase);
    m_recent = {codeOffset(coder, packet.offset, length), m_recent[0], m_recent[1], m_recent[2]};
    m_state = followsLiteral() ? 7 : 10;
    return {length, m_recent[0]};
  }

private:
  static constexpr unsigned stateCount = 12;
  static constexpr unsigned phaseCount = 16;
  static constexpr unsigned firstDirectSlot = 14;
  static constexpr unsigned alignBits = 4;

  template <unsigned bits>
  struct BitTree {
    std::array<Probability, 1 << bits> nodes;

    template <class RangeCoder>
    unsigned code(RangeCoder& coder, unsigned value) {
      unsigned node = 1;
      for (unsigned i = bits; i-- > 0;) node = node * 2 + coder.bit(nodes[node], value >> i & 1);
      return node - (1 << bits);
    }

    template <class RangeCoder>
    unsigned codeLowBitFirst(RangeCoder& coder, unsigned value, unsigned count = bits) {
      unsigned coded = 0;
      for (unsigned i = 0, node = 1; i < count; ++i) {
        const unsigned bit = coder.bit(nodes[node], value >> i & 1);
        node = node * 2 + bit;
        coded |= bit << i;
      }
      return coded;
    }
  };

  struct Lengths {
    static constexpr unsigned firstMiddle = minMatch + 8;
    static constexpr unsigned firstHigh = firstMiddle + 8;

    Probability isBeyondLow;
    Probability isHigh;
    BitTree<3> low[phaseCount];
    BitTree<3> middle[phaseCount];
    BitTree<8> high;

    template <class RangeCoder>
    unsigned code(RangeCoder& coder, unsigned length, unsigned phase) {
      if (!coder.bit(isBeyondLow, length >= firstMiddle))
        return minMatch + low[phase].code(coder, length - minMatch);
      if (!coder.bit(isHigh, length >= firstHigh))
        return firstMiddle + middle[phase].code(coder, length - firstMiddle);
      return firstHigh + high.code(coder, length - firstHigh);
    }
  };

  // The state sums up the kinds of the last few packets.
  bool followsLiteral() const { return m_state < 7; }

  // After a copy, the byte that would have continued it is a guide until the first bit that differs.
  template <class RangeCoder, class ByteAt>
  uint8_t codeLiteral(RangeCoder& coder, uint8_t literal, uint64_t position, ByteAt byteAt) {
    constexpr uint8_t nextState[stateCount] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};

    const unsigned contextBits = m_properties.literalContextBits;
    const size_t phase = position & ((1u << m_properties.literalPositionBits) - 1);
    auto& trees = m_literals[phase << contextBits | byteAt(0) >> (8 - contextBits)];

    bool isGuided = !followsLiteral();
    const unsigned guide = isGuided ? byteAt(m_recent[0]) : 0;
    unsigned node = 1;
    for (unsigned i = 8; i-- > 0;) {
      const unsigned expected = guide >> i & 1;
      const unsigned bit = coder.bit(trees[isGuided ? 1 + expected : 0].nodes[node], literal >> i & 1);
      node = node * 2 + bit;
      isGuided &= bit == expected;
    }

    m_state = nextState[m_state];
    return static_cast<uint8_t>(node);
  }

  template <class RangeCoder>
  Packet codeRepeat(RangeCoder& coder, unsigned wantedRank, unsigned length, unsigned phase) {
    unsigned rank = 0;
    while (rank < 3 && coder.bit(m_isBeyondRank[m_state][rank], wantedRank > rank)) ++rank;

    if (rank == 0 && !coder.bit(m_isLongRepeat[m_state][phase], length > 1)) {
      m_state = followsLiteral() ? 9 : 11;
      return {1, m_recent[0]};
    }

    for (; rank > 0; --rank) std::swap(m_recent[rank], m_recent[rank - 1]);
    m_state = followsLiteral() ? 8 : 11;
    return {m_repeatLengths.code(coder, length, phase), m_recent[0]};
  }

  // A slot gives the width of the offset and its top two bits.
  template <class RangeCoder>
  uint32_t codeOffset(RangeCoder& coder, uint32_t offset, unsigned length) {
    const unsigned width = std::bit_width(offset);
    const unsigned wantedSlot = offset < 4 ? offset : 2 * (width - 1) + (offset >> (width - 2) & 1);
    const unsigned slot = m_slots[std::min(length - minMatch, 3u)].code(coder, wantedSlot);
    if (slot < 4) return slot;

    const unsigned lowBits = slot / 2 - 1;
    const uint32_t base = (2 | (slot & 1)) << lowBits;
    if (slot < firstDirectSlot) return base + m_nearOffsets[slot].codeLowBitFirst(coder, offset, lowBits);

    const uint32_t middle = coder.directBits(lowBits - alignBits, offset >> alignBits);
    return base + (middle << alignBits) + m_alignment.codeLowBitFirst(coder, offset);
  }

  Properties m_properties;
  unsigned m_state = 0;
  std::array<uint32_t, 4> m_recent{};

  std::vector<std::array<BitTree<8>, 3>> m_literals;
  Probability m_isCopy[stateCount][phaseCount];
  Probability m_isRepeat[stateCount];
  Probability m_isBeyondRank[stateCount][3];
  Probability m_isLongRepeat[stateCount][phaseCount];
  Lengths m_matchLengths;
  Lengths m_repeatLengths;
  BitTree<6> m_slots[4];
  BitTree<5> m_nearOffsets[firstDirectSlot];
  BitTree<alignBits> m_alignment;
};

}  // namespace quorvan::lzma
