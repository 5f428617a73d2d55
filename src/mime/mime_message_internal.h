// What the files of MimeMessage2 share.
#pragma once

#include <string>
#include <string_view>

namespace quorvan {

class LogBase;

namespace mime_message_internal {

// Whether a Content-Type value says format=flowed.
bool saysFormatFlowed(std::string_view typeValue);
// The value with its encoded words decoded, where it holds any.
std::string decodeWords(std::string_view value, LogBase& log);

}  // namespace mime_message_internal
}  // namespace quorvan
