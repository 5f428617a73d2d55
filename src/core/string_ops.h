// Searching and editing byte strings. Searches run left to right and never overlap; an empty marker or search
// text is never found. Arguments may point into the text being edited, and an edit that has to move the text
// wipes the block it leaves, so these functions can be trusted with secrets.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/ascii.h"

namespace quorvan {

// Text around markers. The results are views into the argument.

struct TextHalves {
  std::string_view before;
  std::string_view after;
};

// The text on both sides of the first, or the last, occurrence of the marker.
std::optional<TextHalves> separateAt(std::string_view text, std::string_view marker,
                                     Case rule = Case::Sensitive);
std::optional<TextHalves> separateAtLast(std::string_view text, std::string_view marker);

// These give the whole text when the marker is missing.
std::string_view getBefore(std::string_view text, std::string_view marker);
std::string_view getAfterFinal(std::string_view text, std::string_view marker);

// The text between the first start marker and the first end marker after it.
std::optional<std::string_view> getBetween(std::string_view text, std::string_view startMarker,
                                           std::string_view endMarker, Case rule = Case::Sensitive);

// What follows `first` and then `second`, up to `endMarker`. An empty marker is not looked for.
std::optional<std::string_view> getTextAfterMarkers(std::string_view text, std::string_view first,
                                                    std::string_view second, std::string_view endMarker);

// The text up to its first CR or LF.
std::string_view firstLine(std::string_view text);

// A text that ends in a line feed has an empty last line.
std::string_view lastLines(std::string_view text, size_t count);

// What follows the last slash or backslash.
std::string_view stripDirectory(std::string_view path);

// Whole words in UTF-8

// Plain words are made of letters, digits and '_'; URL words also of / . @ - % : ? ! & ;
enum class WordClass { Plain, Url };

// False when a word character touches the given range on either side.
bool standsAsWord(std::string_view text, size_t start, size_t length, WordClass words = WordClass::Plain);

size_t findWholeWord(std::string_view text, std::string_view word, Case rule = Case::Sensitive,
                     WordClass words = WordClass::Plain, size_t from = 0);

// Replacing. Counts are numbers of replacements.

void replaceRange(std::string& text, size_t start, size_t length, std::string_view replacement);

size_t replaceAllOccurrences(std::string& text, std::string_view find, std::string_view replacement,
                             Case rule = Case::Sensitive);
bool replaceFirstOccurrence(std::string& text, std::string_view find, std::string_view replacement,
                            Case rule = Case::Sensitive);
bool replaceLastOccurrence(std::string& text, std::string_view find, std::string_view replacement);

size_t replaceWholeWords(std::string& text, std::string_view word, std::string_view replacement,
                         Case rule = Case::Sensitive, WordClass words = WordClass::Plain);
bool replaceFirstWholeWord(std::string& text, std::string_view word, std::string_view replacement,
                           WordClass words = WordClass::Plain);

// Replaces what follows the last occurrence of the marker.
bool replaceAfterFinal(std::string& text, std::string_view marker, std::string_view replacement);

bool replaceFirstBetween(std::string& text, std::string_view startMarker, std::string_view endMarker,
                         std::string_view replacement, bool replaceMarkers);

// Replaces inside every pair of markers, and returns the number of pairs, whether or not they held the search
// text.
size_t replaceWithinRegions(std::string& text, std::string_view startMarker, std::string_view endMarker,
                            std::string_view find, std::string_view replacement);

void replaceChar(std::string& text, char from, char to);
void replaceAnyOf(std::string& text, std::string_view set, char to);

// Removing. Counts are numbers of bytes.

// Cuts the text before the first occurrence of the marker, or with `keepMarker` after it.
bool chopAtSubstr(std::string& text, std::string_view marker, bool keepMarker = false);
bool chopAtFirstChar(std::string& text, char c);
bool chopAtLastChar(std::string& text, char c);

bool removeBefore(std::string& text, std::string_view marker, bool includeMarker);

// Removes the last occurrence of the marker and all that follows it.
bool removeAfterFinal(std::string& text, std::string_view marker);

// Removes every pair of markers with the text between them.
void removeDelimited(std::string& text, std::string_view startMarker, std::string_view endMarker,
                     Case rule = Case::Sensitive);

size_t removeAnyOf(std::string& text, std::string_view set);

inline size_t removeWhitespace(std::string& text) {
  return removeAnyOf(text, whitespaceChars);
}

// Keeps tabs and line breaks.
size_t removeCtrlChars(std::string& text);
size_t removeNonAscii(std::string& text);

// White space and line endings

size_t trimChars(std::string& text, std::string_view chars);

inline size_t trimWhitespace(std::string& text) {
  return trimChars(text, whitespaceChars);
}

// Turns every run of white space into one space, also at the ends.
size_t collapseWhitespace(std::string& text);

bool hasBareCrOrLf(std::string_view text);

// Completes every bare CR and bare LF, and returns their number.
size_t toCRLF(std::string& text);

// A bare CR stays.
size_t toLF(std::string& text);

// Puts the indentation at the start and after every line feed.
void indentLines(std::string& text, std::string_view indentation);

}  // namespace quorvan
