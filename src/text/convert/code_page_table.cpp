#include "text/convert/code_page_table.h"

#include <algorithm>
#include <mutex>

#include "text/convert/code_page.h"

namespace quorvan {
namespace {

constexpr size_t kMaxTables = 128;

constexpr uint32_t packUtf8(char16_t c) {
  if (c < 0x80) return 1u << 24 | c;
  if (c < 0x800) return 2u << 24 | 0x80C0 | (c & 0x3F) << 8 | c >> 6;
  return 3u << 24 | 0x8080E0 | (c & 0x3F) << 16 | (c >> 6 & 0x3F) << 8 | c >> 12;
}

// How many bytes are tested at once for being plain ASCII.
constexpr ptrdiff_t kStride = 32;

// Whether a stride holds only bytes below 0x80.
bool isPlainAscii(const uint8_t* stride) {
  uint64_t topBits = 0;
  for (ptrdiff_t i = 0; i < kStride; i += sizeof(uint64_t)) topBits |= loadLe64(stride + i);
  return (topBits & 0x8080808080808080) == 0;
}

}  // namespace

const CodePageTable* CodePageTable::find(int codePage) {
  if (codePage == codepage::kEucCn || codePage == codepage::kGb18030) codePage = codepage::kGbk;

  const auto catalogue = tables::singleCodes();
  const auto lookUp = [&](int page) {
    const auto found = std::ranges::lower_bound(catalogue, page, {}, &tables::SingleCodes::codePage);
    return found != catalogue.end() && found->codePage == page ? found : catalogue.end();
  };
  const auto entry = lookUp(codePage);
  if (entry == catalogue.end()) return nullptr;
  // EUC-KR is read and written as its readers on the web read it, by code page 949's table: with the
  // syllables of the Unified Hangul Code, whose pairs are no pairs of EUC-KR itself.
  const auto source = codePage == codepage::kEucKr ? lookUp(codepage::kKorean) : entry;
  if (source == catalogue.end()) return nullptr;

  // Never freed: other threads may still be converting while the process exits.
  static std::array<std::once_flag, kMaxTables> once;
  static std::array<const CodePageTable*, kMaxTables> indexed;
  const size_t slot = entry - catalogue.begin();
  std::call_once(once.at(slot), [&] { indexed[slot] = new CodePageTable{*source}; });
  return indexed[slot];
}

CodePageTable::CodePageTable(const tables::SingleCodes& singles)
    : m_ownSingles{hasUnreadSingles(singles.codePage) ? singles : tables::SingleCodes{}},
      m_singles{hasUnreadSingles(singles.codePage) ? m_ownSingles : singles} {
  for (const tables::DoubleCodes& doubles : tables::doubleCodes()) {
    if (doubles.codePage == singles.codePage) m_doubles = &doubles;
  }
  if (hasUnreadSingles(singles.codePage)) dropUnreadSingles(singles.codePage);
  if (singles.codePage == codepage::kGbk && m_doubles) addGb18030Codes();

  // Downwards, so that the lowest code of a character is the one that stays.
  for (uint16_t code = m_doubles ? 0xFFFF : 0xFF; code > 0; --code) {
    const char16_t character = code > 0xFF ? decodePair(code >> 8, code & 0xFF) : decodeSingle(code);
    if (character == 0) continue;
    if (code > 0xFF) {
      m_leads.set(code >> 8);
      m_trails.set(code & 0xFF);
    }
    if (code <= 0xFF) m_utf8[code] = packUtf8(character);
    if (isReadOnly(singles.codePage, character, code)) continue;
    setCode(character, code);
  }
  // The zero byte is U+0000 in every code page, and a character like any other.
  m_utf8[0] = packUtf8(0);

  for (const tables::PreferredCode& preferred : tables::preferredCodes()) {
    if (preferred.codePage == singles.codePage) setCode(preferred.character, preferred.code);
  }
}

// Single bytes that the Windows tables of the East Asian code pages give a character and no reader of their
// labels reads: a byte that begins no pair, given a private-use character (A0 and FD to FF in code page 932,
// FF in 936, 949 and 950), and in 949 and 950 a C1 control on its own byte (there 0x80 begins no pair, and
// their readers take no byte above 0x7F alone). Such a byte fails a read as any byte without a character
// does, and its private-use character has no code to be written as. Code page 932's 0x80 stays U+0080 and
// 936's is the euro sign, as their readers read them.
void CodePageTable::dropUnreadSingles(int codePage) {
  const bool leavesC1 = codePage == codepage::kKorean || codePage == codepage::kBig5;
  for (size_t code = 0x80; code <= 0xFF; ++code) {
    const char16_t character = m_ownSingles.chars[code];
    if ((character >= 0xE000 && character <= 0xF8FF) ||
        (leavesC1 && character == static_cast<char16_t>(code)))
      m_ownSingles.chars[code] = 0;
  }
}

// Codes that are read but never written, because the charset's readers do not read them as that character:
// in a double-byte code page a C1 control on its own byte is a lead byte, or no code, to them (code page
// 932's 0x80 is its own, and labelled as such). Every other code is written as it is read; where a character
// has two, the lower is written (EUC-JP's rows 1 to 8 before the NEC and IBM rows 13 and 89 to 92).
bool CodePageTable::isReadOnly(int codePage, char16_t character, uint16_t code) const {
  constexpr uint16_t kFirstC1 = 0x80;
  constexpr uint16_t kLastC1 = 0x9F;
  return m_doubles && codePage != codepage::kShiftJis && code >= kFirstC1 && code <= kLastC1 &&
         character == code;
}

void CodePageTable::setCode(char16_t character, uint16_t code) {
  uint16_t& block = m_blockOf[character >> 8];
  if (block == 0) {
    block = static_cast<uint16_t>(m_blocks.size());
    m_blocks.emplace_back();
  }
  m_blocks[block][character & 0xFF] = code;
}

// Converts the characters that start before `stop`. Each write is four bytes wide, whatever it counts for.
inline bool CodePageTable::writeUtf8(const uint8_t*& from, const uint8_t* stop, const uint8_t* end,
                                     uint8_t*& to) const {
  while (from < stop) {
    uint32_t packed = m_utf8[*from];
    if (packed == 0) {
      const char16_t character = end - from > 1 ? decodePair(from[0], from[1]) : 0;
      if (character == 0) return false;
      packed = packUtf8(character);
      ++from;
    }
    ++from;
    storeLe32(to, packed);
    to += packed >> 24;
  }
  return true;
}

size_t CodePageTable::appendAsUtf8(ByteView bytes, DataBuffer& out) const {
  constexpr size_t kFlushAt = 8192;
  uint8_t staged[kFlushAt + 4 * kStride];

  const uint8_t* from = bytes.data();
  const uint8_t* const end = from + bytes.size();
  uint8_t* to = staged;
  for (bool readable = true; readable && from < end;) {
    if (m_singles.asciiCompatible && end - from >= kStride && isPlainAscii(from)) {
      to = std::copy_n(from, kStride, to);
      from += kStride;
    } else {
      readable = writeUtf8(from, from + std::min(kStride, end - from), end, to);
    }

    if (to >= staged + kFlushAt) {
      out.append(ByteView{staged, to});
      to = staged;
    }
  }
  out.append(ByteView{staged, to});
  return from - bytes.data();
}

}  // namespace quorvan
