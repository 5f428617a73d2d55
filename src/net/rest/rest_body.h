// What the header of a request or of a part says to do with its body before it goes out.
#pragma once

#include <optional>

#include "compress/deflate/deflate.h"
#include "core/xstring.h"

namespace quorvan {

class HttpFields;
class LogBase;

// gzip or deflate (the zlib format), as Content-Encoding names them.
std::optional<Framing> compressionOf(const HttpFields& header);

// In the charset of the Content-Type; without one, JSON is UTF-8 and XML what its declaration says. Nothing,
// with the reason logged, when that charset lacks a character of the text.
std::optional<DataBuffer> textToBytes(const HttpFields& header, const XString& text, LogBase& log);

// The way to send text that the charset of a Content-Type lacks.
inline constexpr std::string_view charsetRemedy = "name charset=utf-8 in the Content-Type";

// Compresses by Content-Encoding and then, when `mayEncode`, encodes by Content-Transfer-Encoding. False
// when neither applies, and the body goes as it is.
bool codeBody(const HttpFields& header, ByteView body, bool mayEncode, DataBuffer& coded);

}  // namespace quorvan
