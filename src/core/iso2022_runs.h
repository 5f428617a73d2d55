// The double-byte characters of ISO-2022-JP contain bytes that look like markup. They can be set aside while
// a text is edited, and put back afterwards.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvan {

inline constexpr std::string_view iso2022ToDoubleByte = "\x1B$B";
inline constexpr std::string_view iso2022ToAscii = "\x1B(B";

// Replaces each complete run by a numbered marker, and returns the runs.
std::vector<std::string> protectIso2022(std::string& text);

void restoreIso2022(std::string& text, const std::vector<std::string>& runs);

}  // namespace quorvan
