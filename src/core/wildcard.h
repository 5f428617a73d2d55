// Wildcard patterns, in which '*' stands for any run of bytes and nothing else is special.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/ascii.h"

namespace quorvan {

bool wildcardMatch(std::string_view text, std::string_view pattern, Case rule);

// Empty patterns match nothing.
bool matchesAnyWildcard(std::string_view text, const std::vector<std::string>& patterns, Case rule);

}  // namespace quorvan
