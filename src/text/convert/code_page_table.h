#pragma once

#include <array>
#include <bitset>
#include <vector>

#include "core/data_buffer.h"
#include "text/convert/code_page.h"
#include "text/convert/tables/code_page_data.h"

namespace quorvan {

// One table-driven code page, both ways. A code is a byte, or a lead byte times 256 plus a trail byte.
// Lookups give 0 for "none", which leaves the zero byte and U+0000 to the caller.
class CodePageTable {
public:
  // Null for a code page without a table. A table is indexed on first use and then shared by all threads.
  static const CodePageTable* find(int codePage);

  bool isDoubleByte() const { return m_doubles != nullptr; }

  char16_t decodeSingle(uint8_t code) const { return m_singles.chars[code]; }

  char16_t decodePair(uint8_t lead, uint8_t trail) const {
    if (!m_doubles || lead < m_doubles->firstLead || lead > m_doubles->lastLead) return 0;
    if (trail < m_doubles->firstTrail || trail > m_doubles->lastTrail) return 0;

    const size_t rowLength = m_doubles->lastTrail - m_doubles->firstTrail + 1;
    return m_doubles->chars[(lead - m_doubles->firstLead) * rowLength + (trail - m_doubles->firstTrail)];
  }

  // Whether a character of two bytes begins with `lead` or ends with `trail`: a byte that does neither is no
  // part of a pair, and a broken pair takes no more than its own bytes with it.
  bool isLead(uint8_t byte) const { return m_leads[byte]; }
  bool isTrail(uint8_t byte) const { return m_trails[byte]; }

  // Whether a code of `encode` reads back as the character, and is no look-alike of it.
  bool readsAs(uint16_t code, char32_t character) const {
    return code != 0 && (code > 0xFF ? decodePair(code >> 8, code & 0xFF) : decodeSingle(code)) == character;
  }

  uint16_t encode(char32_t character) const {
    return character > 0xFFFF ? 0 : m_blocks[m_blockOf[character >> 8]][character & 0xFF];
  }

  // The character of a GB18030 code of four bytes (lead, digit, lead, digit), or 0 where the code has none.
  char32_t decodeFourBytes(const uint8_t* bytes) const;

  // Writes the GB18030 code of four bytes that reads as `character` and returns true; false where it has none
  // (a character with a pair, ASCII, a surrogate).
  bool encodeFourBytes(char32_t character, uint8_t* bytes) const;

  // The direct road to UTF-8. It stops at the first byte that it cannot read and returns how many it took.
  size_t appendAsUtf8(ByteView bytes, DataBuffer& out) const;

private:
  explicit CodePageTable(const tables::SingleCodes& singles);

  // The double-byte code pages with single bytes that no reader of their labels reads.
  static constexpr bool hasUnreadSingles(int codePage) {
    return codePage == codepage::kShiftJis || codePage == codepage::kGbk || codePage == codepage::kKorean ||
           codePage == codepage::kBig5;
  }
  void dropUnreadSingles(int codePage);
  void setCode(char16_t character, uint16_t code);
  bool isReadOnly(int codePage, char16_t character, uint16_t code) const;
  void addGb18030Codes();
  bool writeUtf8(const uint8_t*& from, const uint8_t* stop, const uint8_t* end, uint8_t*& to) const;

  // The catalogue's codes, or a copy of them without the bytes that no reader reads.
  tables::SingleCodes m_ownSingles;
  const tables::SingleCodes& m_singles;
  const tables::DoubleCodes* m_doubles = nullptr;

  // The codes of 256 characters to a block. Block 0 is empty and stands for all that are.
  std::array<uint16_t, 256> m_blockOf{};
  std::vector<std::array<uint16_t, 256>> m_blocks{1};

  // Code page 936 reads GB18030: its pairs with GB18030's characters, and the runs of the four-byte codes.
  struct FourByteRun {
    uint32_t firstIndex;
    char16_t first;
    uint16_t length;
  };
  std::vector<char16_t> m_ownPairs;
  tables::DoubleCodes m_ownDoubles{};
  std::vector<FourByteRun> m_fourByteRuns;

  std::bitset<256> m_leads;
  std::bitset<256> m_trails;

  // For each one-byte code, up to three bytes of UTF-8 and their number in the top byte.
  std::array<uint32_t, 256> m_utf8{};
};

// Whether bytes of code page 936 hold a pair that GB18030 gives a character of its own, or a four-byte code:
// text that a reader of GBK does not read, and one of GB18030 does.
bool holdsGb18030Only(ByteView bytes);

// Whether an EUC-JP lead byte is of a row that JIS X 0208 leaves empty, and code page 932 fills with its NEC
// row (13) and IBM rows (89 to 92).
constexpr bool isEucJpExtensionLead(uint8_t lead) {
  const int row = lead - 0xA0;
  return (row >= 9 && row <= 15) || row >= 85;
}

// Whether a code of code page 936 is a cell of GB2312 that holds a character as GB2312's readers read it: the
// two cells that code page 936 gives other characters (A1 A4 and A1 AA) are not.
bool holdsGb2312Cell(uint8_t lead, uint8_t trail);

}  // namespace quorvan
