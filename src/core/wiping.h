// A std::string frees its old block unwiped whenever it grows. These are the ways round that for text that is
// secret.
#pragma once

#include <string>
#include <string_view>

namespace quorvan {

// Overwrites the whole block, also beyond the current size, and empties the text.
void wipeText(std::string& text);

void reserveWiping(std::string& text, size_t capacity);

// `more` may point into the text.
void appendWiping(std::string& text, std::string_view more);

void assignWiping(std::string& text, std::string&& replacement);

}  // namespace quorvan
