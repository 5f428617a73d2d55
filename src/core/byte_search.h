#pragma once
// Searches of a text for any byte of a set in one pass. std::string_view::find_first_of looks each byte of
// the text up in the set by a call of its own, which in short header values costs more than the search.
#include <cstddef>
#include <string_view>

#include "core/ascii.h"

namespace quorvan {

// The position of the first byte of the text from `from` on that is in the set, or npos.
constexpr size_t firstOfSet(std::string_view text, const ByteSet& set, size_t from = 0) {
  for (size_t i = from; i < text.size(); ++i) {
    if (set.contains(text[i])) return i;
  }
  return std::string_view::npos;
}

// The same answer as `containsAnyOf`.
constexpr bool holdsAnyOf(std::string_view text, std::string_view set) {
  return firstOfSet(text, ByteSet{set}) != std::string_view::npos;
}

}  // namespace quorvan
