#pragma once

#include "files/io/buffered_source.h"
#include "files/io/output.h"

// LZW as the Unix `compress` tool writes it: a flags byte, then codes of 9 to 16 bits. Codes travel in groups
// of eight; a change of width abandons the rest of a group.
namespace quorvan::QuorvanLzw {

// Whether the bytes 1F 9D of a ".Z" file come first.
enum class Magic { Absent, Present };

constexpr uint8_t magicBytes[] = {0x1F, 0x9D};
constexpr uint8_t blockModeFlag = 0x80;  // The stream may hold clear codes.
constexpr uint8_t widthMask = 0x1F;
constexpr unsigned minWidth = 9;
constexpr unsigned maxWidth = 16;
constexpr unsigned byteCodes = 256;
constexpr unsigned clearCode = 256;
constexpr unsigned codesPerGroup = 8;

[[nodiscard]] bool lzwCompress(_qvDataSource& source, _qvOutput& output, Magic magic, _qvIoParams& io,
                               LogBase& log);

// The format has no end mark: the stream is all that is left in the source.
[[nodiscard]] bool lzwDecompress(BufferedSource& source, _qvOutput& output, Magic magic, _qvIoParams& io,
                                 LogBase& log);

}  // namespace quorvan::QuorvanLzw
