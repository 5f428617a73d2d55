#pragma once

#include "core/data_buffer.h"
#include "text/codecs/cls_encode.h"

namespace quorvan {

// A binary-to-text encoding applied to data in pieces. The Base64 family carries an incomplete group over to
// the next piece, so that the texts join into one; any other encoding takes each piece by itself.
class PiecewiseEncoding {
public:
  std::string encode(ByteView piece, bool isLast, const _clsEncode& encoding);

  // What does not decode gives no bytes.
  DataBuffer decode(std::string_view piece, bool isLast, _clsEncode& encoding, LogBase& log);

private:
  DataBuffer m_bytes;
  std::string m_characters;
};

}  // namespace quorvan
