// Comparing and searching UTF-8 with or without regard to case, by the simple case mappings of Unicode.
#pragma once

#include <string>
#include <string_view>

#include "core/ascii.h"

namespace quorvan {

bool equalsUtf8(std::string_view a, std::string_view b, Case rule);
bool beginsWithUtf8(std::string_view text, std::string_view prefix, Case rule);
bool endsWithUtf8(std::string_view text, std::string_view suffix, Case rule);

// When case is ignored, an empty needle is never found.
bool containsSubstringUtf8(std::string_view text, std::string_view needle, Case rule);
bool containsWordUtf8(std::string_view text, std::string_view word, Case rule);

size_t replaceAllOccurrencesUtf8(std::string& text, std::string_view find, std::string_view replacement,
                                 Case rule);
bool replaceFirstOccurrenceUtf8(std::string& text, std::string_view find, std::string_view replacement,
                                Case rule);

// Turns the accented letters of western and central Europe into plain ones.
std::string removeAccents(std::string_view text);

}  // namespace quorvan
