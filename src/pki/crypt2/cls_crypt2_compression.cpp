// Compression into the library's bzip2 container.
#include "compress/bzip2/bzip2.h"
#include "pki/crypt2/cls_crypt2.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

// An empty optional means that an earlier step failed and has already ended the chain; an empty
// buffer is valid data and is passed on to the compressor.
ClsCrypt2::Bytes compress(const ClsCrypt2::Bytes& data, LogBase& log) {
  if (!data) return std::nullopt;
  return QuorvanBzip2::compressWithLength(*data, log);
}

ClsCrypt2::Bytes inflate(const ClsCrypt2::Bytes& container, LogBase& log) {
  if (!container) return std::nullopt;
  return QuorvanBzip2::decompressWithLength(*container, log);
}

}  // namespace

ClsCrypt2::Bytes ClsCrypt2::CompressBytes(ByteView data) {
  MethodFrame call{*this, "CompressBytes"};
  // `lent` spares a copy of the input, which stays in the caller's hands for the whole call.
  return call.finish(compress(lent(data), call.log()));
}

ClsCrypt2::Text ClsCrypt2::CompressBytesENC(ByteView data) {
  MethodFrame call{*this, "CompressBytesENC"};
  return call.finish(toEncoded(compress(lent(data), call.log())));
}

ClsCrypt2::Bytes ClsCrypt2::CompressString(const XString& text) {
  MethodFrame call{*this, "CompressString"};
  // What gets compressed is the text in `Charset`, and the container's bytes depend on it.
  // `InflateString` needs the same `Charset` to give the same text back.
  return call.finish(compress(fromText(text, call.log()), call.log()));
}

ClsCrypt2::Text ClsCrypt2::CompressStringENC(const XString& text) {
  MethodFrame call{*this, "CompressStringENC"};
  return call.finish(toEncoded(compress(fromText(text, call.log()), call.log())));
}

ClsCrypt2::Bytes ClsCrypt2::InflateBytes(ByteView data) {
  MethodFrame call{*this, "InflateBytes"};
  return call.finish(inflate(lent(data), call.log()));
}

ClsCrypt2::Bytes ClsCrypt2::InflateBytesENC(const XString& encodedData) {
  MethodFrame call{*this, "InflateBytesENC"};
  // Text that does not decode reaches `inflate` as an empty optional, so no attempt is made to
  // decompress it.
  return call.finish(inflate(fromEncoded(encodedData, call.log()), call.log()));
}

ClsCrypt2::Text ClsCrypt2::InflateString(ByteView data) {
  MethodFrame call{*this, "InflateString"};
  return call.finish(toText(inflate(lent(data), call.log()), call.log()));
}

ClsCrypt2::Text ClsCrypt2::InflateStringENC(const XString& encodedData) {
  MethodFrame call{*this, "InflateStringENC"};
  // Three steps can fail here, decoding, decompressing and converting to text, and the first
  // failure skips the others.
  return call.finish(toText(inflate(fromEncoded(encodedData, call.log()), call.log()), call.log()));
}

}  // namespace quorvan
