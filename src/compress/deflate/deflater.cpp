/*
 * Finds repeated strings with hash chains and hands literals and matches to the block writer.
 * Input gathers in `m_window` behind the history, and `compressPending` turns everything from
 * `m_pendingStart` on into blocks once a batch is full or the caller flushes or finishes. Chains
 * store positions, not indices, so `slide` can drop old bytes without touching them. Level 0 has
 * no chains and only stores.
 */
#include "compress/deflate/deflater.h"

#include <algorithm>

namespace quorvan {

using namespace deflate;

namespace {

constexpr size_t batchSize = 512 * 1024;
constexpr size_t tokensPerBlock = 16 * 1024;
constexpr unsigned hashBits = 15;

// The format allows three, but such matches seldom pay and would lengthen the chains.
constexpr unsigned minMatch = 4;

unsigned commonLength(const uint8_t* a, const uint8_t* b, unsigned limit) {
  unsigned length = 0;
  for (; length + 8 <= limit; length += 8) {
    // In little-endian order the lowest differing bit lies in the first differing byte: if it is
    // bit 19, 19 / 8 = 2 more bytes agree.
    if (const uint64_t difference = loadLe64(a + length) ^ loadLe64(b + length)) {
      return length + std::countr_zero(difference) / 8;
    }
  }
  while (length < limit && a[length] == b[length]) ++length;
  return length;
}

}  // namespace

Deflater::Effort Deflater::effortOf(int level) {
  static constexpr Effort efforts[] = {
      {0, 0, 0},    {2, 16, 0},    {4, 16, 0},     {8, 32, 0},      {12, 32, 8},
      {20, 48, 16}, {40, 128, 24}, {100, 160, 64}, {400, 258, 128}, {2000, 258, 258},
  };
  return efforts[std::clamp(level, 0, 9)];
}

Deflater::Deflater(int level) : m_effort{effortOf(level)} {
  // Empty heads are what tells `compressPending` to store.
  if (m_effort.chainLength == 0) return;
  m_heads.resize(size_t{1} << hashBits);
  // May stay uninitialised: a step is read only for a position reached through a head or another
  // step, and `insert` has filled that one.
  m_backSteps = std::make_unique_for_overwrite<uint16_t[]>(windowSize);
}

void Deflater::write(ByteView bytes, DataBuffer& out) {
  while (!bytes.empty()) {
    // A full batch waits for the next byte, so that `finish` can still mark its final block as the
    // last.
    if (m_window.size() - m_pendingStart == batchSize) compressPending(false, out);

    const size_t room = batchSize - (m_window.size() - m_pendingStart);
    const ByteView piece = bytes.first(std::min(bytes.size(), room));
    m_window.append(piece);
    bytes = bytes.subspan(piece.size());
  }
}

void Deflater::flush(DataBuffer& out) {
  if (m_pendingStart < m_window.size()) compressPending(false, out);
  m_blocks.writeStored({}, false, out);
}

void Deflater::finish(DataBuffer& out) {
  // Runs even with nothing pending, because the stream needs a block that is marked as last.
  compressPending(true, out);
  m_blocks.alignToByte(out);
}

void Deflater::restart() {
  // The positions of the last stream are left further back than a match can reach.
  m_origin += static_cast<uint32_t>(m_window.size() + windowSize + 1);
  m_window.clear();
  m_pendingStart = 0;
  if (m_origin > INT32_MAX) {
    m_origin = windowSize + 1;
    std::fill(m_heads.begin(), m_heads.end(), 0);
  }
}

void Deflater::compressPending(bool isLast, DataBuffer& out) {
  if (m_heads.empty()) {
    m_blocks.writeStored(m_window.view().subspan(m_pendingStart), isLast, out);
  } else {
    findMatches(m_window.size(), isLast, out);
  }
  if (!isLast && m_window.size() >= batchSize) slide();
  // Must follow `slide`, which shortens the window.
  m_pendingStart = m_window.size();
}

// Returns the distance to the previous position with the same hash, which may be beyond the window.
inline uint32_t Deflater::insert(size_t at) {
  const auto position = static_cast<uint32_t>(m_origin + at);
  // Reads four bytes, so callers keep `at` at least four bytes before the end. The top 15 bits of
  // the product choose the head.
  uint32_t& head = m_heads[loadLe32(m_window.data() + at) * 0x9E3779B1 >> (32 - hashBits)];
  const uint32_t distance = position - head;
  head = position;
  // The cap of 65535 is beyond the window, so a capped step still ends the chain.
  m_backSteps[position % windowSize] = static_cast<uint16_t>(std::min<uint32_t>(distance, UINT16_MAX));
  return distance;
}

// Also inserts the position. A distance of 0 means that nothing was longer than `toBeat`.
inline Deflater::Match Deflater::longestMatch(size_t at, size_t end, unsigned toBeat, unsigned tries) {
  Match best{toBeat, 0};
  const auto limit = static_cast<unsigned>(std::min<size_t>(end - at, maxMatch));
  if (limit < minMatch) return best;

  const uint8_t* const here = m_window.data() + at;
  const auto position = static_cast<uint32_t>(m_origin + at);
  const unsigned enough = std::min<unsigned>(limit, m_effort.niceLength);
  uint32_t distance = insert(at);
  if (best.length >= enough) return best;

  // The distance stays below the window size because a position exactly 32768 back shares its slot
  // in `m_backSteps` with the current one, which has just overwritten it.
  for (; distance < windowSize && tries > 0;
       --tries, distance += m_backSteps[(position - distance) % windowSize]) {
    // Only a candidate that agrees where the best one ends can be longer.
    const uint8_t* const there = here - distance;
    // With a best length of 10 this compares bytes 7 to 10. `toBeat` is at least 3, so the offset
    // cannot go negative.
    if (loadLe32(there + best.length - 3) != loadLe32(here + best.length - 3)) continue;

    const unsigned length = commonLength(there, here, limit);
    if (length <= best.length) continue;
    best = {length, distance};
    if (length >= enough) break;
  }
  return best;
}

void Deflater::findMatches(size_t end, bool isLast, DataBuffer& out) {
  size_t blockStart = m_pendingStart;
  for (size_t at = m_pendingStart; at < end;) {
    if (m_blocks.tokenCount() >= tokensPerBlock) {
      m_blocks.writeBlock(m_window.view().subspan(blockStart, at - blockStart), false, out);
      blockStart = at;
    }

    Match match = longestMatch(at, end, minMatch - 1, m_effort.chainLength);
    if (match.distance == 0) {
      m_blocks.addLiteral(m_window[at++]);
      continue;
    }

    // Runs ahead of `at`, since each position may be inserted only once: a second time it would
    // find itself at distance 0.
    size_t inserted = at + 1;
    // If 5 bytes match here but 8 match one byte later, this byte becomes a literal and the longer
    // match takes over, to be challenged in turn.
    while (match.length < m_effort.lazyBelow) {
      const Match next = longestMatch(inserted++, end, match.length, m_effort.chainLength / 2);
      if (next.distance == 0) break;
      m_blocks.addLiteral(m_window[at++]);
      match = next;
    }

    m_blocks.addMatch(match.length, match.distance);
    at += match.length;
    for (const size_t stop = std::min(at, end - (minMatch - 1)); inserted < stop; ++inserted)
      insert(inserted);
  }
  m_blocks.writeBlock(m_window.view().subspan(blockStart), isLast, out);
}

void Deflater::slide() {
  const size_t dropped = m_window.size() - windowSize;
  m_window.removeHead(dropped);
  // Keeps index plus origin constant for the bytes that stay: after dropping 491520, index 500000
  // becomes 8480 and its position is unchanged.
  m_origin += static_cast<uint32_t>(dropped);

  // Before the positions wrap, the history is forgotten.
  if (m_origin > INT32_MAX) {
    m_origin = windowSize + 1;
    std::fill(m_heads.begin(), m_heads.end(), 0);
  }
}

}  // namespace quorvan
