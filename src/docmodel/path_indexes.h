#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorvan {

// The values that [i], [j] and [k] stand for in XML and JSON paths.
struct PathIndexes {
  int i = 0;
  int j = 0;
  int k = 0;

  std::optional<int> named(char letter) const {
    if (letter == 'i' || letter == 'I') return i;
    if (letter == 'j' || letter == 'J') return j;
    if (letter == 'k' || letter == 'K') return k;
    return std::nullopt;
  }
};

// A script's index as a position. A negative one lies past every end: it finds nothing, and inserting there
// appends.
constexpr size_t toIndex(int index) {
  return index < 0 ? SIZE_MAX : static_cast<size_t>(index);
}

}  // namespace quorvan
