#pragma once

#include <string>
#include <string_view>

namespace quorvan {

// The percent-encodings that the API offers by name. Each keeps ASCII letters and digits, and the bytes
// shown.
class _qvUrlEncode {
public:
  static std::string urlEncodeRfc3986(std::string_view bytes);  // , - . _ ~
  static std::string urlEncodeOAuth(std::string_view bytes);    // - . _ ~
  static std::string urlEncodeRfc1738(std::string_view bytes);  // ! $ ' ( ) * + , - . _
  static std::string urlEncodeRfc2396(std::string_view bytes);  // ! ' ( ) * - . _ ~
  static std::string urlEncodeForm(std::string_view bytes);     // = & and writes a blank as '+'

  // Both copy a malformed escape. Only `urlDecode` reads '+' as a blank.
  static std::string urlDecode(std::string_view text);
  static std::string percentDecode(std::string_view text);
};

}  // namespace quorvan
