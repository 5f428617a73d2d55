#pragma once

#include <string>
#include <string_view>

namespace quorvan::platform {

// Appends `text` in one write, so that the lines of several threads and processes do not mingle. A log
// has nowhere to report its own failure: a file that cannot be written is skipped.
void appendToLogFile(const std::string& path, std::string_view text);

}  // namespace quorvan::platform
