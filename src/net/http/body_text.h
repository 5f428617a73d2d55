// Text that a caller asks to send in a charset.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/data_buffer.h"
#include "core/failure.h"

namespace quorvan {

class LogBase;

// `text` in `charset`, named as a `Charset` argument is (an empty name is ANSI, an unknown one UTF-8). Text
// with a character that the charset lacks is not sent short of it: the call fails, and the message names
// `what`, the charset and `remedy`, the way to send such text, as in "pass the charset \"utf-8\"".
std::optional<DataBuffer> textInCharset(std::string_view charset, std::string_view text,
                                        std::string_view what, std::string_view remedy, LogBase& log);

// The name under which a reader takes `bytes`, which `textInCharset` wrote for `charset`, as the text given:
// the byte order of UTF-16 and UTF-32 without a mark named, since a reader of the bare name takes another,
// and GBK's bytes by the name that the mail writers give them.
std::string charsetLabel(std::string_view charset, ByteView bytes);

// The failure of text that `charset` lacks characters of, in the words of `textInCharset`.
Failure failCharsetLacks(std::string_view charset, std::string_view what, std::string_view remedy,
                         LogBase& log);

// Whether windows-1252 has every character of `text`.
bool holdsAnsi(std::string_view text);

}  // namespace quorvan
