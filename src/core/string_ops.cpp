/*
 * Finds markers and words in byte strings and edits the strings around them. The searches report
 * npos for a miss, and small helpers such as halvesAround, replaceFound and truncateFound turn
 * that into an empty result or false. Single replacements end in replaceRange. Repeated ones go
 * through a TextRewriter, which takes them from left to right at positions of the unedited text:
 * done() is where the next search starts, and finish() must come last, giving the number of
 * replacements.
 */
#include "core/string_ops.h"

#include <algorithm>

#include "core/text_rewriter.h"
#include "core/utf8.h"

namespace quorvan {
namespace {

constexpr size_t npos = std::string_view::npos;

// Treating an empty marker as missing keeps the replacing loops moving: they go on by the length
// of the match, which would be zero.
size_t findMarker(std::string_view text, std::string_view marker, size_t from = 0,
                  Case rule = Case::Sensitive) {
  return marker.empty() ? npos : indexOf(text, marker, from, rule);
}

// Without the test, rfind would find an empty marker at the end of every text.
size_t findLastMarker(std::string_view text, std::string_view marker) {
  return marker.empty() ? npos : text.rfind(marker);
}

std::optional<TextHalves> halvesAround(std::string_view text, size_t start, size_t length) {
  if (start == npos) return std::nullopt;
  return TextHalves{text.substr(0, start), text.substr(start + length)};
}

// A pair of markers, and the text between them.
struct Region {
  // Offsets into the searched text, in ascending order. For "x[ab]" with the markers "[" and "]"
  // they are 1, 2, 4 and 5.
  size_t start;
  size_t innerStart;
  size_t innerEnd;
  size_t end;
};

std::optional<Region> findRegion(std::string_view text, std::string_view startMarker,
                                 std::string_view endMarker, size_t from = 0, Case rule = Case::Sensitive) {
  const size_t start = findMarker(text, startMarker, from, rule);
  if (start == npos) return std::nullopt;

  const size_t innerStart = start + startMarker.size();
  // The search starts behind the start marker, so the two never share bytes and may even be the
  // same text, such as a quote. A start marker without an end marker gives no region at all.
  const size_t innerEnd = findMarker(text, endMarker, innerStart, rule);
  if (innerEnd == npos) return std::nullopt;
  return Region{start, innerStart, innerEnd, innerEnd + endMarker.size()};
}

struct CharacterRange {
  char32_t first;
  char32_t last;
};

// Beyond ASCII everything counts as a letter, except the blocks of signs, punctuation, symbols and
// pictographs.
constexpr CharacterRange nonWordRanges[] = {
    {0x80, 0xBF},     {0xD7, 0xD7},     {0xF7, 0xF7},     {0x2C2, 0x2DF},     {0x2000, 0x2BFF},
    {0x2E00, 0x2E7F}, {0x3000, 0x303F}, {0xFE00, 0xFE6F}, {0xFEFF, 0xFF0F},   {0xFF1A, 0xFF20},
    {0xFF3B, 0xFF40}, {0xFF5B, 0xFF65}, {0xFFE0, 0xFFFF}, {0x1F000, 0x1FAFF},
};

// `position` must lie inside the text, but may be any byte of a character.
bool isWordCharacterAt(std::string_view text, size_t position, WordClass words) {
  static constexpr ByteSet plainWordBytes = ByteSet::alnumAnd("_");
  static constexpr ByteSet urlWordBytes = ByteSet::alnumAnd("_/.@-%:?!&;");
  if (isAscii(text[position]))
    return (words == WordClass::Url ? urlWordBytes : plainWordBytes).contains(text[position]);

  // A byte that is no UTF-8 is read as ISO 8859-1.
  const auto byte = static_cast<unsigned char>(text[position]);
  // standsAsWord passes the byte just before a match, which can be the last byte of a longer
  // character, so decoding has to go back to its first byte. Where decoding fails the byte itself
  // is judged: 0xE9 counts as a letter, 0xA0 does not.
  size_t start = utf8CharStart(text, position);
  const char32_t character = decodeUtf8Char(text, start).value_or(byte);
  return std::ranges::none_of(nonWordRanges, [&](const CharacterRange& range) {
    return character >= range.first && character <= range.last;
  });
}

bool replaceFound(std::string& text, size_t start, size_t length, std::string_view replacement) {
  if (start == npos) return false;
  replaceRange(text, start, length, replacement);
  return true;
}

// `keptAfter` is the number of bytes from `start` on that survive, so it must not reach past the
// end, where resize would add zero bytes.
bool truncateFound(std::string& text, size_t start, size_t keptAfter = 0) {
  if (start == npos) return false;
  text.resize(start + keptAfter);
  return true;
}

size_t findBareLineBreak(std::string_view text, size_t from) {
  for (size_t at = from; at < text.size(); ++at) {
    if (text[at] != '\r' && text[at] != '\n') continue;
    if (!text.substr(at).starts_with("\r\n")) return at;
    // Skips the LF of a complete pair, which would otherwise be reported as bare in the next
    // round. In "\r\r\n" only the first CR is bare.
    ++at;
  }
  return npos;
}

}  // namespace

std::optional<TextHalves> separateAt(std::string_view text, std::string_view marker, Case rule) {
  return halvesAround(text, findMarker(text, marker, 0, rule), marker.size());
}

std::optional<TextHalves> separateAtLast(std::string_view text, std::string_view marker) {
  return halvesAround(text, findLastMarker(text, marker), marker.size());
}

std::string_view getBefore(std::string_view text, std::string_view marker) {
  // A missing marker gives npos, and a substr of that length is the whole text.
  return text.substr(0, findMarker(text, marker));
}

std::string_view getAfterFinal(std::string_view text, std::string_view marker) {
  const auto halves = separateAtLast(text, marker);
  return halves ? halves->after : text;
}

std::optional<std::string_view> getBetween(std::string_view text, std::string_view startMarker,
                                           std::string_view endMarker, Case rule) {
  const auto region = findRegion(text, startMarker, endMarker, 0, rule);
  if (!region) return std::nullopt;
  return text.substr(region->innerStart, region->innerEnd - region->innerStart);
}

std::optional<std::string_view> getTextAfterMarkers(std::string_view text, std::string_view first,
                                                    std::string_view second, std::string_view endMarker) {
  for (const std::string_view marker : {first, second}) {
    // Calls indexOf itself, as findMarker would make an empty marker fail instead of passing over
    // it.
    const size_t found = indexOf(text, marker);
    if (found == npos) return std::nullopt;
    text.remove_prefix(found + marker.size());
  }
  if (endMarker.empty()) return text;

  const auto halves = separateAt(text, endMarker);
  // An end marker that is given but missing is a failure, not a request for all the rest.
  if (!halves) return std::nullopt;
  return halves->before;
}

std::string_view firstLine(std::string_view text) {
  return text.substr(0, text.find_first_of(lineBreakChars));
}

std::string_view lastLines(std::string_view text, size_t count) {
  if (count == 0) return {};

  size_t lineFeed = text.size();
  for (; count > 0; --count) {
    // Each round looks only before the line feed found last. For the last 2 lines of "a\nb\nc" it
    // finds 3, then 1, and the result starts at 2: "b\nc". A text with too few lines is returned
    // whole.
    lineFeed = text.substr(0, lineFeed).rfind('\n');
    if (lineFeed == npos) return text;
  }
  return text.substr(lineFeed + 1);
}

std::string_view stripDirectory(std::string_view path) {
  // Without a separator, npos + 1 wraps round to 0 and the whole path remains.
  return path.substr(path.find_last_of("/\\") + 1);
}

// The range must lie within the text. An edge of the text counts as a word boundary.
bool standsAsWord(std::string_view text, size_t start, size_t length, WordClass words) {
  if (start > 0 && isWordCharacterAt(text, start - 1, words)) return false;
  return start + length == text.size() || !isWordCharacterAt(text, start + length, words);
}

size_t findWholeWord(std::string_view text, std::string_view word, Case rule, WordClass words, size_t from) {
  // A rejected match moves the search by one byte, not by the length of the word, since the next
  // match may overlap it. In "ba a a" the text "a a" fails at 1, after the b, but stands as a word
  // at 3.
  for (size_t at = findMarker(text, word, from, rule); at != npos;
       at = findMarker(text, word, at + 1, rule)) {
    // What lies before `from` is cut off, so a match right at `from` has a free left side.
    // Replacing "-x" in "-x-x" therefore counts 2, although the second match follows an x.
    if (standsAsWord(text.substr(from), at - from, word.size(), words)) return at;
  }
  return npos;
}

// `start` + `length` must not exceed the size, or the subtraction for the new size goes wrong.
void replaceRange(std::string& text, size_t start, size_t length, std::string_view replacement) {
  const size_t newSize = text.size() - length + replacement.size();
  if (newSize <= text.capacity()) {
    text.replace(start, length, replacement);
    return;
  }

  std::string larger;
  // Reserving all the room at once keeps `larger` from moving and leaving pieces of the text
  // behind. At least doubling the capacity keeps a row of small insertions from copying the text
  // each time.
  larger.reserve(std::max(newSize, 2 * text.capacity()));
  // `replacement` may point into `text`, so the new text is completed before the old block is
  // given up.
  larger.append(text, 0, start).append(replacement).append(text, start + length);
  assignWiping(text, std::move(larger));
}

size_t replaceAllOccurrences(std::string& text, std::string_view find, std::string_view replacement,
                             Case rule) {
  TextRewriter rewriter{text};
  // The search resumes behind the match, so inserted text is never searched again: "aaa" with "aa"
  // replaced by "b" becomes "ba", with a count of 1.
  for (size_t at; (at = findMarker(text, find, rewriter.done(), rule)) != npos;) {
    rewriter.replace(at, find.size(), replacement);
  }
  return rewriter.finish();
}

bool replaceFirstOccurrence(std::string& text, std::string_view find, std::string_view replacement,
                            Case rule) {
  return replaceFound(text, findMarker(text, find, 0, rule), find.size(), replacement);
}

bool replaceLastOccurrence(std::string& text, std::string_view find, std::string_view replacement) {
  return replaceFound(text, findLastMarker(text, find), find.size(), replacement);
}

size_t replaceWholeWords(std::string& text, std::string_view word, std::string_view replacement, Case rule,
                         WordClass words) {
  TextRewriter rewriter{text};
  for (size_t at; (at = findWholeWord(text, word, rule, words, rewriter.done())) != npos;) {
    rewriter.replace(at, word.size(), replacement);
  }
  return rewriter.finish();
}

bool replaceFirstWholeWord(std::string& text, std::string_view word, std::string_view replacement,
                           WordClass words) {
  return replaceFound(text, findWholeWord(text, word, Case::Sensitive, words), word.size(), replacement);
}

bool replaceAfterFinal(std::string& text, std::string_view marker, std::string_view replacement) {
  const auto halves = separateAtLast(text, marker);
  // The part after the marker is the tail of the text, so its start follows from its size: in
  // "a/b/c" it is 5 - 1 = 4. An empty tail is still replaced, which appends.
  return halves && replaceFound(text, text.size() - halves->after.size(), halves->after.size(), replacement);
}

bool replaceFirstBetween(std::string& text, std::string_view startMarker, std::string_view endMarker,
                         std::string_view replacement, bool replaceMarkers) {
  const auto region = findRegion(text, startMarker, endMarker);
  if (!region) return false;

  const size_t start = replaceMarkers ? region->start : region->innerStart;
  const size_t end = replaceMarkers ? region->end : region->innerEnd;
  return replaceFound(text, start, end - start, replacement);
}

size_t replaceWithinRegions(std::string& text, std::string_view startMarker, std::string_view endMarker,
                            std::string_view find, std::string_view replacement) {
  TextRewriter rewriter{text};
  size_t regions = 0;
  size_t from = 0;
  while (const auto region = findRegion(text, startMarker, endMarker, from)) {
    // The next pair is looked for behind this end marker, even when nothing was replaced in
    // between.
    from = region->end;
    ++regions;
    // Ends the search at the end marker, so that no match can reach into it.
    const std::string_view upToEnd = std::string_view{text}.substr(0, region->innerEnd);
    for (size_t at = region->innerStart; (at = findMarker(upToEnd, find, at)) != npos; at += find.size()) {
      rewriter.replace(at, find.size(), replacement);
    }
  }
  // Its count of replacements is dropped, as the caller gets the number of regions.
  rewriter.finish();
  return regions;
}

void replaceChar(std::string& text, char from, char to) {
  std::ranges::replace(text, from, to);
}

void replaceAnyOf(std::string& text, std::string_view set, char to) {
  // The set is read before the first change, as `set` may be a view into the text.
  const ByteSet replaced{set};
  std::ranges::replace_if(
      text, [&](char c) { return replaced.contains(c); }, to);
}

bool chopAtSubstr(std::string& text, std::string_view marker, bool keepMarker) {
  return truncateFound(text, findMarker(text, marker), keepMarker ? marker.size() : 0);
}

bool chopAtFirstChar(std::string& text, char c) {
  return truncateFound(text, text.find(c));
}

bool chopAtLastChar(std::string& text, char c) {
  return truncateFound(text, text.rfind(c));
}

bool removeBefore(std::string& text, std::string_view marker, bool includeMarker) {
  const size_t found = findMarker(text, marker);
  if (found == npos) return false;
  text.erase(0, includeMarker ? found + marker.size() : found);
  return true;
}

bool removeAfterFinal(std::string& text, std::string_view marker) {
  return truncateFound(text, findLastMarker(text, marker));
}

void removeDelimited(std::string& text, std::string_view startMarker, std::string_view endMarker, Case rule) {
  TextRewriter rewriter{text};
  // The nearest end marker closes a region, so pairs do not nest: with round brackets, "(a(b)c)"
  // leaves "c)".
  while (const auto region = findRegion(text, startMarker, endMarker, rewriter.done(), rule)) {
    rewriter.replace(region->start, region->end - region->start, {});
  }
  rewriter.finish();
}

size_t removeAnyOf(std::string& text, std::string_view set) {
  const ByteSet removed{set};
  return std::erase_if(text, [&](char c) { return removed.contains(c); });
}

size_t removeCtrlChars(std::string& text) {
  // The cast matters where char is signed: there, bytes from 0x80 up are negative and would pass
  // as control characters.
  return std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) < ' ' && !isWhitespace(c); });
}

size_t removeNonAscii(std::string& text) {
  // Each byte of a multi-byte character is removed and counted, so a two-byte letter adds 2.
  return std::erase_if(text, [](char c) { return !isAscii(c); });
}

size_t trimChars(std::string& text, std::string_view chars) {
  const size_t oldSize = text.size();
  text.resize(trimmedRight(text, chars).size());
  // If nothing but `chars` was there, the text is empty by now, and erasing up to npos does
  // nothing.
  text.erase(0, text.find_first_not_of(chars));
  return oldSize - text.size();
}

size_t collapseWhitespace(std::string& text) {
  // Once all white space is the same byte, a run is just neighbouring spaces, of which std::unique
  // keeps the first. "a \t\nb" becomes "a b" and the result is 2; a tab that only turned into a
  // space is not counted.
  replaceAnyOf(text, whitespaceChars, ' ');
  const auto surplus =
      std::unique(text.begin(), text.end(), [](char a, char b) { return a == ' ' && b == ' '; });
  const auto removed = static_cast<size_t>(text.end() - surplus);
  text.erase(surplus, text.end());
  return removed;
}

bool hasBareCrOrLf(std::string_view text) {
  if (text.empty()) return false;
  // The loops below compare neighbours, so an LF with nothing before it and a CR with nothing
  // after it are caught here.
  if (text.front() == '\n' || text.back() == '\r') return true;
  // Every CR is followed by an LF and every LF follows a CR exactly when no byte is a CR whose next byte is
  // not an LF, or the other way round. The fixed blocks let the compiler test many bytes at once.
  constexpr size_t block = 64;
  const char* at = text.data();
  const char* const last = text.data() + text.size() - 1;
  // `last` is the last byte, not the end. A block of 64 pairs also reads the byte after it,
  // at[64], which this condition keeps within the text.
  for (; last - at >= static_cast<ptrdiff_t>(block); at += block) {
    unsigned char mismatch = 0;
    // Gives 1 when exactly one half of a CR LF is present. In "a\nb" the pair of "a" and LF gives
    // 0 ^ 1, while in "a\r\nb" every pair gives 0.
    for (size_t i = 0; i < block; ++i) mismatch |= (at[i] == '\r') ^ (at[i + 1] == '\n');
    if (mismatch) return true;
  }
  // Tests the fewer than 64 pairs that are left.
  for (; at < last; ++at) {
    if ((at[0] == '\r') != (at[1] == '\n')) return true;
  }
  return false;
}

size_t toCRLF(std::string& text) {
  // A text that is already in order is only read, and costs no rewriting.
  if (!hasBareCrOrLf(text)) return 0;
  TextRewriter rewriter{text};
  for (size_t at; (at = findBareLineBreak(text, rewriter.done())) != npos;) rewriter.replace(at, 1, "\r\n");
  return rewriter.finish();
}

size_t toLF(std::string& text) {
  return replaceAllOccurrences(text, "\r\n", "\n");
}

void indentLines(std::string& text, std::string_view indentation) {
  TextRewriter rewriter{text};
  // Replacing no bytes at 0 is an insertion, so even an empty text gets the indentation.
  rewriter.replace(0, 0, indentation);
  // Inserting behind the line feed also moves the search past it. "a\nb" with "> " becomes "> a\n>
  // b", and a text that ends in a line feed ends in the indentation.
  for (size_t at; (at = text.find('\n', rewriter.done())) != npos;) rewriter.replace(at + 1, 0, indentation);
  rewriter.finish();
}

}  // namespace quorvan
