#include "basics/cls_bin_data.h"
#include "basics/cls_date_time.h"
#include "compress/cls_gzip.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineGzip(Module& module) {
  using C = ClsGzip;
  module.eventClass<C>("Gzip")
      .logProperties()
      .heartbeatMs()
      .abortCurrent()
      .loadTaskCaller()
      .property("Comment", &C::get_Comment, &C::put_Comment)
      .property("CompressionLevel", &C::get_CompressionLevel, &C::put_CompressionLevel)
      .property("ExtraData", &C::get_ExtraData, &C::put_ExtraData)
      .property("Filename", &C::get_Filename, &C::put_Filename)
      .property("LastModStr", &C::get_LastModStr, &C::put_LastModStr)
      .property("UseCurrentDate", &C::get_UseCurrentDate, &C::put_UseCurrentDate)
      .status("CompressBd", &C::CompressBd, {"binData"}, withAsync)
      .status("CompressFile", &C::CompressFile, {"inPath", "outPath"}, withAsync)
      .status("CompressFile2", &C::CompressFile2, {"inPath", "storedName", "outPath"}, withAsync)
      .bytes("CompressFileToMem", &C::CompressFileToMem, {"inPath"}, withAsync)
      .bytes("CompressMemory", &C::CompressMemory, {"data"}, withAsync)
      .status("CompressMemToFile", &C::CompressMemToFile, {"data", "outPath"}, withAsync)
      .bytes("CompressString", &C::CompressString, {"text", "charset"}, withAsync)
      .status("CompressStringToFile", &C::CompressStringToFile, {"text", "charset", "outPath"}, withAsync)
      .status("UncompressBd", &C::UncompressBd, {"binData"}, withAsync)
      .status("UncompressFile", &C::UncompressFile, {"inPath", "outPath"}, withAsync)
      .bytes("UncompressFileToMem", &C::UncompressFileToMem, {"inPath"}, withAsync)
      .text("UncompressFileToString", &C::UncompressFileToString, {"inPath", "charset"}, withAsync)
      .bytes("UncompressMemory", &C::UncompressMemory, {"data"}, withAsync)
      .status("UncompressMemToFile", &C::UncompressMemToFile, {"data", "outPath"}, withAsync)
      .text("UncompressString", &C::UncompressString, {"data", "charset"}, withAsync)
      .status("ExamineFile", &C::ExamineFile, {"path"})
      .status("ExamineMemory", &C::ExamineMemory, {"data"})
      .status("UnTarGz", &C::UnTarGz, {"inPath", "untarRoot", "noAbsolute"}, withAsync)
      .object("GetDt", &C::GetDt)
      .status("SetDt", &C::SetDt, {"dateTime"})
      .bytes("ReadFile", &C::ReadFile, {"path"})
      .status("WriteFile", &C::WriteFile, {"path", "data"})
      .text("CompressStringENC", &C::CompressStringENC, {"text", "charset", "encoding"})
      .text("UncompressStringENC", &C::UncompressStringENC, {"encodedData", "charset", "encoding"})
      .text("DeflateStringENC", &C::DeflateStringENC, {"text", "charset", "encoding"})
      .text("InflateStringENC", &C::InflateStringENC, {"encodedData", "charset", "encoding"})
      .text("Encode", &C::Encode, {"data", "encoding"})
      .bytes("Decode", &C::Decode, {"encodedData", "encoding"})
      .text("XfdlToXml", &C::XfdlToXml, {"xfdl"});
}

}  // namespace quorvan::js
