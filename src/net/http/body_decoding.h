// From the bytes of a body to what the caller asked for.
#pragma once

#include "compress/deflate/deflate.h"
#include "core/data_buffer.h"
#include "core/xstring.h"
#include "net/http/http_result.h"

namespace quorvan {

class ProgressMonitor;

// The shortest body that is taken for gzip by its first bytes.
inline constexpr size_t minGzipSize = 11;

bool hasGzipMagic(ByteView bytes);

// The most of a response body that is held in memory, decoded or not: a script takes it as one Buffer, whose
// length fits in 32 bits. A body that goes to a file or a stream is not held, and not bounded by this.
inline constexpr uint64_t maxBodyInMemory = 0xFFFF'FFFFu;

// Appends a piece of a body held in memory; a body that would outgrow `limit` fails, with a log line, and is
// left as it was.
[[nodiscard]] bool appendHeldBody(DataBuffer& body, ByteView piece, uint64_t limit, LogBase& log);

// A held body inflated within `limit`. Nothing when it cannot be inflated; `tooLarge` tells a body that
// inflates past the limit, whose failure is logged, from one that is not in `framing` at all.
std::optional<DataBuffer> inflateHeldBody(ByteView body, Framing framing, uint64_t limit, bool& tooLarge,
                                          LogBase& log);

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
