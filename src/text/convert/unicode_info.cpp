/*
 * Counts the UTF-16 units of a UTF-8 text by script and proposes from the counts a code page
 * likely to hold it. Each character is looked up first among the telling characters, then in the
 * block table; the constructor fills the counts and their total. The counts only propose:
 * SuggestCharset tries the preferred page, if there is one, and then the proposed one by
 * converting the whole text, and settles on UTF-8 if neither holds it.
 */
#include "text/convert/unicode_info.h"

#include <algorithm>

#include "core/log_base.h"
#include "core/utf8.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {
namespace {

using enum Script;

// Both ends are included. The lookup searches on `last`, so the blocks must be in ascending order
// and may not overlap.
struct Block {
  char16_t first;
  char16_t last;
  Script script;
};

// clang-format off
constexpr Block kBlocks[] = {
    {0x0080, 0x00FF, Latin1},     {0x0100, 0x02FF, CentralEuropean}, {0x0300, 0x0323, Neutral},
    {0x0370, 0x03FF, Greek},      {0x0400, 0x04FF, Cyrillic},        {0x0590, 0x05FF, Hebrew},
    {0x0600, 0x06FF, Arabic},     {0x0900, 0x097F, Devanagari},      {0x0980, 0x09FF, Bengali},
    {0x0A00, 0x0A7F, Gurmukhi},   {0x0A80, 0x0AFF, Gujarati},        {0x0B00, 0x0B7F, Oriya},
    {0x0B80, 0x0BFF, Tamil},      {0x0C00, 0x0C7F, Telugu},          {0x0C80, 0x0CFF, Kannada},
    {0x0D00, 0x0D7F, Malayalam},  {0x0D80, 0x0DFF, Sinhala},         {0x0E00, 0x0E7F, Thai},
    {0x0E80, 0x0EFF, Lao},        {0x0F00, 0x0FFF, Tibetan},         {0x1000, 0x109F, Myanmar},
    {0x10A0, 0x10FF, Georgian},   {0x1100, 0x11FF, Korean},          {0x1E00, 0x1EFF, Vietnamese},
    {0x25A0, 0x26FF, Neutral},    {0x2F00, 0x2FDF, Japanese},        {0x3000, 0x303F, Neutral},
    {0x3040, 0x30FF, Japanese},   {0x3200, 0x32FF, Neutral},         {0x3400, 0x4DBF, Chinese},
    {0x4E00, 0x9FAF, Chinese},    {0xAC00, 0xD7AF, Korean},          {0xFE20, 0xFE6F, Neutral},
    {0xFF00, 0xFFEF, Neutral},
};
// clang-format on

// Characters that say more than their block does. Each list is in ascending order.
constexpr std::pair<std::u32string_view, Script> kTellingCharacters[] = {
    {U"ŒœŠšŸƒˆ˜–—‘’‚“”„†‡•…‰‹›™", Latin1},
    {U"ĀāĄąČčĒēĖėĢģĪīĮįĶķĻļŁłŃńŌōŚśŪūŲųŹźŻżŽž", Baltic},
    {U"Ğğ", Turkish},
    {U"\u0300\u0301\u0303\u0309\u0323", Vietnamese},
};

// The first script that a text uses decides.
constexpr std::pair<Script, int> kCustomaryCodePages[] = {
    {Japanese, codepage::kShiftJis}, {Korean, codepage::kKorean},    {Chinese, codepage::kGbk},
    {Hebrew, codepage::kIsoHebrew},  {Arabic, codepage::kIsoArabic}, {Cyrillic, codepage::kIsoCyrillic},
    {Greek, codepage::kIsoGreek},    {Thai, codepage::kThai},
};

// Scripts without a tag here, such as Vietnamese, are counted but not logged.
constexpr std::pair<Script, std::string_view> kLoggedCounts[] = {
    {Chinese, "NumChinese"}, {Japanese, "NumJapanese"}, {Latin1, "NumLatin1"},
    {Greek, "NumGreek"},     {Hebrew, "NumHebrew"},     {Arabic, "NumArabic"},
    {Thai, "NumThai"},       {Cyrillic, "NumCyrillic"}, {CentralEuropean, "NumCentralEuropean"},
    {Ascii, "NumAscii"},     {Unknown, "NumUnknown"},
};

Script scriptOf(char32_t character) {
  if (character < 0x80) return Ascii;

  // The lists go before the blocks, and the first match decides: U+0161 is Latin1 by its list,
  // though its block is CentralEuropean.
  for (const auto& [characters, script] : kTellingCharacters) {
    if (character <= characters.back() && std::ranges::binary_search(characters, character)) return script;
  }
  // Finds the first block that does not end before the character, which may still lie in the gap
  // below it: U+0350 finds the Greek block, but that starts at U+0370, so the result is Unknown.
  const auto* block = std::ranges::lower_bound(kBlocks, character, {}, &Block::last);
  return block != std::end(kBlocks) && character >= block->first ? block->script : Unknown;
}

// A real conversion whose output is thrown away; the null log keeps a failed trial out of the
// caller's log.
bool holdsWholeText(int codePage, std::string_view text) {
  DataBuffer converted;
  LogNull quiet;
  return EncodingConvert{}.EncConvertText(codePage, text, converted, quiet);
}

int preferredCodePage(std::string_view name, LogBase& log) {
  if (name.empty()) return codepage::kNone;

  const int codePage = _qvCharset{name}.getCodePage();
  if (log.isVerbose()) {
    log.logData("preferredCharset", name);
    log.logDataLong("preferredCodePage", codePage);
  }
  return codePage;
}

}  // namespace

UnicodeInfo::UnicodeInfo(std::string_view text) {
  for (size_t position = 0; position < text.size();) {
    // Invalid bytes count as U+FFFD, which lies past the last block and so is Unknown; they keep a
    // text from passing as pure ASCII.
    const char32_t character = decodeUtf8Char(text, position).value_or(replacementCharacter);
    const size_t units = isSupplementary(character) ? 2 : 1;
    m_counts[static_cast<size_t>(scriptOf(character))] += units;
    m_total += units;
  }
}

_qvCharset UnicodeInfo::SuggestCharset(std::string_view text, std::string_view preferredCharset,
                                       LogBase& log) {
  int codePage = preferredCodePage(preferredCharset, log);
  if (codePage == codepage::kNone || !holdsWholeText(codePage, text)) {
    codePage = UnicodeInfo{text}.customaryCodePage(log);
    // The proposal takes no account of Unknown characters: Greek with an emoji still gets the
    // Greek page, and only this trial can turn it down.
    if (!holdsWholeText(codePage, text)) codePage = codepage::kUtf8;
  }

  _qvCharset charset;
  charset.setByCodePage(codePage);
  return charset;
}

int UnicodeInfo::customaryCodePage(LogBase& log) const {
  const size_t latin = getCount(Latin1) + getCount(CentralEuropean);
  // An empty text ends here too, as both numbers are zero.
  if (getCount(Ascii) == m_total) return codepage::kNone;
  if (getCount(Ascii) + getCount(Latin1) == m_total) return codepage::kLatin1;
  if (getCount(Ascii) + latin == m_total) return codepage::kLatin2;

  if (log.isVerbose()) logCounts(log);

  // Chinese characters are at home in Japanese and Korean text.
  const auto isUsed = [this](Script script) { return getCount(script) > 0; };
  const Script rivals[] = {Korean, Cyrillic, Thai, Arabic, Hebrew, Greek, Japanese};
  if (latin > 0 || std::ranges::count_if(rivals, isUsed) > 1) return codepage::kUtf8;

  // The order of the table matters: one kana among Chinese characters gives Shift-JIS, as Japanese
  // is listed before Chinese.
  for (const auto& [script, codePage] : kCustomaryCodePages) {
    if (isUsed(script)) return codePage;
  }
  return codepage::kUtf8;
}

void UnicodeInfo::logCounts(LogBase& log) const {
  LogContextExitor context{log, "SuggestCharset"};
  for (const auto& [script, tag] : kLoggedCounts) {
    if (getCount(script) > 0) log.logDataLong(tag, static_cast<int64_t>(getCount(script)));
  }
}

}  // namespace quorvan
