#pragma once

#include <memory>

#include "compress/coder.h"
#include "core/data_buffer.h"

// The front end of libbzip2.
namespace quorvan::QuorvanBzip2 {

std::unique_ptr<Coder> makeEncoder();

// Decodes every one of several streams in a row. Bytes after the last that begin no stream are ignored.
std::unique_ptr<Coder> makeDecoder();

// In both directions an empty source gives no output.
[[nodiscard]] bool compressSource(_qvDataSource& source, _qvOutput& output, _qvIoParams& io, LogBase& log);
[[nodiscard]] bool decompressSource(_qvDataSource& source, _qvOutput& output, _qvIoParams& io, LogBase& log);

// A marker, the uncompressed length and, unless that is 0, a bzip2 stream.
std::optional<DataBuffer> compressWithLength(ByteView bytes, LogBase& log);
std::optional<DataBuffer> decompressWithLength(ByteView container, LogBase& log);

}  // namespace quorvan::QuorvanBzip2
