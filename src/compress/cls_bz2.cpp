#include "compress/cls_bz2.h"

#include "compress/bzip2/bzip2.h"
#include "compress/codec_call.h"

namespace quorvan {

using QuorvanBzip2::compressSource;
using QuorvanBzip2::decompressSource;

bool ClsBz2::CompressFile(const XString& inPath, const XString& outPath, ProgressEvent* events) {
  CodecCall call{*this, "CompressFile", events};
  return call.finish(call.fromFile(inPath).toFile(outPath, compressSource));
}

ClsBz2::Bytes ClsBz2::CompressFileToMem(const XString& inPath, ProgressEvent* events) {
  CodecCall call{*this, "CompressFileToMem", events};
  return call.finish(call.fromFile(inPath).toMemory(compressSource));
}

bool ClsBz2::CompressMemToFile(ByteView data, const XString& outPath, ProgressEvent* events) {
  CodecCall call{*this, "CompressMemToFile", events};
  return call.finish(call.fromBytes(data).toFile(outPath, compressSource));
}

ClsBz2::Bytes ClsBz2::CompressMemory(ByteView data, ProgressEvent* events) {
  CodecCall call{*this, "CompressMemory", events};
  return call.finish(call.fromBytes(data).toMemory(compressSource));
}

bool ClsBz2::UncompressFile(const XString& inPath, const XString& outPath, ProgressEvent* events) {
  CodecCall call{*this, "UncompressFile", events};
  return call.finish(call.fromFile(inPath).toFile(outPath, decompressSource));
}

ClsBz2::Bytes ClsBz2::UncompressFileToMem(const XString& inPath, ProgressEvent* events) {
  CodecCall call{*this, "UncompressFileToMem", events};
  return call.finish(call.fromFile(inPath).toMemory(decompressSource));
}

bool ClsBz2::UncompressMemToFile(ByteView data, const XString& outPath, ProgressEvent* events) {
  CodecCall call{*this, "UncompressMemToFile", events};
  return call.finish(call.fromBytes(data).toFile(outPath, decompressSource));
}

ClsBz2::Bytes ClsBz2::UncompressMemory(ByteView data, ProgressEvent* events) {
  CodecCall call{*this, "UncompressMemory", events};
  return call.finish(call.fromBytes(data).toMemory(decompressSource));
}

}  // namespace quorvan
