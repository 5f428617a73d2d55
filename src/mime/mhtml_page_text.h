// The text of an MHT page and its bytes: read in its charset and written back in the bytes that its reader
// reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "mime/mime_message.h"

namespace quorvan {
class LogBase;
}

namespace quorvan::mhtml {

bool readAlike(int a, int b);
std::optional<std::string> pageBytes(std::string_view html, int codePage, std::string_view charset,
                                     LogBase& log);
std::optional<std::string> convertHtmlToUtf8(const MimeMessage2& page, LogBase& log);
int writtenCodePage(const std::string& html);
ByteView asItCame(const MimeMessage2& page);

}  // namespace quorvan::mhtml
