#include "archive/zip/cls_zip_entry.h"
#include "basics/cls_bin_data.h"
#include "basics/cls_date_time.h"
#include "basics/cls_stream.h"
#include "basics/cls_string_builder.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineZipEntry(Module& module) {
  using C = ClsZipEntry;
  module.eventClass<C>("ZipEntry")
      .logProperties()
      .heartbeatMs()
      .loadTaskCaller()
      .property("Comment", &C::get_Comment, &C::put_Comment)
      .property("CompressedLength", &C::get_CompressedLength)
      .property("CompressedLength64", &C::get_CompressedLength64)
      .property("CompressionLevel", &C::get_CompressionLevel, &C::put_CompressionLevel)
      .property("CompressionMethod", &C::get_CompressionMethod, &C::put_CompressionMethod)
      .property("Crc", &C::get_Crc)
      .property("EncryptionKeyLen", &C::get_EncryptionKeyLen)
      .property("EntryID", &C::get_EntryID)
      .property("EntryType", &C::get_EntryType)
      .property("FileDateTimeStr", &C::get_FileDateTimeStr, &C::put_FileDateTimeStr)
      .property("FileName", &C::get_FileName, &C::put_FileName)
      .property("FileNameHex", &C::get_FileNameHex)
      .property("IsAesEncrypted", &C::get_IsAesEncrypted)
      .property("IsDirectory", &C::get_IsDirectory)
      .property("TextFlag", &C::get_TextFlag, &C::put_TextFlag)
      .property("UncompressedLength", &C::get_UncompressedLength)
      .property("UncompressedLength64", &C::get_UncompressedLength64)
      .status("AppendData", &C::AppendData, {"data"}, withAsync)
      .status("AppendString", &C::AppendString, {"text", "charset"}, withAsync)
      .bytes("Copy", &C::Copy)
      .text("CopyToBase64", &C::CopyToBase64)
      .text("CopyToHex", &C::CopyToHex)
      .status("Extract", &C::Extract, {"directory"}, withAsync)
      .status("ExtractInto", &C::ExtractInto, {"directory"}, withAsync)
      .object("GetDt", &C::GetDt)
      .bytes("Inflate", &C::Inflate, {}, withAsync)
      .object("NextEntry", &C::NextEntry)
      .object("NextMatchingEntry", &C::NextMatchingEntry, {"pattern"})
      .status("ReplaceData", &C::ReplaceData, {"data"})
      .status("ReplaceString", &C::ReplaceString, {"text", "charset"})
      .none("SetDt", &C::SetDt, {"time"})
      .status("UnzipToBd", &C::UnzipToBd, {"data"}, withAsync)
      .status("UnzipToSb", &C::UnzipToSb, {"lineEndings", "charset", "builder"}, withAsync)
      .status("UnzipToStream", &C::UnzipToStream, {"stream"}, withAsync)
      .text("UnzipToString", &C::UnzipToString, {"lineEndings", "charset"}, withAsync);
}

}  // namespace quorvan::js
