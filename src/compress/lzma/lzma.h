#pragma once

#include "files/io/data_source.h"
#include "files/io/output.h"

// LZMA as a ZIP entry holds it after its four bytes of version and length: five bytes of properties, then the
// coded data.
namespace quorvan {

// Writes no end marker, so the reader must be told the size.
[[nodiscard]] bool lzmaEncodeToOutput(_qvDataSource& source, _qvOutput& output, _qvIoParams& io,
                                      LogBase& log);

// Without a size, the stream must have an end marker. It may read beyond the end of the stream.
[[nodiscard]] bool lzmaDecodeToOutput(_qvDataSource& source, _qvOutput& output, std::optional<uint64_t> size,
                                      _qvIoParams& io, LogBase& log);

}  // namespace quorvan
