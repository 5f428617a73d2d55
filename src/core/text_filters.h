// Special-purpose rewrites of a text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvan {

// Removes the colour codes of a terminal, and the sequence with which a shell asks for the size of its
// window.
std::string stripAnsiEscapes(std::string_view text);

// Where the sequences that `stripAnsiEscapes` removes stand in `text`, as offset and length, in order.
std::vector<std::pair<size_t, size_t>> ansiEscapeSpans(std::string_view text);

// How much of the start of `text` reads the same to `stripAnsiEscapes` whatever may follow it: all but a
// sequence that the end may have cut, from its ESC on.
size_t ansiEscapesDecidedSize(std::string_view text);

// Joins a Latin letter and the combining accent after it, where code page 1252 has the result.
std::string composeCombiningMarks(std::string_view text);

// The singular of an English noun in lower case, by rules of thumb.
std::string unpluralize(std::string_view noun);

// Removes each backslash and keeps the byte after it.
std::string unBackslash(std::string_view text);

// Replaces each byte that is no ASCII letter or digit: by its low seven bits if they are one, else by '0'.
void forceAlphanumeric(std::string& text);

// Removes * < > ? and |, and turns backslashes into slashes.
void removePathUnsafeChars(std::string& path);

void keepDigitsAndSpaces(std::string& text);

// Keeps the low byte of each UTF-16LE unit.
std::string removeOddBytes(std::string_view utf16);

struct HighBitCounts {
  size_t all = 0;
  size_t improbableAnsi = 0;  // Rare in code page 1252, but common inside UTF-8 sequences.
};

HighBitCounts countHighBitBytes(std::string_view text);

}  // namespace quorvan
