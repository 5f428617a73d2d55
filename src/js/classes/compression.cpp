#include "basics/cls_bin_data.h"
#include "basics/cls_stream.h"
#include "basics/cls_string_builder.h"
#include "compress/cls_compression.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineCompression(Module& module) {
  using C = ClsCompression;
  module.eventClass<C>("Compression")
      .logProperties()
      .heartbeatMs()
      .loadTaskCaller()
      .property("Algorithm", &C::get_Algorithm, &C::put_Algorithm)
      .property("Charset", &C::get_Charset, &C::put_Charset)
      .property("DeflateLevel", &C::get_DeflateLevel, &C::put_DeflateLevel)
      .property("EncodingMode", &C::get_EncodingMode, &C::put_EncodingMode)
      .bytes("CompressBytes", &C::CompressBytes, {"data"}, withAsync)
      .text("CompressBytesENC", &C::CompressBytesENC, {"data"}, withAsync)
      .bytes("CompressString", &C::CompressString, {"text"}, withAsync)
      .text("CompressStringENC", &C::CompressStringENC, {"text"}, withAsync)
      .status("CompressBd", &C::CompressBd, {"binData"}, withAsync)
      .status("CompressSb", &C::CompressSb, {"sb", "binData"}, withAsync)
      .status("CompressFile", &C::CompressFile, {"inPath", "outPath"}, withAsync)
      .status("CompressStream", &C::CompressStream, {"stream"}, withAsync)
      .bytes("DecompressBytes", &C::DecompressBytes, {"data"}, withAsync)
      .bytes("DecompressBytesENC", &C::DecompressBytesENC, {"encodedData"}, withAsync)
      .text("DecompressString", &C::DecompressString, {"data"}, withAsync)
      .text("DecompressStringENC", &C::DecompressStringENC, {"encodedData"}, withAsync)
      .status("DecompressBd", &C::DecompressBd, {"binData"}, withAsync)
      .status("DecompressSb", &C::DecompressSb, {"binData", "sb"}, withAsync)
      .status("DecompressFile", &C::DecompressFile, {"inPath", "outPath"}, withAsync)
      .status("DecompressStream", &C::DecompressStream, {"stream"}, withAsync)
      .bytes("BeginCompressBytes", &C::BeginCompressBytes, {"data"}, withAsync)
      .text("BeginCompressBytesENC", &C::BeginCompressBytesENC, {"data"}, withAsync)
      .bytes("BeginCompressString", &C::BeginCompressString, {"text"}, withAsync)
      .text("BeginCompressStringENC", &C::BeginCompressStringENC, {"text"}, withAsync)
      .bytes("MoreCompressBytes", &C::MoreCompressBytes, {"data"}, withAsync)
      .text("MoreCompressBytesENC", &C::MoreCompressBytesENC, {"data"}, withAsync)
      .bytes("MoreCompressString", &C::MoreCompressString, {"text"}, withAsync)
      .text("MoreCompressStringENC", &C::MoreCompressStringENC, {"text"}, withAsync)
      .bytes("EndCompressBytes", &C::EndCompressBytes, {}, withAsync)
      .text("EndCompressBytesENC", &C::EndCompressBytesENC, {}, withAsync)
      .bytes("EndCompressString", &C::EndCompressString, {}, withAsync)
      .text("EndCompressStringENC", &C::EndCompressStringENC, {}, withAsync)
      .bytes("BeginDecompressBytes", &C::BeginDecompressBytes, {"data"}, withAsync)
      .bytes("BeginDecompressBytesENC", &C::BeginDecompressBytesENC, {"encodedData"}, withAsync)
      .text("BeginDecompressString", &C::BeginDecompressString, {"data"}, withAsync)
      .text("BeginDecompressStringENC", &C::BeginDecompressStringENC, {"encodedData"}, withAsync)
      .bytes("MoreDecompressBytes", &C::MoreDecompressBytes, {"data"}, withAsync)
      .bytes("MoreDecompressBytesENC", &C::MoreDecompressBytesENC, {"encodedData"}, withAsync)
      .text("MoreDecompressString", &C::MoreDecompressString, {"data"}, withAsync)
      .text("MoreDecompressStringENC", &C::MoreDecompressStringENC, {"encodedData"}, withAsync)
      .bytes("EndDecompressBytes", &C::EndDecompressBytes, {}, withAsync)
      .bytes("EndDecompressBytesENC", &C::EndDecompressBytesENC, {}, withAsync)
      .text("EndDecompressString", &C::EndDecompressString, {}, withAsync)
      .text("EndDecompressStringENC", &C::EndDecompressStringENC, {}, withAsync);
}

}  // namespace quorvan::js
