/*
 * Maps characters to upper or lower case, ASCII by arithmetic helpers and the rest by searching
 * sorted runs; the string forms decode UTF-8, map each character and encode it again.
 */
#include "text/convert/case_mapping.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/utf8.h"
#include "text/convert/tables/case_data.h"

namespace quorvan {
namespace {

char32_t mapByRuns(char32_t character, std::span<const tables::CaseRun> runs) {
  // The search needs runs sorted by `last` and without overlaps: it finds the first run that ends
  // at or after the character, which may still begin beyond it.
  const auto run = std::ranges::lower_bound(runs, character, {}, &tables::CaseRun::last);
  if (run == runs.end() || character < run->first) return character;

  const char32_t offset = character - run->first;
  // With first 0x100, step 2 and firstMapped 0x101, 0x102 becomes 0x103, while 0x103 (offset 3)
  // stays.
  return offset % run->step == 0 ? run->firstMapped + offset : character;
}

template <char (*mapAscii)(char), char32_t (*mapCharacter)(char32_t)>
std::string mapText(std::string_view text) {
  std::string mapped;
  mapped.reserve(text.size());
  for (size_t position = 0; position < text.size();) {
    const size_t start = position;
    if (isAscii(text[position])) {
      mapped += mapAscii(text[position++]);
    } else if (const auto character = decodeUtf8Char(text, position)) {
      appendUtf8CodePoint(mapped, mapCharacter(*character));
    } else {
      // `decodeUtf8Char` has to move `position` on failure too, or this loop would never end.
      mapped += text.substr(start, position - start);
    }
  }
  return mapped;
}

}  // namespace

char32_t CaseMapping::toUpper(char32_t character) {
  if (character < 0x80) return toUpperAscii(static_cast<char>(character));
  return mapByRuns(character, tables::upperCaseRuns());
}

char32_t CaseMapping::toLower(char32_t character) {
  if (character < 0x80) return toLowerAscii(static_cast<char>(character));
  return mapByRuns(character, tables::lowerCaseRuns());
}

std::string CaseMapping::toUpper(std::string_view text) {
  return mapText<toUpperAscii, toUpper>(text);
}

std::string CaseMapping::toLower(std::string_view text) {
  return mapText<toLowerAscii, toLower>(text);
}

}  // namespace quorvan
