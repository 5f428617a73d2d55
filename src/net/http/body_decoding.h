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

// By the charset that the header or the text declares. A body that is no text is taken as it is.
XString convertResponseBodyToUtf8(ByteView body, const HttpResponseHeader& header, LogBase& log);

}  // namespace quorvan
