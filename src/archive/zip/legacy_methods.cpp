/*
 * Decodes entries stored with shrink or implode. Both functions pull bits from the source through
 * a BitReader and send bytes to a BufferedOutput. unshrink turns codes of growing width into
 * strings with a ShrinkTable; explode first reads its ImplodeTrees, then copies literals and
 * earlier output out of a window. Because the reader supplies zeros when the input runs out,
 * neither loop can rely on a read to stop it, and both have to ask ok() before they report
 * success.
 */
#include "archive/zip/legacy_methods.h"

#include <array>
#include <bitset>
#include <vector>

#include "core/log_base.h"
#include "files/io/buffered_output.h"

namespace quorvan::zip {
namespace {

// Bits, the lowest of each byte first. Past the end it gives zeros, and has failed.
class BitReader {
public:
  BitReader(_qvDataSource& source, _qvIoParams& io, LogBase& log) : m_source{source}, m_io{io}, m_log{log} {}

  bool ok() const { return m_ok; }

  // Fewer than 8 bits remain after a take, so the widest code, 13 bits, needs at most 20 bits in
  // m_bits. A count above 25 could push bits out at the top. For example, take(9) on the bytes B5
  // 01 (hex) loads 16 bits, returns 0x1B5 and keeps 7.
  unsigned take(unsigned count) {
    for (; m_count < count; m_count += 8) m_bits |= nextByte() << m_count;
    const unsigned value = m_bits & ((1u << count) - 1);
    m_bits >>= count;
    m_count -= count;
    return value;
  }

private:
  uint32_t nextByte() {
    if (m_ok && m_chunk.atEnd()) {
      // A failed read and the end of the data both come out as an empty chunk. That clears m_ok
      // for good, and the source is not asked again.
      m_chunk = ByteReader{m_source.nextChunk(_qvDataSource::chunkSize, m_io, m_log).value_or(ByteView{})};
      m_ok = !m_chunk.atEnd();
    }
    return m_chunk.u8();
  }

  _qvDataSource& m_source;
  _qvIoParams& m_io;
  LogBase& m_log;
  ByteReader m_chunk;
  uint32_t m_bits = 0;
  unsigned m_count = 0;
  bool m_ok = true;
};

// The strings of shrink, an LZW that forgets only those that no other string extends.
class ShrinkTable {
public:
  static constexpr unsigned maxWidth = 13;
  static constexpr unsigned controlCode = 256;

  // The string of a code, backwards, or nothing for a bad one. Each code after the first also defines a
  // string.
  std::optional<ByteView> decode(unsigned code) {
    while (m_nextFree < size && m_used[m_nextFree]) ++m_nextFree;

    // The new string may be needed at once. It then ends with its own first byte.
    const bool defines = !m_reversed.empty() && m_nextFree < size;
    if (defines) {
      m_used[m_nextFree] = true;
      m_prefix[m_nextFree] = m_previous;
      // A guess that matters only if this very code is the new one. After 65, the code 257 is
      // defined here as 65, 65 and can be decoded straight away.
      m_suffix[m_nextFree] = m_reversed.back();
    }
    if (code > controlCode && !m_used[code]) return std::nullopt;

    m_previous = code;
    m_reversed.clear();
    for (; code > controlCode; code = m_prefix[code]) {
      // A partial clear can free m_previous and hand out its code again, which makes a string its
      // own prefix. Without this limit the walk would never end.
      if (m_reversed.size() == size) return std::nullopt;
      m_reversed.push_back(m_suffix[code]);
    }
    m_reversed.push_back(code);

    // The real last byte is the first byte of the string just decoded, which the walk has left in
    // code. After 65 and 66, code 257 stands for 65, 66.
    if (defines) m_suffix[m_nextFree] = code;
    return m_reversed;
  }

  // With 257 as 65, 66 and 258 as 257, 67, this frees 258 and keeps 257, although 257 extends to
  // nothing afterwards: the prefixes are collected before any code is freed. The search for free
  // codes starts over, so decode fills the gaps from the lowest up, as the encoder did.
  void clearLeaves() {
    std::bitset<size> isPrefix;
    for (unsigned code = firstCode; code < size; ++code) {
      if (m_used[code]) isPrefix[m_prefix[code]] = true;
    }
    m_used &= isPrefix;
    m_nextFree = firstCode;
  }

private:
  static constexpr unsigned size = 1 << maxWidth;
  static constexpr unsigned firstCode = controlCode + 1;

  std::array<uint16_t, size> m_prefix{};
  std::array<uint8_t, size> m_suffix{};
  std::bitset<size> m_used;
  unsigned m_nextFree = firstCode;
  unsigned m_previous = 0;
  std::vector<uint8_t> m_reversed;
};

// A Shannon-Fano code of implode, which is a canonical Huffman code with every bit inverted.
class ImplodeTree {
public:
  // The lengths are stored as runs. They must make a complete code.
  bool read(BitReader& in, size_t symbolCount) {
    std::vector<uint8_t> lengths;
    for (unsigned runs = in.take(8) + 1; runs > 0; --runs) {
      // The low half of the byte is the length and the high half the repeat, both less one: 0x35
      // gives length 6 to 4 symbols.
      const uint8_t length = in.take(4) + 1;
      lengths.insert(lengths.end(), in.take(4) + 1, length);
    }
    if (lengths.size() != symbolCount) return false;

    // A code of length n takes up 2^(16-n) of 65536 places, and a complete code fills them
    // exactly: lengths 1, 2, 2 give 32768 + 16384 + 16384.
    uint32_t space = 0;
    for (unsigned length = 1; length <= maxLength; ++length) {
      for (size_t symbol = 0; symbol < symbolCount; ++symbol) {
        if (lengths[symbol] != length) continue;
        m_symbols.push_back(symbol);
        ++m_countOfLength[length];
        space += 1u << (maxLength - length);
      }
    }
    return space == 1u << maxLength;
  }

  unsigned decode(BitReader& in) const {
    unsigned rank = 0;
    unsigned shorter = 0;
    // The loop has no limit of its own. It ends within maxLength bits because read accepts
    // complete codes only. With lengths 1, 2, 2, the bits 0, 1 invert to 1, 0: rank 1 is past the
    // one short code and becomes 0, then rank 0 of length 2 gives m_symbols[1].
    for (unsigned length = 1;; ++length) {
      rank = rank * 2 + (in.take(1) ^ 1);
      if (rank < m_countOfLength[length]) return m_symbols[shorter + rank];
      rank -= m_countOfLength[length];
      shorter += m_countOfLength[length];
    }
  }

private:
  static constexpr unsigned maxLength = 16;

  std::array<uint16_t, maxLength + 1> m_countOfLength{};
  std::vector<uint8_t> m_symbols;
};

}  // namespace

bool unshrink(const Record& record, _qvDataSource& source, _qvOutput& target, _qvIoParams& io, LogBase& log) {
  constexpr unsigned widen = 1;
  constexpr unsigned partialClear = 2;
  constexpr std::string_view damaged = "The shrunk data is damaged.";

  BitReader in{source, io, log};
  BufferedOutput output{target, io, log};
  ShrinkTable table;
  unsigned width = 9;
  for (uint64_t written = 0; written < record.size && !output.failed();) {
    const unsigned code = in.take(width);
    if (code == ShrinkTable::controlCode) {
      // The command is read at the current width; a wider code starts only with the next read.
      const unsigned command = in.take(width);
      if (command == partialClear) {
        table.clearLeaves();
      } else if (command != widen || ++width > ShrinkTable::maxWidth) {
        return log.fail(damaged);
      }
      continue;
    }

    const std::optional<ByteView> reversed = table.decode(code);
    // A code read partly past the end is filled up with zeros and may look valid, so ok() is
    // checked before its string is written.
    if (!reversed || !in.ok()) return log.fail(damaged);
    std::for_each(reversed->rbegin(), reversed->rend(), [&](uint8_t byte) { output.putByte(byte); });
    written += reversed->size();
  }
  return output.flush();
}

bool explode(const Record& record, _qvDataSource& source, _qvOutput& target, _qvIoParams& io, LogBase& log) {
  constexpr unsigned extendedLength = 63;
  const bool codesLiterals = record.flags & flag::implodeLiteralTree;
  const unsigned plainDistanceBits = record.flags & flag::implodeLargeWindow ? 7 : 6;
  const unsigned shortestMatch = codesLiterals ? 3 : 2;

  BitReader in{source, io, log};
  ImplodeTree literals;
  ImplodeTree lengths;
  ImplodeTree distances;
  // The trees lie one after another in the data, so they must be read in this order, and the
  // literal tree only if the flag says it is there.
  if ((codesLiterals && !literals.read(in, 256)) || !lengths.read(in, 64) || !distances.read(in, 64)) {
    return log.fail("The imploded data is damaged.");
  }

  // What lies before the start counts as zeros.
  std::array<uint8_t, 8192> window{};
  BufferedOutput output{target, io, log};
  uint64_t written = 0;
  const auto put = [&](uint8_t byte) {
    window[written++ % window.size()] = byte;
    output.putByte(byte);
  };

  while (written < record.size && in.ok() && !output.failed()) {
    if (in.take(1)) {
      put(codesLiterals ? literals.decode(in) : in.take(8));
      continue;
    }

    unsigned distance = in.take(plainDistanceBits) + 1;
    // With 7 plain bits, a plain value of 5 and symbol 3 give 6 + 384 = 390. The largest distance
    // is 128 + 63 * 128 = 8192, exactly the window.
    distance += distances.decode(in) << plainDistanceBits;
    unsigned length = lengths.decode(in);
    if (length == extendedLength) length += in.take(8);
    // A match may overlap its own output, so it is copied byte by byte: distance 1 repeats the
    // last byte. Before the start the subtraction wraps around, which still gives the right index
    // because the window size is a power of two: 0 - 1 lands on 8191.
    for (length += shortestMatch; length > 0; --length) put(window[(written - distance) % window.size()]);
  }
  if (!in.ok()) return log.fail("The imploded data is cut short.");
  return output.flush();
}

}  // namespace quorvan::zip
