#pragma once

#include <string_view>

namespace quorvan {

// The version in package.json.
std::string_view libraryVersion();

// The day on which the build was configured, as in "Mar  5 2026".
std::string_view buildDate();

}  // namespace quorvan
