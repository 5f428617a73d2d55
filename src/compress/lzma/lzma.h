#pragma once

#include <memory>

#include "compress/coder.h"

// LZMA as a ZIP entry holds it after its four bytes of version and length: five bytes of properties, then the
// coded data.
namespace quorvan {

// Writes no end marker, so the reader must be told the size.
[[nodiscard]] bool lzmaEncodeToOutput(_qvDataSource& source, _qvOutput& output, _qvIoParams& io,
                                      LogBase& log);
// The same, for input that arrives in pieces. The size, when known, only tunes the encoder.
std::unique_ptr<Coder> makeLzmaEncoder(std::optional<uint64_t> expectedSize = std::nullopt);

// Without a size, the stream must have an end marker. It may read beyond the end of the stream.
[[nodiscard]] bool lzmaDecodeToOutput(_qvDataSource& source, _qvOutput& output, std::optional<uint64_t> size,
                                      _qvIoParams& io, LogBase& log);

}  // namespace quorvan
