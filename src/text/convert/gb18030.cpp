// GB18030, as GBK's table and what GB18030-2005 adds to it. The table keeps the pairs of code page 936; the
// pairs to which GB18030 gives characters of their own, where 936 has private-use ones, are listed here.
// Each four-byte code of the Basic Multilingual Plane stands for one of the characters that no pair has,
// counted in the order of the characters; those of the other planes follow from U+10000 on.
#include <algorithm>

#include "text/convert/code_page_table.h"

namespace quorvan {
namespace {

struct PairCode {
  uint16_t code;
  char16_t character;
};

constexpr PairCode kGb18030Pairs[] = {
    {0xA2E3, 0x20AC}, {0xA8BC, 0x1E3F}, {0xA8BF, 0x01F9}, {0xA989, 0x303E}, {0xA98A, 0x2FF0},
    {0xA98B, 0x2FF1}, {0xA98C, 0x2FF2}, {0xA98D, 0x2FF3}, {0xA98E, 0x2FF4}, {0xA98F, 0x2FF5},
    {0xA990, 0x2FF6}, {0xA991, 0x2FF7}, {0xA992, 0x2FF8}, {0xA993, 0x2FF9}, {0xA994, 0x2FFA},
    {0xA995, 0x2FFB}, {0xFE50, 0x2E81}, {0xFE54, 0x2E84}, {0xFE55, 0x3473}, {0xFE56, 0x3447},
    {0xFE57, 0x2E88}, {0xFE58, 0x2E8B}, {0xFE5A, 0x359E}, {0xFE5B, 0x361A}, {0xFE5C, 0x360E},
    {0xFE5D, 0x2E8C}, {0xFE5E, 0x2E97}, {0xFE5F, 0x396E}, {0xFE60, 0x3918}, {0xFE62, 0x39CF},
    {0xFE63, 0x39DF}, {0xFE64, 0x3A73}, {0xFE65, 0x39D0}, {0xFE68, 0x3B4E}, {0xFE69, 0x3C6E},
    {0xFE6A, 0x3CE0}, {0xFE6B, 0x2EA7}, {0xFE6E, 0x2EAA}, {0xFE6F, 0x4056}, {0xFE70, 0x415F},
    {0xFE71, 0x2EAE}, {0xFE72, 0x4337}, {0xFE73, 0x2EB3}, {0xFE74, 0x2EB6}, {0xFE75, 0x2EB7},
    {0xFE77, 0x43B1}, {0xFE78, 0x43AC}, {0xFE79, 0x2EBB}, {0xFE7A, 0x43DD}, {0xFE7B, 0x44D6},
    {0xFE7C, 0x4661}, {0xFE7D, 0x464C}, {0xFE80, 0x4723}, {0xFE81, 0x4729}, {0xFE82, 0x477C},
    {0xFE83, 0x478D}, {0xFE84, 0x2ECA}, {0xFE85, 0x4947}, {0xFE86, 0x497A}, {0xFE87, 0x497D},
    {0xFE88, 0x4982}, {0xFE89, 0x4983}, {0xFE8A, 0x4985}, {0xFE8B, 0x4986}, {0xFE8C, 0x499F},
    {0xFE8D, 0x499B}, {0xFE8E, 0x49B7}, {0xFE8F, 0x49B6}, {0xFE92, 0x4CA3}, {0xFE93, 0x4C9F},
    {0xFE94, 0x4CA0}, {0xFE95, 0x4CA1}, {0xFE96, 0x4C77}, {0xFE97, 0x4CA2}, {0xFE98, 0x4D13},
    {0xFE99, 0x4D14}, {0xFE9A, 0x4D15}, {0xFE9B, 0x4D16}, {0xFE9C, 0x4D17}, {0xFE9D, 0x4D18},
    {0xFE9E, 0x4D19}, {0xFE9F, 0x4DAE},
};

// GB18030-2005 gave A8 BC the character that the earlier edition had at 81 35 F4 37, and that code the
// private-use character that A8 BC had held.
constexpr char16_t kMovedToPair = 0x1E3F;
constexpr char16_t kMovedToFourBytes = 0xE7C7;

constexpr uint32_t kLastBmpIndex = 39419;
constexpr uint32_t kFirstSupplementaryIndex = 189000;

}  // namespace

bool holdsGb18030Only(ByteView bytes) {
  for (size_t at = 0; at < bytes.size(); ++at) {
    if (bytes[at] < 0x81 || bytes[at] == 0xFF || at + 1 >= bytes.size()) continue;
    const uint8_t second = bytes[at + 1];
    if (second >= 0x30 && second <= 0x39) return true;
    const uint16_t code = static_cast<uint16_t>(bytes[at] << 8 | second);
    if (std::ranges::any_of(kGb18030Pairs, [code](const PairCode& pair) { return pair.code == code; }))
      return true;
    ++at;
  }
  return false;
}

void CodePageTable::addGb18030Codes() {
  const size_t rowLength = m_doubles->lastTrail - m_doubles->firstTrail + 1;
  const size_t rows = m_doubles->lastLead - m_doubles->firstLead + 1;
  m_ownPairs.assign(m_doubles->chars, m_doubles->chars + rows * rowLength);
  for (const PairCode& pair : kGb18030Pairs) {
    const size_t lead = (pair.code >> 8) - m_doubles->firstLead;
    const size_t trail = (pair.code & 0xFF) - m_doubles->firstTrail;
    m_ownPairs[lead * rowLength + trail] = pair.character;
  }
  m_ownDoubles = *m_doubles;
  m_ownDoubles.chars = m_ownPairs.data();
  m_doubles = &m_ownDoubles;

  // The runs of characters without a pair, each with the index of its first four-byte code.
  std::vector<bool> hasPair(0x10000);
  for (const char16_t character : m_ownPairs) hasPair[character] = true;
  hasPair[kMovedToPair] = false;
  hasPair[kMovedToFourBytes] = true;

  uint32_t index = 0;
  for (uint32_t character = 0x80; character <= 0xFFFF; ++character) {
    if (hasPair[character] || (character >= 0xD800 && character <= 0xDFFF)) continue;
    const bool continues =
        !m_fourByteRuns.empty() && m_fourByteRuns.back().first + m_fourByteRuns.back().length == character;
    if (!continues) m_fourByteRuns.push_back({index, static_cast<char16_t>(character), 0});
    ++m_fourByteRuns.back().length;
    ++index;
  }
}

char32_t CodePageTable::decodeFourBytes(const uint8_t* bytes) const {
  const uint32_t index =
      (((bytes[0] - 0x81u) * 10 + (bytes[1] - 0x30u)) * 126 + (bytes[2] - 0x81u)) * 10 + (bytes[3] - 0x30u);
  if (index >= kFirstSupplementaryIndex) {
    const uint32_t character = 0x10000 + (index - kFirstSupplementaryIndex);
    return character <= 0x10FFFF ? character : 0;
  }
  if (index > kLastBmpIndex || m_fourByteRuns.empty()) return 0;

  const auto run = std::ranges::upper_bound(m_fourByteRuns, index, {}, &FourByteRun::firstIndex) - 1;
  if (index >= run->firstIndex + run->length) return 0;
  const char16_t character = run->first + (index - run->firstIndex);
  return character == kMovedToPair ? kMovedToFourBytes : character;
}

bool CodePageTable::encodeFourBytes(char32_t character, uint8_t* bytes) const {
  uint32_t index = 0;
  if (character >= 0x10000) {
    if (character > 0x10FFFF) return false;
    index = kFirstSupplementaryIndex + (character - 0x10000);
  } else {
    if (character == kMovedToFourBytes) character = kMovedToPair;
    const auto run =
        std::ranges::upper_bound(m_fourByteRuns, static_cast<char16_t>(character), {}, &FourByteRun::first);
    if (run == m_fourByteRuns.begin()) return false;
    const FourByteRun& found = *(run - 1);
    if (character >= found.first + found.length) return false;
    index = found.firstIndex + (character - found.first);
  }
  bytes[3] = static_cast<uint8_t>(0x30 + index % 10);
  index /= 10;
  bytes[2] = static_cast<uint8_t>(0x81 + index % 126);
  index /= 126;
  bytes[1] = static_cast<uint8_t>(0x30 + index % 10);
  bytes[0] = static_cast<uint8_t>(0x81 + index / 10);
  return true;
}

}  // namespace quorvan
