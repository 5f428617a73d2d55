#include "text/convert/charset_naming.h"

#include <algorithm>

#include "core/string_ops.h"
#include "text/codecs/encoding.h"
#include "text/convert/charset_names.h"

namespace quorvan {
namespace {

constexpr size_t kShortestName = 3;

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
  if (normal.size() < kShortestName || normal == "ansi") return codepage::kAnsi;
  if (normal.starts_with("hexlower") || normal.starts_with("hex-lower")) return codeOf(Encoding::HexLower);
  if (normal.starts_with("hex")) return codeOf(Encoding::Hex);
  if (normal.starts_with("quoted")) return codeOf(Encoding::QuotedPrintable);
  return kNameIndex.find(normal);
}

std::string_view CharsetNaming::codePageToCharset(int codePage) {
  if (codepage::isEncodingCode(codePage)) {
    return encodingCodeToName(encodingFromCode(codePage).value_or(Encoding::Base64));
  }

  const auto* names = std::ranges::lower_bound(kCharsetNames, codePage, {}, &CharsetNames::codePage);
  return names != std::end(kCharsetNames) && names->codePage == codePage ? names->canonical : "";
}

}  // namespace quorvan
