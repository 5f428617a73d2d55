/*
 * Decodes deflate and Deflate64 from input cut at arbitrary places. `decode` alternates between
 * block headers, stored bytes and coded symbols, writing into `m_window`, which serves both as
 * history for matches and as the buffer from which `deliver` feeds the sink. Anything cut off by
 * the end of the input is left unread: `write` keeps those bytes and the bit offset into the first
 * of them, and the next call starts there again.
 */
#include "compress/deflate/inflater.h"

#include <algorithm>

#include "core/log_base.h"

namespace quorvan {

using namespace deflate;

namespace {

using Entry = DecodeTable::Entry;
using Kind = DecodeTable::Kind;

constexpr size_t historySize = 2 * windowSize;  // Enough for Deflate64.
constexpr size_t largestWindow = 512 * 1024;
constexpr size_t copyOvershoot = 32;
// Replaces length symbol 285 in Deflate64, where it means 3 to 65538 instead of exactly 258.
constexpr Range deflate64LongLength{3, 16};

constexpr Entry number(Range range) {
  return {.value = range.base, .extraBits = range.extraBits, .kind = Kind::Number};
}

constexpr auto literalMeanings(bool isDeflate64) {
  std::array<Entry, fixedLiteralLengths.size()> meanings{};
  for (uint16_t byte = 0; byte < endOfBlock; ++byte) meanings[byte] = {.value = byte, .kind = Kind::Literal};
  meanings[endOfBlock] = {.kind = Kind::EndOfBlock};
  for (size_t i = 0; i < lengthRanges.size(); ++i) meanings[firstLengthSymbol + i] = number(lengthRanges[i]);
  if (isDeflate64) meanings[literalSymbols - 1] = number(deflate64LongLength);
  return meanings;
}

constexpr auto distanceMeanings(bool isDeflate64) {
  std::array<Entry, distanceRanges.size()> meanings{};
  for (size_t i = 0; i < (isDeflate64 ? meanings.size() : distanceSymbols); ++i)
    meanings[i] = number(distanceRanges[i]);
  return meanings;
}

// Indexed by whether the format is Deflate64.
constexpr std::array literalMeaningsOf{literalMeanings(false), literalMeanings(true)};
constexpr std::array distanceMeaningsOf{distanceMeanings(false), distanceMeanings(true)};

// `bits` must still start at the entry's own code. With base 11, one extra bit and a 7-bit code,
// bit 7 being set gives 12.
uint32_t numberAt(Entry entry, uint64_t bits) {
  return entry.value +
         static_cast<uint32_t>((bits >> entry.codeBits) & ((uint64_t{1} << entry.extraBits) - 1));
}

// May write up to `copyOvershoot` bytes beyond the match.
void copyMatch(uint8_t* to, size_t length, size_t distance) {
  const uint8_t* from = to - distance;
  const uint8_t* const end = to + length;
  // Two copies of 16 rather than one of 32: at distances from 16 to 31 the second reads bytes that
  // the first has just written. Shorter distances go byte by byte, so that a match can repeat its
  // own output: distance 3 and length 7 turn abc into abcabca.
  if (distance >= 16) [[likely]] {
    do {
      std::memcpy(to, from, 16);
      std::memcpy(to + 16, from + 16, 16);
      from += 32;
    } while ((to += 32) < end);
  } else if (distance == 1) {
    std::memset(to, *from, length);
  } else {
    while (to < end) *to++ = *from++;
  }
}

}  // namespace

// Reads bits at a position, which may run past the end: what lies there reads as zeros, and `overran` tells.
class Inflater::BitInput {
public:
  BitInput(ByteView bytes, size_t bitPosition) : m_bytes{bytes}, m_position{bitPosition} {}

  // At least 57 bits.
  uint64_t peek() const {
    // Loads eight bytes and shifts out up to 7 bits already used, which leaves at least 57.
    const size_t at = m_position / 8;
    if (at + 8 <= m_bytes.size()) [[likely]]
      return loadLe64(m_bytes.data() + at) >> m_position % 8;

    uint8_t padded[8]{};
    if (at < m_bytes.size()) copyBytes(m_bytes.subspan(at), padded);
    return loadLe64(padded) >> m_position % 8;
  }

  uint32_t take(unsigned count) {
    const auto value = static_cast<uint32_t>(peek() % (uint64_t{1} << count));
    skip(count);
    return value;
  }

  void skip(size_t count) { m_position += count; }
  // The unsigned negation gives the distance to the next multiple of 8: position 13 skips 3 bits,
  // position 16 none.
  void alignToByte() { skip(-m_position % 8); }
  bool overran() const { return m_position > 8 * m_bytes.size(); }
  unsigned bitOffset() const { return m_position % 8; }
  ByteView rest() const { return m_bytes.subspan(m_position / 8); }

private:
  ByteView m_bytes;
  size_t m_position;
};

bool Inflater::write(ByteView bytes, const ByteSink& sink, LogBase& log) {
  // Input is joined to a held remainder only if there is one; otherwise `bytes` is read in place.
  // Without held bytes the bit offset is 0, because a partly read byte is itself held.
  const bool continues = !m_heldInput.empty();
  if (continues) m_heldInput.append(bytes);

  BitInput in{continues ? m_heldInput.view() : bytes, m_heldBitOffset};
  if (!decode(in, sink, log) || !deliver(sink)) return false;

  if (finished()) {
    in.alignToByte();
    // Taken from the caller's `bytes`, because the held input is cleared next.
    m_leftover = bytes.last(std::min(bytes.size(), in.rest().size()));
    m_heldInput.clear();
  } else {
    // The new buffer is built before the old one is replaced, since the rest may point into the
    // old one.
    m_heldInput = DataBuffer{in.rest()};
  }
  m_heldBitOffset = in.bitOffset();
  return true;
}

bool Inflater::decode(BitInput& in, const ByteSink& sink, LogBase& log) {
  while (!finished()) {
    if (!makeRoom(sink)) return false;

    // A header is read on a copy, so that one cut off by the end of the input can be read again
    // from its first bit.
    BitInput attempt = in;
    Step step;
    if (m_state == State::BlockHeader) {
      const Step header = readBlockHeader(attempt);
      // Overrunning outranks the header's own verdict, because the zeros read past the end can
      // look like corrupt data.
      step = attempt.overran() ? Step::NeedsInput : header;
      if (step == Step::Done) in = attempt;
      // `readBlockHeader` has already moved the state on.
      if (step == Step::NeedsInput) m_state = State::BlockHeader;
    } else {
      step = m_state == State::Stored ? copyStored(in) : decodeSymbols(in);
    }

    if (step == Step::NeedsInput) break;
    if (step == Step::Invalid) return log.fail("The deflate data is corrupt.");
  }
  return true;
}

Inflater::Step Inflater::readBlockHeader(BitInput& in) {
  m_isLastBlock = in.take(1);
  m_state = State::Coded;
  switch (static_cast<BlockType>(in.take(2))) {
    case BlockType::Stored:
      in.alignToByte();
      m_state = State::Stored;
      m_storedLeft = in.take(16);
      // The length is followed by its complement: 0x0005 and 0xFFFA combine to 0xFFFF.
      return (m_storedLeft ^ in.take(16)) == maxStoredSize ? Step::Done : Step::Invalid;
    case BlockType::Fixed:
      return buildTables(fixedLiteralLengths, fixedDistanceLengths) ? Step::Done : Step::Invalid;
    case BlockType::Dynamic: return readDynamicCodes(in);
  }
  return Step::Invalid;
}

Inflater::Step Inflater::readDynamicCodes(BitInput& in) {
  const size_t literalCount = firstLengthSymbol + in.take(5);
  // At most 288 + 32 = 320, exactly the size of `lengths` below.
  const size_t total = literalCount + 1 + in.take(5);
  const size_t describedCount = 4 + in.take(4);

  std::array<uint8_t, codeLengthSymbols> describing{};
  for (size_t i = 0; i < describedCount; ++i)
    describing[codeLengthOrder[i]] = static_cast<uint8_t>(in.take(3));
  // The literal table is borrowed for the code that describes the lengths; `buildTables` replaces
  // it afterwards.
  if (literalCount > literalSymbols || !m_literals.build(describing, literalMeaningsOf[0]))
    return Step::Invalid;

  std::array<uint8_t, fixedLiteralLengths.size() + fixedDistanceLengths.size()> lengths;
  for (size_t at = 0; at < total && !in.overran();) {
    const Entry entry = m_literals.lookup()(in.peek());
    in.skip(entry.codeBits);
    if (entry.kind != Kind::Literal) return Step::Invalid;
    if (entry.value < repeatPrevious) {
      lengths[at++] = static_cast<uint8_t>(entry.value);
      continue;
    }

    // For example, symbol 17 has base 3 and three extra bits; if these hold 5, eight zeros follow.
    const Range range = repeatRanges[entry.value - repeatPrevious];
    const size_t count = range.base + in.take(range.extraBits);
    // A repeat may run from the literal lengths into the distance lengths, but not past the end,
    // and repeating the previous length needs one before it.
    if (count > total - at || (entry.value == repeatPrevious && at == 0)) return Step::Invalid;
    std::fill_n(&lengths[at], count, entry.value == repeatPrevious ? lengths[at - 1] : 0);
    at += count;
  }
  if (in.overran()) return Step::NeedsInput;

  const std::span<const uint8_t> all{lengths.data(), total};
  // Without a code for the end of the block, the block could not end.
  return all[endOfBlock] != 0 && buildTables(all.first(literalCount), all.subspan(literalCount))
             ? Step::Done
             : Step::Invalid;
}

bool Inflater::buildTables(std::span<const uint8_t> literalLengths,
                           std::span<const uint8_t> distanceLengths) {
  const bool isDeflate64 = m_format == Format::Deflate64;
  return m_literals.build(literalLengths, literalMeaningsOf[isDeflate64]) &&
         m_distances.build(distanceLengths, distanceMeaningsOf[isDeflate64]);
}

Inflater::Step Inflater::copyStored(BitInput& in) {
  // Input is at a byte boundary here, since the header was aligned and its two lengths fill four
  // bytes.
  const size_t count = std::min({m_storedLeft, in.rest().size(), m_window.size() - m_decoded});
  copyBytes(in.rest().first(count), m_window.data() + m_decoded);
  in.skip(8 * count);
  m_decoded += count;
  m_storedLeft -= count;

  if (m_storedLeft == 0) endBlock();
  // If only the window is full, this is `Done`, so that `decode` makes room and comes back for the
  // rest.
  return m_storedLeft > 0 && in.rest().empty() ? Step::NeedsInput : Step::Done;
}

Inflater::Step Inflater::decodeSymbols(BitInput& committed) {
  const DecodeTable::Lookup literals = m_literals.lookup();
  const DecodeTable::Lookup distances = m_distances.lookup();
  uint8_t* const start = m_window.data();
  // Leaves room for the longest match and its overshoot, so the loop needs no other check on the
  // output. `makeRoom` ensures that at least one symbol fits.
  uint8_t* const full = m_window.end() - longestMatch() - copyOvershoot;
  uint8_t* out = start + m_decoded;

  // Marks the end of the last complete symbol or match, while `in` reads ahead. Leaving the loop
  // by `break` skips the update, so a length whose distance is cut off is read again too.
  BitInput done = committed;
  Step step = Step::Done;
  for (BitInput in = done; out < full; done = in) {
    uint64_t bits = in.peek();
    const Entry symbol = literals(bits);
    in.skip(symbol.codeBits + symbol.extraBits);

    if (symbol.kind == Kind::Literal && !in.overran()) {
      *out++ = static_cast<uint8_t>(symbol.value);
      continue;
    }
    if (symbol.kind != Kind::Number) [[unlikely]] {
      step = in.overran() ? Step::NeedsInput : symbol.kind == Kind::EndOfBlock ? Step::Done : Step::Invalid;
      if (step == Step::Done) {
        done = in;
        endBlock();
      }
      break;
    }

    // Only Deflate64's longest length leaves too few bits for the distance.
    const size_t length = numberAt(symbol, bits);
    // Elsewhere one peek suffices: two codes of 15 bits with 5 and at most 14 extra bits make 49
    // of the 57. With 16 extra length bits it would be 60.
    bits = symbol.extraBits == deflate64LongLength.extraBits ? in.peek()
                                                             : bits >> (symbol.codeBits + symbol.extraBits);
    const Entry range = distances(bits);
    const size_t distance = numberAt(range, bits);
    in.skip(range.codeBits + range.extraBits);
    // A distance may not reach before the window's first byte: after 100 bytes, 101 is invalid.
    if (in.overran() || range.kind != Kind::Number || distance > static_cast<size_t>(out - start))
        [[unlikely]] {
      step = in.overran() ? Step::NeedsInput : Step::Invalid;
      break;
    }

    copyMatch(out, length, distance);
    out += length;
  }

  committed = done;
  m_decoded = out - start;
  return step;
}

// The window starts small and grows; at its largest, all but the history is dropped.
bool Inflater::makeRoom(const ByteSink& sink) {
  const size_t needed = m_decoded + longestMatch() + copyOvershoot + 1;
  if (needed <= m_window.size()) return true;

  if (m_window.size() < largestWindow) {
    // An empty window first grows to 8 * 291 = 2328 bytes for deflate, but straight to the largest
    // size for Deflate64.
    m_window.extend(std::min(largestWindow, 8 * needed) - m_window.size());
    return makeRoom(sink);
  }
  if (!deliver(sink)) return false;

  // Everything has been delivered by now, so only what a match can still reach is kept. A window
  // this full puts the source well beyond the destination, so they do not overlap.
  copyBytes(m_window.view().subspan(m_decoded - historySize, historySize), m_window.data());
  m_decoded = m_delivered = historySize;
  return true;
}

bool Inflater::deliver(const ByteSink& sink) {
  // Marks the bytes as delivered before the sink sees them, even if it then fails. With nothing
  // new, the sink is not called.
  const size_t from = std::exchange(m_delivered, m_decoded);
  return from == m_decoded || sink(m_window.view().subspan(from, m_decoded - from));
}

size_t Inflater::longestMatch() const {
  return m_format == Format::Deflate64 ? deflate64LongLength.base + size_t{UINT16_MAX} : maxMatch;
}

}  // namespace quorvan
