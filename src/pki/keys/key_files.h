#pragma once

#include <optional>
#include <string_view>

#include "core/data_buffer.h"

namespace quorvan {

// The whole file, in a buffer that is wiped when released. Both log the path.
std::optional<DataBuffer> readKeyFile(std::string_view path, LogBase& log);

// Replaces the file by one that only its owner can read.
[[nodiscard]] bool writePrivateKeyFile(std::string_view path, ByteView bytes, LogBase& log);

// For methods that take a key's text and are sometimes handed a path instead. Logs nothing, because a text
// that names no file may be a key.
std::optional<DataBuffer> readKeyFileIfPath(std::string_view text);

}  // namespace quorvan
