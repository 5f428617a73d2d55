/*
 * Finds earlier copies of the data at a position through hash chains. `m_heads` holds the latest
 * position for each hash of four bytes, and `m_earlier` links each position to the one before it
 * with the same hash. `append` slides the window and must be given the first position not yet
 * coded; `find` must be called with rising positions, because it also enters them into the chains.
 */
#include "compress/lzma/match_finder.h"

#include <utility>

namespace quorvan::lzma {
namespace {

constexpr unsigned hashedBytes = 4;
constexpr unsigned chainLength = 32;
constexpr unsigned niceLength = 64;  // Ends the search.

// Estimates the bits saved: 10 bytes at offset 100 give 50 - 7 = 43 and beat 11 bytes at offset
// 100,000, with 55 - 17 = 38.
int worth(const Packet& copy) {
  constexpr int bitsPerByte = 5;
  return static_cast<int>(copy.length) * bitsPerByte - static_cast<int>(std::bit_width(copy.offset));
}

}  // namespace

bool isBetter(const Packet& copy, const Packet& other) {
  return worth(copy) > worth(other);
}

// A size of 100,000 needs 17 bits, so the table gets 131,072 heads. The clamp keeps it between
// 4,096 and about 4 million.
MatchFinder::MatchFinder(std::optional<uint64_t> expectedSize)
    : m_hashBits{std::clamp<unsigned>(std::bit_width(expectedSize.value_or(dictionarySize)), 12, 22)},
      m_heads(size_t{1} << m_hashBits) {}

void MatchFinder::append(ByteView bytes, uint64_t position) {
  if (position - m_start > dictionarySize) {
    // Keeps one dictionary's length before `position`, as far back as a match may reach.
    m_window.removeHead(position - dictionarySize - m_start);
    m_start = position - dictionarySize;
  }
  m_window.append(bytes);
  m_earlier.resize(std::min<uint64_t>(end(), dictionarySize));
}

unsigned MatchFinder::lengthAt(uint64_t position, uint32_t offset) const {
  if (offset >= position) return 0;

  const uint8_t* here = m_window.data() + (position - m_start);
  const uint8_t* there = here - offset - 1;
  const auto limit = static_cast<unsigned>(std::min<uint64_t>(end() - position, maxMatch));
  unsigned length = 0;
  for (; length + sizeof(uint64_t) <= limit; length += sizeof(uint64_t)) {
    const uint64_t difference = loadLe64(here + length) ^ loadLe64(there + length);
    // The first byte in memory is the lowest of the word, so the zero bits below the difference
    // count equal bytes: 16 of them mean 2 more bytes match.
    if (difference != 0) return length + std::countr_zero(difference) / 8;
  }
  while (length < limit && here[length] == there[length]) ++length;
  return length;
}

uint32_t MatchFinder::insert(uint64_t position) {
  const uint32_t hash = loadLe32(m_window.data() + (position - m_start)) * 0x9E3779B1u >> (32 - m_hashBits);
  // Returns the previous head. An unused head is 0, just like position 0, which does no harm
  // because `find` compares the actual bytes.
  return m_earlier[position % dictionarySize] = std::exchange(m_heads[hash], static_cast<uint32_t>(position));
}

Packet MatchFinder::find(uint64_t position) {
  if (end() - position < hashedBytes) return {};

  // The skipped positions are those of one copy, so they are still in the window.
  while (m_inserted < position) insert(m_inserted++);
  uint32_t candidate = insert(m_inserted++);

  Packet best;
  // A candidate a full dictionary back would share its slot in `m_earlier` with the current
  // position, which has just overwritten it.
  const uint64_t reach = std::min<uint64_t>(position, dictionarySize - 1);
  uint32_t lastDistance = 0;
  for (unsigned tries = 0; tries < chainLength && best.length < niceLength; ++tries) {
    // Positions are kept in 32 bits, and the unsigned subtraction still gives the right distance
    // after they wrap.
    const uint32_t distance = static_cast<uint32_t>(position) - candidate;
    // Distances must grow along a chain. One that does not comes from an empty or reused slot and
    // ends the search.
    if (distance <= lastDistance || distance > reach) break;

    const Packet copy{lengthAt(position, distance - 1), distance - 1};
    if (copy.length >= hashedBytes && isBetter(copy, best)) best = copy;
    lastDistance = distance;
    candidate = m_earlier[candidate % dictionarySize];
  }
  return best;
}

}  // namespace quorvan::lzma
