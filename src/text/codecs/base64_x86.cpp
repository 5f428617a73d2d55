#include "text/codecs/base64_x86.h"

#include <immintrin.h>

#include <bit>

namespace quorvan::base64_x86 {
namespace {

// Each half of a register works on twelve bytes, but is loaded and stored as sixteen.
constexpr size_t kHalfBytes = kBlockBytes / 2;
constexpr size_t kGroupSymbols = 4;
constexpr size_t kGroupBytes = 3;
constexpr size_t kOddSymbols = std::tuple_size_v<decltype(Lanes::oddSymbols)>;

[[gnu::target("avx2")]] __m256i load256(const void* from) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(from));
}

[[gnu::target("avx2")]] void store256(void* to, __m256i value) {
  _mm256_storeu_si256(static_cast<__m256i*>(to), value);
}

[[gnu::target("avx2")]] __m256i broadcast(const std::array<uint8_t, 16>& table) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data())));
}

// Gives each group of three bytes a word, and each of its four values a byte of that word.
[[gnu::target("avx2")]] __m256i splitIntoValues(const uint8_t* from) {
  const __m256i halves = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(from + kHalfBytes),
                                             reinterpret_cast<const __m128i*>(from));
  const __m256i bigEndian =
      _mm256_broadcastsi128_si256(_mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
  const __m256i group = _mm256_shuffle_epi8(halves, bigEndian);

  // The words hold the bytes b a c b: each multiplication moves two of the values into place.
  const __m256i first = _mm256_mulhi_epu16(_mm256_and_si256(group, _mm256_set1_epi32(0x0FC0FC00)),
                                           _mm256_set1_epi32(0x04000040));
  const __m256i second = _mm256_mullo_epi16(_mm256_and_si256(group, _mm256_set1_epi32(0x003F03F0)),
                                            _mm256_set1_epi32(0x01000010));
  return _mm256_or_si256(first, second);
}

// Joins each four values of a half into three bytes, and stores the twelve bytes of each half.
[[gnu::target("avx2")]] void storeJoinedValues(__m256i values, uint8_t* to) {
  const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi16(1 << 8 | 1 << 6));
  const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(1 << 16 | 1 << 12));
  const __m128i bigEndian = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i halves = _mm256_shuffle_epi8(groups, _mm256_broadcastsi128_si256(bigEndian));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(halves));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to + kHalfBytes), _mm256_extracti128_si256(halves, 1));
}

// For each set of eight flags, the shuffle that gathers the flagged bytes at the front, and their number.
struct Gathering {
  std::array<std::array<uint8_t, 8>, 256> shuffles{};
  std::array<uint8_t, 256> counts{};

  constexpr Gathering() {
    for (size_t flags = 0; flags < 256; ++flags) {
      uint8_t count = 0;
      for (uint8_t bit = 0; bit < 8; ++bit) {
        if (flags >> bit & 1) shuffles[flags][count++] = bit;
      }
      counts[flags] = count;
    }
  }
};

constexpr Gathering kGathering;

// The values of 32 symbols, and which of them were symbols at all.
class Classifier {
public:
  [[gnu::target("avx2")]] explicit Classifier(const Lanes& lanes)
      : m_foreignByLow{broadcast(lanes.foreignByLow)},
        m_rowOfHigh{broadcast(lanes.rowOfHigh)},
        m_offsetByHigh{broadcast(lanes.offsetByHigh)} {
    for (size_t i = 0; i < kOddSymbols; ++i) {
      m_oddSymbols[i] = _mm256_set1_epi8(static_cast<char>(lanes.oddSymbols[i]));
      m_oddValues[i] = _mm256_set1_epi8(static_cast<char>(lanes.oddValues[i]));
    }
  }

  // Not zero where a byte is foreign.
  [[gnu::target("avx2")]] __m256i foreign(__m256i symbols, __m256i high) const {
    const __m256i low = _mm256_and_si256(symbols, _mm256_set1_epi8(0x0F));
    return _mm256_and_si256(_mm256_shuffle_epi8(m_foreignByLow, low), _mm256_shuffle_epi8(m_rowOfHigh, high));
  }

  [[gnu::target("avx2")]] __m256i values(__m256i symbols, __m256i high) const {
    __m256i values = _mm256_add_epi8(symbols, _mm256_shuffle_epi8(m_offsetByHigh, high));
    for (size_t i = 0; i < kOddSymbols; ++i) {
      values = _mm256_blendv_epi8(values, m_oddValues[i], _mm256_cmpeq_epi8(symbols, m_oddSymbols[i]));
    }
    return values;
  }

  [[gnu::target("avx2")]] static __m256i highHalves(__m256i symbols) {
    return _mm256_and_si256(_mm256_srli_epi32(symbols, 4), _mm256_set1_epi8(0x0F));
  }

private:
  __m256i m_foreignByLow;
  __m256i m_rowOfHigh;
  __m256i m_offsetByHigh;
  __m256i m_oddSymbols[kOddSymbols];
  __m256i m_oddValues[kOddSymbols];
};

// The values of symbols taken out of blocks that held foreign bytes, until they fill a block of their own.
class Gathered {
public:
  size_t size() const { return m_size; }

  [[gnu::target("avx2")]] void addAll(__m256i values) {
    store256(&m_values[m_size], values);
    m_size += kBlockSymbols;
  }

  [[gnu::target("avx2")]] void addSome(__m256i values, uint32_t flags) {
    alignas(32) uint8_t all[kBlockSymbols];
    store256(all, values);
    for (size_t eighth = 0; eighth < kBlockSymbols; eighth += 8, flags >>= 8) {
      const uint8_t these = flags & 0xFF;
      const __m128i gathered = _mm_shuffle_epi8(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&all[eighth])),
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kGathering.shuffles[these].data())));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(&m_values[m_size]), gathered);
      m_size += kGathering.counts[these];
    }
  }

  // Decodes a block if there is one: there is never more than one.
  [[gnu::target("avx2")]] void decodeBlock(uint8_t*& to) {
    if (m_size < kBlockSymbols) return;
    storeJoinedValues(load256(m_values), to);
    to += kBlockBytes;
    store256(m_values, load256(&m_values[kBlockSymbols]));
    m_size -= kBlockSymbols;
  }

  // Decodes the whole groups of less than a block, which writes a whole block, and forgets the rest.
  [[gnu::target("avx2")]] void decodeAllGroups(uint8_t*& to) {
    if (m_size >= kGroupSymbols) storeJoinedValues(load256(m_values), to);
    to += m_size / kGroupSymbols * kGroupBytes;
    m_size = 0;
  }

  // Decodes the whole groups left, and returns the number of values beyond them.
  size_t decodeGroups(uint8_t*& to) const {
    size_t done = 0;
    for (; m_size - done >= kGroupSymbols; done += kGroupSymbols, to += kGroupBytes) {
      const uint8_t* value = &m_values[done];
      storeBe32(to, uint32_t{value[0]} << 26 | uint32_t{value[1]} << 20 | uint32_t{value[2]} << 14 |
                        uint32_t{value[3]} << 8);
    }
    return m_size - done;
  }

private:
  // Less than a block waits, and at most a block comes in.
  alignas(32) uint8_t m_values[2 * kBlockSymbols]{};
  size_t m_size = 0;
};

// Where the last `count` of the flagged bytes of a block begin: the block's end for none, and 0 if there
// are fewer.
size_t lastSymbols(uint32_t flags, size_t count) {
  if (count == 0) return kBlockSymbols;
  for (size_t dropped = 1; dropped < count && flags != 0; ++dropped)
    flags &= ~(0x80000000u >> std::countl_zero(flags));
  return flags == 0 ? 0 : 31 - std::countl_zero(flags);
}

// A line break, and a blank or two.
constexpr int kFewForeign = 4;

// Decodes the groups of a block up to its first foreign byte, and the group after that, whose symbols the
// foreign bytes interrupt, if the block holds all of it. Returns how far the text has been read, which is
// nothing where the block begins with fewer than four symbols and a foreign byte.
[[gnu::target("avx2")]] size_t decodeAcrossForeign(__m256i values, uint32_t isSymbol, uint8_t*& to) {
  const size_t groups = std::countr_one(isSymbol) / kGroupSymbols;
  storeJoinedValues(values, to);
  to += groups * kGroupBytes;

  alignas(32) uint8_t all[kBlockSymbols];
  store256(all, values);
  uint32_t group = 0;
  size_t count = 0;
  size_t at = groups * kGroupSymbols;
  for (; count < kGroupSymbols && at < kBlockSymbols; ++at) {
    if (isSymbol >> at & 1) group |= uint32_t{all[at]} << (26 - 6 * count++);
  }
  if (count < kGroupSymbols) return groups * kGroupSymbols;
  storeBe32(to, group);
  to += kGroupBytes;
  return at;
}

}  // namespace

[[gnu::target("avx2")]] size_t encodeBlocks(ByteView bytes, const Lanes& lanes, char* to) {
  const __m256i offsetOfClass = broadcast(lanes.offsetOfClass);
  const size_t blocks = bytes.size() < kOverrun ? 0 : (bytes.size() - kOverrun) / kBlockBytes;
  for (size_t block = 0; block < blocks; ++block) {
    const __m256i values = splitIntoValues(&bytes[block * kBlockBytes]);
    const __m256i beyondLetters = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    const __m256i upper =
        _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(26), values), _mm256_set1_epi8(13));
    const __m256i classes = _mm256_or_si256(beyondLetters, upper);
    store256(to + block * kBlockSymbols,
             _mm256_add_epi8(values, _mm256_shuffle_epi8(offsetOfClass, classes)));
  }
  return blocks;
}

[[gnu::target("avx2")]] void decode(std::string_view& text, const Base64Alphabet& alphabet,
                                    const Lanes& lanes, uint8_t*& to) {
  const Classifier classifier{lanes};
  Gathered gathered;
  const char* at = text.data();
  const char* const end = at + text.size();
  while (end - at >= std::ptrdiff_t{kBlockSymbols}) {
    const __m256i symbols = load256(at);
    const __m256i high = Classifier::highHalves(symbols);
    const __m256i foreign = classifier.foreign(symbols, high);
    const __m256i values = classifier.values(symbols, high);
    uint32_t isSymbol = ~0u;
    if (_mm256_testz_si256(foreign, foreign)) {
      if (gathered.size() == 0) {
        storeJoinedValues(values, to);
        to += kBlockBytes;
        at += kBlockSymbols;
        continue;
      }
      gathered.addAll(values);
    } else {
      // The plain code ends the text at these.
      const __m256i ends = _mm256_or_si256(_mm256_cmpeq_epi8(symbols, _mm256_set1_epi8('=')),
                                           _mm256_cmpeq_epi8(symbols, _mm256_setzero_si256()));
      if (!_mm256_testz_si256(ends, ends)) break;
      isSymbol =
          static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(foreign, _mm256_setzero_si256())));
      if (gathered.size() == 0 && std::popcount(~isSymbol) <= kFewForeign) {
        if (const size_t read = decodeAcrossForeign(values, isSymbol, to); read > 0) {
          at += read;
          continue;
        }
      }
      gathered.addSome(values, isSymbol);
    }
    gathered.decodeBlock(to);

    // Back to blocks read straight from the text, as the next line of a MIME body allows: the symbols beyond
    // the last whole group are read again if they lie in the second half of this block, so that the text
    // moves on by more than half a block.
    const size_t resume = lastSymbols(isSymbol, gathered.size() % kGroupSymbols);
    if (resume > kBlockSymbols / 2) {
      gathered.decodeAllGroups(to);
      at += resume;
    } else {
      at += kBlockSymbols;
    }
  }

  // The symbols beyond the last whole group are read again.
  for (size_t unread = gathered.decodeGroups(to); unread > 0;) {
    --at;
    if (alphabet.valueOf(static_cast<uint8_t>(*at)) != Base64Alphabet::kForeign) --unread;
  }
  text.remove_prefix(at - text.data());
}

}  // namespace quorvan::base64_x86
