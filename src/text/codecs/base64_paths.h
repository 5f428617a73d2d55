// Base64 on a path that the caller names, so that tests and fuzz targets can run each one that the CPU has
// against the plain code. ContentCoding takes the best.
#pragma once

#include <string>
#include <string_view>

#include "core/data_buffer.h"
#include "core/vector_path.h"

namespace quorvan {

// The URL-safe alphabet, which decoding reads together with the standard one.
std::string encodeBase64On(VectorPath path, ByteView bytes, bool urlSafe);
void decodeBase64On(VectorPath path, std::string_view text, bool urlSafe, DataBuffer& out);

}  // namespace quorvan
