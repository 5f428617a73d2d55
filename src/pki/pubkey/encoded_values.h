#pragma once

// For the methods whose byte arguments and results are text in an encoding that the call names.

#include "core/log_base.h"
#include "core/xstring.h"
#include "text/codecs/cls_encode.h"
#include "text/codecs/encoding.h"

namespace quorvan {

// The result is wiped on release, since it may be a key.
inline std::optional<DataBuffer> decodeArgument(std::string_view text, std::string_view encoding,
                                                LogBase& log) {
  DataBuffer bytes = DataBuffer::secure();
  if (!_clsEncode{encoding}.decode(text, bytes, log)) return std::nullopt;
  return bytes;
}

// For a check: an encoding that the name does not give leaves nothing to check, where the encoder would
// read the arguments in base64 and the check would answer no.
inline bool checkableEncoding(std::string_view encoding, LogBase& log) {
  if (encodingNameToCode(encoding)) return true;
  return log.fail("The encoding is not known, so the signature cannot be checked.", "encoding", encoding);
}

template <class Bytes>
std::optional<XString> encodeResult(const std::optional<Bytes>& result, std::string_view encoding) {
  if (!result) return std::nullopt;
  return _clsEncode{encoding}.encode(*result);
}

}  // namespace quorvan
