/*
 * Registers the JavaScript class Bz2, which compresses and uncompresses bzip2 data for each
 * pairing of file and memory as source and target. Its eight methods all carry `withAsync`, with
 * the heartbeat and abort properties set up for long runs.
 */
#include "compress/cls_bz2.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineBz2(Module& module) {
  using C = ClsBz2;
  // File results are true or false, memory results are a Buffer that is empty on failure.
  // Uncompressing the bzip2 form of an empty file also gives an empty Buffer, so its length alone
  // does not prove a failure. As the old target stays until the rename, the disk needs room for
  // both files for a while.
  module.eventClass<C>("Bz2")
      .doc(
          "Bzip2 compression between files and memory. A file is written under a temporary name and renamed "
          "when complete, so a failure leaves an earlier file of that name as it was.")
      .logProperties()
      .heartbeatMs()
      .abortCurrent()
      .loadTaskCaller()
      .topic("Compressing")
      .status("CompressFile", &C::CompressFile, {"inPath", "outPath"}, withAsync)
      .doc("Compresses the file at `inPath` into a bzip2 file at `outPath`.")
      .bytes("CompressFileToMem", &C::CompressFileToMem, {"inPath"}, withAsync)
      .doc("The bzip2 form of the file at `inPath`; an empty Buffer on failure.")
      .status("CompressMemToFile", &C::CompressMemToFile, {"data", "outPath"}, withAsync)
      .doc("Writes the bzip2 form of `data` to the file at `outPath`.")
      .bytes("CompressMemory", &C::CompressMemory, {"data"}, withAsync)
      .doc("The bzip2 form of `data`; an empty Buffer on failure.")
      .topic("Uncompressing")
      .status("UncompressFile", &C::UncompressFile, {"inPath", "outPath"}, withAsync)
      .doc(
          "Uncompresses the bzip2 file at `inPath` into the file at `outPath`; false when the data is "
          "damaged.")
      .bytes("UncompressFileToMem", &C::UncompressFileToMem, {"inPath"}, withAsync)
      .doc("What the bzip2 file at `inPath` holds; an empty Buffer on failure.")
      .status("UncompressMemToFile", &C::UncompressMemToFile, {"data", "outPath"}, withAsync)
      .doc("Uncompresses the bzip2 data in `data` into the file at `outPath`.")
      .bytes("UncompressMemory", &C::UncompressMemory, {"data"}, withAsync)
      .doc("What the bzip2 data in `data` holds; an empty Buffer on failure.");
}

}  // namespace quorvan::js
