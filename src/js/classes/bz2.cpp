#include "compress/cls_bz2.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineBz2(Module& module) {
  using C = ClsBz2;
  module.eventClass<C>("Bz2")
      .logProperties()
      .heartbeatMs()
      .abortCurrent()
      .loadTaskCaller()
      .status("CompressFile", &C::CompressFile, {"inPath", "outPath"}, withAsync)
      .bytes("CompressFileToMem", &C::CompressFileToMem, {"inPath"}, withAsync)
      .status("CompressMemToFile", &C::CompressMemToFile, {"data", "outPath"}, withAsync)
      .bytes("CompressMemory", &C::CompressMemory, {"data"}, withAsync)
      .status("UncompressFile", &C::UncompressFile, {"inPath", "outPath"}, withAsync)
      .bytes("UncompressFileToMem", &C::UncompressFileToMem, {"inPath"}, withAsync)
      .status("UncompressMemToFile", &C::UncompressMemToFile, {"data", "outPath"}, withAsync)
      .bytes("UncompressMemory", &C::UncompressMemory, {"data"}, withAsync);
}

}  // namespace quorvan::js
