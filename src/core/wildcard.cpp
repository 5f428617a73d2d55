#include "core/wildcard.h"

#include <algorithm>

namespace quorvan {

bool wildcardMatch(std::string_view text, std::string_view pattern, Case rule) {
  constexpr size_t npos = std::string_view::npos;
  size_t star = pattern.find('*');
  if (star == npos) return equalsText(text, pattern, rule);
  if (!equalsText(text.substr(0, star), pattern.substr(0, star), rule)) return false;
  text.remove_prefix(star);
  pattern.remove_prefix(star + 1);

  // The leftmost match of each inner segment leaves the most room for the rest, so nothing needs to be tried
  // twice.
  for (; (star = pattern.find('*')) != npos; pattern.remove_prefix(star + 1)) {
    if (star == 0) continue;
    const size_t found = indexOf(text, pattern.substr(0, star), 0, rule);
    if (found == npos) return false;
    text.remove_prefix(found + star);
  }
  return text.size() >= pattern.size() &&
         equalsText(text.substr(text.size() - pattern.size()), pattern, rule);
}

bool matchesAnyWildcard(std::string_view text, const std::vector<std::string>& patterns, Case rule) {
  return std::ranges::any_of(patterns, [&](const std::string& pattern) {
    return !pattern.empty() && wildcardMatch(text, pattern, rule);
  });
}

}  // namespace quorvan
