#include "text/convert/charset_naming.h"

#include <algorithm>
#include <span>

#include "core/string_ops.h"
#include "text/codecs/encoding.h"
#include "text/convert/charset_names.h"
#include "text/convert/code_page_table.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {

bool holdsGb2312Cell(uint8_t lead, uint8_t trail) {
  // The cells of a GB2312 row (RFC 1922) that hold characters, as ranges of the trail byte less 0xA0. Rows
  // 10 to 15 and 88 to 94 hold none.
  struct CellRange {
    uint8_t first;
    uint8_t last;
  };
  static constexpr CellRange kAll[] = {{1, 94}};
  static constexpr CellRange kRow2[] = {{17, 66}, {69, 78}, {81, 92}};
  static constexpr CellRange kRow4[] = {{1, 83}};
  static constexpr CellRange kRow5[] = {{1, 86}};
  static constexpr CellRange kRow6[] = {{1, 24}, {33, 56}};
  static constexpr CellRange kRow7[] = {{1, 33}, {49, 81}};
  static constexpr CellRange kRow8[] = {{1, 26}, {37, 73}};
  static constexpr CellRange kRow9[] = {{4, 79}};
  static constexpr CellRange kRow55[] = {{1, 89}};
  if (lead < 0xA1 || lead > 0xF7 || trail < 0xA1 || trail > 0xFE) return false;
  const int row = lead - 0xA0;
  const int cell = trail - 0xA0;
  // GBK reads these two cells as other characters than GB2312's readers do (U+00B7 and U+2014).
  if (row == 1 && (cell == 4 || cell == 10)) return false;
  std::span<const CellRange> ranges = kAll;
  switch (row) {
    case 2: ranges = kRow2; break;
    case 4: ranges = kRow4; break;
    case 5: ranges = kRow5; break;
    case 6: ranges = kRow6; break;
    case 7: ranges = kRow7; break;
    case 8: ranges = kRow8; break;
    case 9: ranges = kRow9; break;
    case 55: ranges = kRow55; break;
    default:
      if ((row >= 10 && row <= 15) || row >= 88) return false;
  }
  return std::ranges::any_of(ranges, [cell](CellRange r) { return cell >= r.first && cell <= r.last; });
}

namespace {

constexpr size_t kShortestName = 3;

// Short names that the registries give to charsets not read here: ISO-8859-10 and -14, HP Roman-8 and -9, and
// the national variants of ISO 646. They name no charset known here rather than windows-1252, which would
// read their bytes as other characters.
constexpr std::string_view kShortNamesOfUnreadCharsets[] = {"ca", "cn", "de", "dk", "es", "fi", "fr",
                                                            "gb", "hu", "it", "jp", "js", "l6", "l8",
                                                            "no", "pt", "r8", "r9", "se", "uk", "yu"};

bool namesUnreadCharset(std::string_view normal) {
  return std::ranges::find(kShortNamesOfUnreadCharsets, normal) != std::end(kShortNamesOfUnreadCharsets);
}

// A hash table over the accepted names, filled by the compiler.
class NameIndex {
public:
  consteval NameIndex() {
    for (uint8_t row = 0; const CharsetNames& names : kCharsetNames) {
      for (uint8_t start = 0, end = 0; names.accepted[end] != '\0'; start = end + 1) {
        end = start;
        while (names.accepted[end] != ',' && names.accepted[end] != '\0') ++end;
        insert({row, start, static_cast<uint8_t>(end - start)});
      }
      ++row;
    }
  }

  int find(std::string_view name) const {
    for (size_t at = hash(name); m_slots[at].length != 0; at = (at + 1) % kSlotCount) {
      if (m_slots[at].name() == name) return kCharsetNames[m_slots[at].row].codePage;
    }
    return codepage::kNone;
  }

private:
  static constexpr size_t kSlotCount = 1021;

  struct Slot {
    uint8_t row = 0;
    uint8_t start = 0;
    uint8_t length = 0;

    constexpr std::string_view name() const { return {kCharsetNames[row].accepted + start, length}; }
  };

  static constexpr size_t hash(std::string_view name) {
    size_t value = 0;
    for (const char c : name) value = value * 131 + static_cast<uint8_t>(c);
    return value % kSlotCount;
  }

  constexpr void insert(Slot slot) {
    size_t at = hash(slot.name());
    while (m_slots[at].length != 0) at = (at + 1) % kSlotCount;
    m_slots[at] = slot;
  }

  Slot m_slots[kSlotCount] = {};
};

constexpr NameIndex kNameIndex;

bool isWithinGb2312(ByteView bytes) {
  for (size_t at = 0; at < bytes.size(); ++at) {
    if (bytes[at] < 0x80) continue;
    if (at + 1 >= bytes.size() || !holdsGb2312Cell(bytes[at], bytes[at + 1])) return false;
    ++at;
  }
  return true;
}

// Codes of a double-byte table that no reader of its labels reads, and its writers do not write: a lead byte
// that ends the bytes, a pair that the table gives no character, one that it reads as a private-use character
// (the user-defined areas of GBK, KS X 1001 and Big5), and a single byte above 0x7F that is no character of
// the charset (0xFF, and 0x80 but in code page 936, where it is the euro sign).
bool holdsUnreadCell(int codePage, ByteView bytes) {
  const int tablePage = codePage == codepage::kEucCn   ? codepage::kGbk
                        : codePage == codepage::kEucKr ? codepage::kKorean
                                                       : codePage;
  const CodePageTable* table = CodePageTable::find(tablePage);
  if (!table) return false;
  for (size_t at = 0; at < bytes.size(); ++at) {
    const uint8_t lead = bytes[at];
    if (lead < 0x80) continue;
    if (!table->isLead(lead)) {
      if (lead == 0x80 && tablePage == codepage::kGbk) continue;
      return true;
    }
    if (at + 1 >= bytes.size()) return true;
    const char16_t read = table->decodePair(lead, bytes[++at]);
    if (read == 0 || (read >= 0xE000 && read <= 0xF8FF)) return true;
  }
  return false;
}

// Bytes of Microsoft's code page 932 that a reader of Shift_JIS (JIS X 0208) cannot read, or reads as other
// characters: the NEC and IBM extensions and the user area, six symbols that the two map differently, and the
// single bytes 0x80 and 0xA0.
bool holdsCp932Only(ByteView bytes) {
  for (size_t at = 0; at < bytes.size(); ++at) {
    const uint8_t lead = bytes[at];
    if (lead == 0x80 || lead == 0xA0) return true;
    if (lead < 0x81 || (lead > 0xA0 && lead <= 0xDF)) continue;
    if (lead == 0x87 || lead == 0xED || lead == 0xEE || lead >= 0xF0) return true;
    if (at + 1 >= bytes.size()) return false;
    const uint8_t trail = bytes[++at];
    if (lead == 0x81 &&
        (trail == 0x60 || trail == 0x61 || trail == 0x7C || trail == 0x91 || trail == 0x92 || trail == 0xCA))
      return true;
  }
  return false;
}

// Bytes of code page 949 outside KS X 1001 in its EUC form, which readers of euc-kr cannot read: the Unified
// Hangul Code's added syllables, whose lead or trail byte is below 0xA1, and the Hangul filler on its own.
bool holdsUhcOnly(ByteView bytes) {
  for (size_t at = 0; at < bytes.size(); ++at) {
    const uint8_t lead = bytes[at];
    if (lead < 0x81) continue;
    if (lead < 0xA1 || at + 1 >= bytes.size()) return lead < 0xA1;
    const uint8_t trail = bytes[++at];
    if (trail < 0xA1 || (lead == 0xA4 && trail == 0xD4)) return true;
  }
  return false;
}

// Bytes of code page 950 that a reader of Big5 cannot read, or reads as other characters: the ETEN extensions
// from 0xF9D6, the euro sign, the user areas outside the rows 0xC6 to 0xC8 (which both readers read alike or
// neither reads), and eleven symbols that the two map differently.
bool holdsCp950Only(ByteView bytes) {
  static constexpr uint16_t kRemapped[] = {0xA145, 0xA14E, 0xA1C2, 0xA1E3, 0xA1F2, 0xA1F3,
                                           0xA241, 0xA242, 0xA244, 0xA246, 0xA247};
  for (size_t at = 0; at < bytes.size(); ++at) {
    const uint8_t lead = bytes[at];
    if (lead < 0x81) continue;
    if (lead < 0xA1 || lead > 0xF9) return true;
    if (at + 1 >= bytes.size()) return false;
    const uint8_t trail = bytes[++at];
    const uint16_t code = static_cast<uint16_t>(lead << 8 | trail);
    if ((lead == 0xF9 && trail >= 0xD6) || code == 0xA3E1 ||
        std::ranges::find(kRemapped, code) != std::end(kRemapped))
      return true;
  }
  return false;
}

}  // namespace

std::string CharsetNaming::normalize(std::string_view name) {
  std::string normal = toLowerAscii(trimmed(name));
  replaceChar(normal, '_', '-');
  replaceFirstOccurrence(normal, "no-bom-", "");
  replaceFirstOccurrence(normal, "bom-", "");
  removeAnyOf(normal, "\"'");
  // Spellings that readers take for the same names: iso8859-1 and iso88591, cp-1252, win-1252, cp936.
  if (normal.starts_with("iso8859")) {
    normal.replace(0, 7, "iso-8859");
    if (normal.size() > 8 && normal[8] != '-') normal.insert(8, "-");
  } else if (normal.starts_with("cp-")) {
    normal.erase(2, 1);
  } else if (normal.starts_with("win-")) {
    normal.replace(0, 4, "windows-");
  }
  if (normal == "cp936") normal = "gbk";
  return normal;
}

int CharsetNaming::charsetToCodePage(std::string_view name) {
  if (name == "utf-8") return codepage::kUtf8;

  const std::string normal = normalize(name);
  if (normal == "ansi") return codepage::kAnsi;
  if (normal.size() < kShortestName) {
    if (namesUnreadCharset(normal)) return codepage::kNone;
    const int listed = kNameIndex.find(normal);
    return listed != codepage::kNone ? listed : codepage::kAnsi;
  }
  if (normal.starts_with("hexlower") || normal.starts_with("hex-lower")) return codeOf(Encoding::HexLower);
  if (normal.starts_with("hex")) return codeOf(Encoding::Hex);
  if (normal.starts_with("quoted")) return codeOf(Encoding::QuotedPrintable);
  return kNameIndex.find(normal);
}

bool CharsetNaming::isUnlistedShortName(std::string_view name) {
  const std::string normal = normalize(name);
  return normal.size() < kShortestName && kNameIndex.find(normal) == codepage::kNone &&
         !namesUnreadCharset(normal);
}

std::string_view CharsetNaming::codePageToCharset(int codePage) {
  if (codepage::isEncodingCode(codePage)) {
    return encodingCodeToName(encodingFromCode(codePage).value_or(Encoding::Base64));
  }

  const auto* names = std::ranges::lower_bound(kCharsetNames, codePage, {}, &CharsetNames::codePage);
  return names != std::end(kCharsetNames) && names->codePage == codePage ? names->canonical : "";
}

namespace {

// Other names of the wider readers that `labelFor` names, which read what those labels read.
constexpr std::pair<std::string_view, std::string_view> kWiderReaderNames[] = {
    {"x-gbk", "gbk"},         {"gb18030-2000", "gb18030"}, {"ms949", "cp949"},
    {"uhc", "cp949"},         {"windows-949", "cp949"},    {"cp932", "ms932"},
    {"windows-31j", "ms932"}, {"cswindows31j", "ms932"},   {"ms950", "cp950"}};

}  // namespace

bool CharsetNaming::keepsLabel(std::string_view label, int codePage, ByteView bytes, Lead lead) {
  const std::string_view named = labelFor(codePage, bytes, lead);
  const std::string normal = normalize(label);
  if (equalsIgnoreCase(label, named) || normal == named) return true;
  // Where what the bytes begin with decides the label (a U+FEFF of the text, a mark written), only it stays.
  if (named != labelFor(codePage, bytes)) return false;
  const std::string_view own = labelFor(codePage, {});
  if (equalsIgnoreCase(label, own)) return false;
  // GB18030 reads every byte of its code page; its other name gives way only where GB2312's name would do.
  if (normal == "gb18030-2000") return !isWithinGb2312(bytes);
  for (const auto& [alias, wider] : kWiderReaderNames) {
    if (normal == alias) return keepsLabel(wider, codePage, bytes);
  }
  // Any other name is read as the code page's own label is: it stays while the bytes need no wider reader.
  return named == own;
}

bool CharsetNaming::namesByteOrder(std::string_view name) {
  return namesByteOrder(name, charsetToCodePage(name));
}

bool CharsetNaming::namesByteOrder(std::string_view name, int codePage) {
  if (codePage == codepage::kUtf8 || codepage::byteOrderMark(codePage).empty()) return false;
  std::string folded;
  for (const char c : name) {
    if (isAlnum(c)) folded += toLowerAscii(c);
  }
  return folded.ends_with("le") || folded.ends_with("be") || folded.ends_with("unicodefffe");
}

bool CharsetNaming::isReadUnderLabel(int codePage, ByteView bytes) {
  switch (codePage) {
    case codepage::kGbk:
    case codepage::kEucCn:
      // Bytes that only GB18030 reads go under its label (`labelFor`), whose readers read them.
      if (holdsGb18030Only(bytes)) return isReadUnderLabel(codepage::kGb18030, bytes);
      return !holdsUnreadCell(codePage, bytes);
    case codepage::kKorean:
    case codepage::kEucKr:
    case codepage::kBig5: return !holdsUnreadCell(codePage, bytes);
    // GB18030 reads the user-defined cells, but no code of it holds 0xFF, which code page 936's table reads.
    case codepage::kGb18030:
      return conformsTo(codePage, bytes) && asText(bytes).find('\xFF') == std::string_view::npos;
    case codepage::kShiftJis: return conformsTo(codePage, bytes);
    case codepage::kEucJp: break;
    default: return true;
  }
  for (size_t at = 0; at < bytes.size(); ++at) {
    const uint8_t lead = bytes[at];
    if (lead == 0x8F) {
      at += 2;
    } else if (lead == 0x8E) {
      ++at;
    } else if (lead >= 0xA1) {
      if (isEucJpExtensionLead(lead)) return false;
      ++at;
    }
  }
  return conformsTo(codePage, bytes);
}

std::string_view CharsetNaming::labelFor(int codePage, ByteView bytes, Lead lead) {
  if (codePage == codepage::kUtf16Le || codePage == codepage::kUtf16Be) {
    // Bytes that lead with a mark, in either order (received ones may have the other), are read by it.
    const bool marked = lead != Lead::Text && bytes.size() >= 2 &&
                        ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF));
    if (marked) return "utf-16";
    return codePage == codepage::kUtf16Le ? "utf-16le" : "utf-16be";
  }
  if (codePage == codepage::kUtf32Le || codePage == codepage::kUtf32Be) {
    const bool leadsLikeMark = asText(bytes).starts_with(codepage::byteOrderMark(codepage::kUtf32Le)) ||
                               asText(bytes).starts_with(codepage::byteOrderMark(codepage::kUtf32Be));
    if (leadsLikeMark && lead == Lead::Mark) return "utf-32";
    if (leadsLikeMark && lead == Lead::Text) return codePage == codepage::kUtf32Le ? "utf-32le" : "utf-32be";
  }
  // GB18030 reads every byte that GBK and GB2312 do, and keeps its name over them.
  if (codePage == codepage::kGb18030) return "gb18030";
  if (codePage == codepage::kGbk || codePage == codepage::kEucCn) {
    if (holdsGb18030Only(bytes)) return "gb18030";
    if (!isWithinGb2312(bytes)) return "gbk";
  }
  if (codePage == codepage::kShiftJis && holdsCp932Only(bytes)) return "ms932";
  if ((codePage == codepage::kKorean || codePage == codepage::kEucKr) && holdsUhcOnly(bytes)) return "cp949";
  if (codePage == codepage::kBig5 && holdsCp950Only(bytes)) return "cp950";
  return codePageToCharset(codePage);
}

std::string CharsetNaming::widerReaderLabel(int codePage, std::string_view label) {
  std::string name = normalize(label);
  for (const auto& [alias, wider] : kWiderReaderNames) {
    if (name == alias) name = wider;
  }
  bool wider = false;
  if (codePage == codepage::kGbk || codePage == codepage::kEucCn || codePage == codepage::kGb18030)
    wider = (name == "gbk" && codePage != codepage::kGb18030) || name == "gb18030";
  else if (codePage == codepage::kShiftJis)
    wider = name == "ms932";
  else if (codePage == codepage::kKorean || codePage == codepage::kEucKr)
    wider = name == "cp949";
  else if (codePage == codepage::kBig5)
    wider = name == "cp950";
  if (!wider) return {};
  // The name as the part carries it, in lower case: "cp936" stays "cp936", though it reads as "gbk".
  std::string carried = toLowerAscii(trimmed(label));
  removeAnyOf(carried, "\"'");
  return carried;
}

}  // namespace quorvan
