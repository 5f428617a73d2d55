// From the bytes of a body to what the caller asked for.
#pragma once

#include "core/data_buffer.h"
#include "core/xstring.h"
#include "net/http/http_result.h"

namespace quorvan {

class ProgressMonitor;

bool hasGzipMagic(ByteView bytes);

// Whether `size` is within the limit, where 0 sets none.
[[nodiscard]] bool checkResponseSize(uint64_t size, uint64_t maxSize, LogBase& log);

// Decodes a body whose coding or type says gzip, and which looks it. After a failure it is as it was.
[[nodiscard]] bool checkUngzipResponse(DataBuffer& body, const HttpResponseHeader& header, uint64_t maxSize,
                                       ProgressMonitor& monitor, LogBase& log);

// The bytes of a body as text in the charset that the server names; bytes that it cannot read fail, and the
// log names the charset.
std::optional<XString> responseTextInCharset(ByteView body, std::string_view charset, LogBase& log);

// The bytes of a body as text in the charset that the caller names, taken as it is named; a body that
// begins with a byte-order mark is read as responseTextInCharset reads it.
std::optional<XString> bodyTextInCallersCharset(ByteView body, std::string_view charset, LogBase& log);

// By the charset that the header or the text declares. A body that is no text is taken as it is; text that
// its charset cannot read fails.
std::optional<XString> convertResponseBodyToUtf8(ByteView body, const HttpResponseHeader& header,
                                                 LogBase& log);

}  // namespace quorvan
