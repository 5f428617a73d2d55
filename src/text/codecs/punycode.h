#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvan {

// Punycode (RFC 3492) of one label in UTF-8. Splitting a name into labels and "xn--" are the caller's
// business.
class _qvPunyCode {
public:
  // Fails only for a text so long that its numbers overflow.
  static std::optional<std::string> punyEncode(std::string_view text);
  static std::optional<std::string> punyDecode(std::string_view punycode);
};

}  // namespace quorvan
