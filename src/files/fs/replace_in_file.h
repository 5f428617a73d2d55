#pragma once

#include <optional>
#include <string_view>

namespace quorvan {

class LogBase;

// Replaces every occurrence of a text, as whole characters, and returns their number. A UTF-16 or UTF-32
// byte-order mark in the file holds over `charset`. With nothing to replace, the file is not written.
[[nodiscard]] std::optional<size_t> replaceInFile(std::string_view path, std::string_view charset,
                                                  std::string_view existing, std::string_view replacement,
                                                  LogBase& log);

}  // namespace quorvan
