/*
 * Encodes LZMA in pieces, with a header first and no end marker. `LzmaEncoder` passes input to
 * `Encoder`, which picks a literal or copy at each position with the help of `MatchFinder`; the
 * shared `Model` turns the choice into bits, and `RangeEncoder` appends the coded bytes to
 * `m_ready`. Some input is held back between writes so that matches are not cut short at the end
 * of a piece. `finish` codes that remainder and flushes the range coder, so it must come last.
 */
#include "compress/lzma/lzma.h"
#include "compress/lzma/match_finder.h"
#include "core/byte_writer.h"
#include "core/data_buffer.h"

namespace quorvan {
namespace {

using namespace lzma;

class RangeEncoder {
public:
  explicit RangeEncoder(DataBuffer& output) : m_output{output} {}

  // Mirrors the decoder's split: 0 keeps the lower part of the range, 1 moves the low end up past
  // it. Both sides must adapt the probability alike, or they drift apart.
  unsigned bit(Probability& probability, unsigned isOne) {
    const uint32_t bound = probability.shareOf(m_range);
    if (isOne) {
      m_low += bound;
      m_range -= bound;
      probability.sawOne();
    } else {
      m_range = bound;
      probability.sawZero();
    }
    normalize();
    return isOne;
  }

  uint32_t directBits(unsigned count, uint32_t value) {
    for (unsigned i = count; i-- > 0;) {
      m_range /= 2;
      if (value >> i & 1) m_low += m_range;
      normalize();
    }
    // The caller may pass higher bits too. They are not written, so they are masked off to return
    // what a decoder would.
    return value & ((1u << count) - 1);
  }

  void finish() {
    // Five shifts: four for the bytes of the low end, and one more to push out the byte held back.
    for (size_t i = 0; i <= sizeof m_range; ++i) shiftByteOut();
  }

private:
  void normalize() {
    if (m_range >= rangeFloor) return;
    m_range <<= 8;
    shiftByteOut();
  }

  // A byte, and the run of FF after it, are held back for as long as a carry could reach them.
  void shiftByteOut() {
    // Bit 8 of `top` is the carry. With 12 FF FF held and a low end of 0x134000000, `top` is
    // 0x134: 13 00 00 goes out and 34 is held.
    const auto top = static_cast<unsigned>(m_low >> 24);
    m_low = (m_low & 0xFFFFFF) << 8;
    if (top == 0xFF) {
      ++m_heldRun;
      return;
    }

    const unsigned carry = top >> 8;
    m_output.appendChar(static_cast<uint8_t>(m_heldByte + carry));
    for (; m_heldRun > 0; --m_heldRun) m_output.appendChar(static_cast<uint8_t>(0xFF + carry));
    m_heldByte = static_cast<uint8_t>(top);
  }

  DataBuffer& m_output;
  uint64_t m_low = 0;
  uint32_t m_range = UINT32_MAX;
  // This initial 0 becomes the first byte of the stream, which the decoder checks for.
  uint8_t m_heldByte = 0;
  uint64_t m_heldRun = 0;
};

// Takes the best copy at each position, unless the next position has a better one.
class Encoder {
public:
  Encoder(DataBuffer& output, std::optional<uint64_t> expectedSize)
      : m_coder{output}, m_input{expectedSize} {}

  void write(ByteView bytes) {
    m_input.append(bytes, m_position);
    while (m_input.end() - m_position > maxMatch + 1) step();
  }

  void finish() {
    while (m_position < m_input.end()) step();
    m_coder.finish();
  }

private:
  // The price of a recent offset is that of a very small one.
  struct Choice {
    // What is coded.
    Packet copy;
    // What is compared.
    Packet price;
  };

  Choice choose(uint64_t position) {
    const Packet found = m_input.find(position);
    Choice best{found, found};
    for (const uint32_t offset : m_model.recentOffsets()) {
      const unsigned length = m_input.lengthAt(position, offset);
      // A repeat can beat a longer match: 5 bytes at offset 1000 are worth 25 - 10 = 15, but 4
      // bytes at a recent offset 20 - 0 = 20. On a tie the earlier candidate stays.
      if (length >= minMatch && isBetter({length}, best.price)) best = {{length, offset}, {length}};
    }
    return best;
  }

  void step() {
    // `find` enters each position into its tables once and in order, so a choice already made for
    // this position must be reused, not computed again.
    const Choice here = m_lookahead ? *m_lookahead : choose(m_position);
    m_lookahead.reset();
    if (here.copy.length == 0) return emitLiteral();

    const Choice next = choose(m_position + 1);
    if (next.copy.length > 0 &&
        isBetter({next.price.length, next.price.offset << literalHandicap}, here.price)) {
      m_lookahead = next;
      return emitLiteral();
    }
    emit(here.copy);
  }

  void emitLiteral() { emit({.literal = m_input.byteAt(m_position)}); }

  void emit(const Packet& packet) {
    const auto byteAt = [&](uint32_t offset) -> uint8_t {
      // The model may look back beyond the first byte and relies on getting 0 there, as in the
      // decoder.
      return offset < m_position ? m_input.byteAt(m_position - offset - 1) : 0;
    };
    m_model.code(m_coder, packet, m_position, byteAt);
    m_position += std::max(packet.length, 1u);
  }

  // The bits that waiting for the next position must gain.
  static constexpr unsigned literalHandicap = 2;

  RangeEncoder m_coder;
  MatchFinder m_input;
  Model m_model{Properties{}};
  uint64_t m_position = 0;
  std::optional<Choice> m_lookahead;
};

// The coded bytes of each piece are handed on before the next is taken.
class LzmaEncoder final : public Coder {
public:
  explicit LzmaEncoder(std::optional<uint64_t> expectedSize) : m_encoder{m_ready, expectedSize} {
    // The header waits in the buffer and goes out with the first coded bytes, so even empty input
    // yields it.
    ByteWriter{m_ready}.u8(Properties{}.toByte()).u32le(MatchFinder::dictionarySize);
  }

  bool write(ByteView bytes, _qvOutput& output, _qvIoParams& io, LogBase& log) override {
    m_encoder.write(bytes);
    return handOn(output, io, log);
  }

  bool finish(_qvOutput& output, _qvIoParams& io, LogBase& log) override {
    m_encoder.finish();
    return handOn(output, io, log);
  }

private:
  bool handOn(_qvOutput& output, _qvIoParams& io, LogBase& log) {
    const bool written = output.writeBytes(m_ready, io, log);
    m_ready.clear();
    return written;
  }

  // Must be declared before `m_encoder`, whose range coder keeps a reference to it.
  DataBuffer m_ready;
  Encoder m_encoder;
};

}  // namespace

std::unique_ptr<Coder> makeLzmaEncoder(std::optional<uint64_t> expectedSize) {
  return std::make_unique<LzmaEncoder>(expectedSize);
}

bool lzmaEncodeToOutput(_qvDataSource& source, _qvOutput& output, _qvIoParams& io, LogBase& log) {
  // The size only sets how large the match finder's hash table is.
  return LzmaEncoder{source.getSize()}.run(source, output, io, log);
}

}  // namespace quorvan
