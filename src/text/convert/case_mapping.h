#pragma once

#include <string>
#include <string_view>

namespace quorvan {

// The simple case mappings of Unicode's basic plane. Characters beyond it stay as they are.
class CaseMapping {
public:
  static char32_t toUpper(char32_t character);
  static char32_t toLower(char32_t character);

  // Bytes that are not UTF-8 are copied.
  static std::string toUpper(std::string_view text);
  static std::string toLower(std::string_view text);
};

}  // namespace quorvan
