#include "compress/cls_unix_compress.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineUnixCompress(Module& module) {
  using C = ClsUnixCompress;
  module.eventClass<C>("UnixCompress")
      .doc(
          "The LZW compression of the Unix `compress` command (.Z files), between files, memory and text. "
          "Uncompressing also takes gzip data.")
      .logProperties()
      .heartbeatMs()
      .abortCurrent()
      .loadTaskCaller()
      .topic("Compressing")
      .status("CompressFile", &C::CompressFile, {"inPath", "outPath"}, withAsync)
      .doc(
          "Compresses the file at `inPath` into a .Z file at `outPath`, or into `inPath` plus \".Z\" inside "
          "`outPath` when that is a folder.")
      .bytes("CompressFileToMem", &C::CompressFileToMem, {"inPath"}, withAsync)
      .doc("The .Z form of the file at `inPath`; an empty Buffer on failure.")
      .bytes("CompressMemory", &C::CompressMemory, {"data"})
      .doc("The .Z form of `data`; an empty Buffer on failure.")
      .status("CompressMemToFile", &C::CompressMemToFile, {"data", "outPath"})
      .doc("Writes the .Z form of `data` to the file at `outPath`.")
      .bytes("CompressString", &C::CompressString, {content("text"), "charset"})
      .doc(
          "The .Z form of `text` encoded in `charset`, with a byte-order mark where the charset has one and "
          "its name does not say otherwise; an empty Buffer on failure.")
      .status("CompressStringToFile", &C::CompressStringToFile, {content("text"), "charset", "outPath"})
      .doc("Writes the .Z form of `text`, encoded as `CompressString` does it, to the file at `outPath`.")
      .topic("Uncompressing")
      .status("UncompressFile", &C::UncompressFile, {"inPath", "outPath"}, withAsync)
      .doc(
          "Uncompresses the .Z or gzip file at `inPath` into the file at `outPath`, or, when that is a "
          "folder, into a file in it named after `inPath` without its last suffix.")
      .bytes("UncompressFileToMem", &C::UncompressFileToMem, {"inPath"}, withAsync)
      .doc("What the .Z or gzip file at `inPath` holds; an empty Buffer on failure.")
      .text("UncompressFileToString", &C::UncompressFileToString, {"inPath", "charset"}, withAsync)
      .doc(
          "What the .Z or gzip file at `inPath` holds, read as text in `charset`, NULs included; null on "
          "failure, and when the bytes are not all text in the charset, with the charset named in "
          "`LastErrorText`.")
      .bytes("UncompressMemory", &C::UncompressMemory, {"data"})
      .doc("What the .Z or gzip data in `data` holds; an empty Buffer on failure.")
      .status("UncompressMemToFile", &C::UncompressMemToFile, {"data", "outPath"})
      .doc("Uncompresses the .Z or gzip data in `data` into the file at `outPath`.")
      .text("UncompressString", &C::UncompressString, {"data", "charset"})
      .doc(
          "What the .Z or gzip data in `data` holds, read as text in `charset`, NULs included; null on "
          "failure, and when the bytes are not all text in the charset, with the charset named in "
          "`LastErrorText`.")
      .status("UnTarZ", &C::UnTarZ, {"inPath", "untarRoot", "noAbsolute"}, withAsync)
      .doc(
          "Extracts the .tar.Z file at `inPath` below the folder `untarRoot`. With `noAbsolute`, the leading "
          "'/' of a member's name is dropped. False when the archive is damaged or a member could not be "
          "written.");
}

}  // namespace quorvan::js
