#pragma once

#include <memory>

#include "compress/coder.h"
#include "compress/deflate/deflater.h"

// Chooses a codec at run time.
namespace quorvan::QuorvanCompress {

enum class Algorithm { None, Deflate, Bzip2, Lzw, Ppmd, Zlib };
enum class Direction { Compress, Decompress };

// Lenient: "bzip2" is "bz2", and what resembles no other name is "ppmd".
Algorithm algorithmFromName(std::string_view name);
std::string_view algorithmName(Algorithm algorithm);

// All of the source. The level is that of deflate and zlib.
[[nodiscard]] bool codeWhole(Algorithm algorithm, Direction direction, int level, _qvDataSource& source,
                             _qvOutput& output, _qvIoParams& io, LogBase& log);

// For data that comes in pieces, at the default level. Null for an algorithm that cannot work so.
std::unique_ptr<Coder> begin(Algorithm algorithm, Direction direction, LogBase& log);

}  // namespace quorvan::QuorvanCompress
