#pragma once

#include "core/log_base.h"
#include "core/xstring.h"
#include "files/io/output.h"

// XFDL forms: a line that names the format, then an XML document, compressed and in Base64.
namespace quorvan {

// The "asc-gzip" body: zlib streams, each after its compressed and its uncompressed length.
[[nodiscard]] bool decodeAscGzip(ByteView body, _qvOutput& output, LogBase& log);

// The text of the decompressed document, by its byte-order mark or its declaration.
XString xfdlDocumentToText(ByteView document, LogBase& log);

}  // namespace quorvan
