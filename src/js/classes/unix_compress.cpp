#include "compress/cls_unix_compress.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineUnixCompress(Module& module) {
  using C = ClsUnixCompress;
  module.eventClass<C>("UnixCompress")
      .logProperties()
      .heartbeatMs()
      .abortCurrent()
      .loadTaskCaller()
      .status("CompressFile", &C::CompressFile, {"inPath", "outPath"}, withAsync)
      .bytes("CompressFileToMem", &C::CompressFileToMem, {"inPath"}, withAsync)
      .bytes("CompressMemory", &C::CompressMemory, {"data"})
      .status("CompressMemToFile", &C::CompressMemToFile, {"data", "outPath"})
      .bytes("CompressString", &C::CompressString, {"text", "charset"})
      .status("CompressStringToFile", &C::CompressStringToFile, {"text", "charset", "outPath"})
      .status("UncompressFile", &C::UncompressFile, {"inPath", "outPath"}, withAsync)
      .bytes("UncompressFileToMem", &C::UncompressFileToMem, {"inPath"}, withAsync)
      .text("UncompressFileToString", &C::UncompressFileToString, {"inPath", "charset"}, withAsync)
      .bytes("UncompressMemory", &C::UncompressMemory, {"data"})
      .status("UncompressMemToFile", &C::UncompressMemToFile, {"data", "outPath"})
      .text("UncompressString", &C::UncompressString, {"data", "charset"})
      .status("UnTarZ", &C::UnTarZ, {"inPath", "untarRoot", "noAbsolute"}, withAsync);
}

}  // namespace quorvan::js
