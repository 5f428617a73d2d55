#pragma once

// For the methods whose byte arguments and results are text in an encoding that the call names.

#include "core/xstring.h"
#include "text/codecs/cls_encode.h"

namespace quorvan {

// The result is wiped on release, since it may be a key.
inline std::optional<DataBuffer> decodeArgument(std::string_view text, std::string_view encoding,
                                                LogBase& log) {
  DataBuffer bytes = DataBuffer::secure();
  if (!_clsEncode{encoding}.decode(text, bytes, log)) return std::nullopt;
  return bytes;
}

template <class Bytes>
std::optional<XString> encodeResult(const std::optional<Bytes>& result, std::string_view encoding) {
  if (!result) return std::nullopt;
  return _clsEncode{encoding}.encode(*result);
}

}  // namespace quorvan
