// Compressed data that travels as text.
#include "compress/cls_gzip.h"
#include "compress/deflate/deflate_coders.h"
#include "compress/gzip/xfdl.h"
#include "core/ascii.h"
#include "text/codecs/cls_encode.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

// Null means that an earlier step failed. It is passed on so that the method fails, instead of
// returning the encoding of nothing.
ClsGzip::Text encoded(const ClsGzip::Bytes& bytes, std::string_view encoding) {
  if (!bytes) return std::nullopt;
  return _clsEncode{encoding}.encode(*bytes);
}

// Raw framing has no header or checksum around the deflate data, which matches what
// DeflateStringENC writes.
bool inflateRaw(_qvDataSource& source, _qvOutput& output, _qvIoParams& io, LogBase& log) {
  return DeflateDecoder{Framing::Raw}.run(source, output, io, log);
}

}  // namespace

ClsGzip::Text ClsGzip::CompressStringENC(const XString& text, const XString& charset,
                                         const XString& encoding) {
  CodecCall call{*this, "CompressStringENC"};
  return call.finish(encoded(call.fromText(text, charset).toMemory(compressor()), encoding));
}

ClsGzip::Text ClsGzip::UncompressStringENC(const XString& encodedData, const XString& charset,
                                           const XString& encoding) {
  CodecCall call{*this, "UncompressStringENC"};
  // Undoes CompressStringENC in reverse order: text encoding, then gzip, then charset. The
  // uncompressor also replaces the header properties, which InflateStringENC leaves as they are.
  return call.finish(call.fromOwned(_clsEncode{encoding}.decode(encodedData, call.log()))
                         .toText(charset, uncompressor(), "Invalid compressed data."));
}

ClsGzip::Text ClsGzip::DeflateStringENC(const XString& text, const XString& charset,
                                        const XString& encoding) {
  CodecCall call{*this, "DeflateStringENC"};
  // Needs no compressor(), as raw deflate carries no header; of the properties only the
  // compression level counts here.
  const auto bytes = stringToCharsetBytes(charset, text, call.log());
  if (!bytes) return call.fail();
  return call.finish(encoded(deflateBytes(*bytes, Framing::Raw, m_level), encoding));
}

ClsGzip::Text ClsGzip::InflateStringENC(const XString& encodedData, const XString& charset,
                                        const XString& encoding) {
  CodecCall call{*this, "InflateStringENC"};
  return call.finish(call.fromOwned(_clsEncode{encoding}.decode(encodedData, call.log()))
                         .toText(charset, inflateRaw, "Invalid compressed data (A)"));
}

ClsGzip::Text ClsGzip::Encode(ByteView data, const XString& encoding) {
  MethodFrame call{*this, "Encode"};
  return call.finish(Text{_clsEncode{encoding}.encode(data)});
}

ClsGzip::Bytes ClsGzip::Decode(const XString& encodedData, const XString& encoding) {
  MethodFrame call{*this, "Decode"};
  return call.finish(_clsEncode{encoding}.decode(encodedData, call.log()));
}

ClsGzip::Text ClsGzip::XfdlToXml(const XString& xfdl) {
  CodecCall call{*this, "XfdlToXml"};
  const size_t lineEnd = xfdl.view().find('\n');
  // With the first LF at index 10 the body starts at 11. Without an LF it starts at 0: the first
  // line is then empty, and the whole text is decoded as base64.
  const size_t bodyStart = lineEnd == std::string_view::npos ? 0 : lineEnd + 1;
  const std::string_view firstLine = trimmed(xfdl.view().substr(0, bodyStart));
  if (bodyStart == 0) call.log().logInfo("No LF found?");
  call.log().logData("firstLine", firstLine);

  const DataBuffer body = ContentCoding::decodeBase64(xfdl.view().substr(bodyStart));
  // Ignores the source it is handed and reads the decoded body directly. The body is captured by
  // reference, which holds because the codec runs within this method.
  const Codec blockForm = [&](_qvDataSource&, _qvOutput& output, _qvIoParams&, LogBase& log) {
    return decodeAscGzip(body, output, log);
  };
  // The first line chooses the decoder, in upper or lower case alike. Without the marker the body
  // is taken as ordinary gzip data, and its header then replaces the object's properties.
  const bool hasBlocks = containsSubstringNoCase(firstLine, "asc-gzip");
  const auto document = call.fromBytes(body).toMemory(hasBlocks ? blockForm : uncompressor());
  if (!document) return call.fail();
  return call.finish(Text{xfdlDocumentToText(*document, call.log())});
}

}  // namespace quorvan
