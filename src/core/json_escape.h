// Text as it stands between the quotes of a JSON string.
#pragma once

#include <string>
#include <string_view>

namespace quorvan {

// Escapes the quote, the backslash and the control characters, and nothing else.
void appendJsonEscaped(std::string& out, std::string_view text);
std::string jsonEscape(std::string_view text);

// Unknown and incomplete escapes are dropped. Surrogate pairs are joined; a lone half keeps its three bytes.
void appendJsonUnescaped(std::string& out, std::string_view text);
std::string jsonUnescape(std::string_view text);

// "name":"value", after a comma if one is asked for.
void appendJsonStringMember(std::string& out, bool comma, std::string_view name, std::string_view value);

}  // namespace quorvan
