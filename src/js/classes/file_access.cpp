#include "basics/cls_bin_data.h"
#include "basics/cls_date_time.h"
#include "basics/cls_file_access.h"
#include "basics/cls_string_builder.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineFileAccess(Module& module) {
  using C = ClsFileAccess;
  module.plainClass<C>("FileAccess")
      .logProperties()
      .property("CurrentDir", &C::get_CurrentDir)
      .property("EndOfFile", &C::get_EndOfFile)
      .property("FileOpenError", &C::get_FileOpenError)
      .property("FileOpenErrorMsg", &C::get_FileOpenErrorMsg)
      .status("AppendAnsi", &C::AppendAnsi, {"text"})
      .status("AppendBd", &C::AppendBd, {"binData"})
      .status("AppendSb", &C::AppendSb, {"builder", "charset"})
      .status("AppendText", &C::AppendText, {"text", "charset"})
      .status("AppendUnicodeBOM", &C::AppendUnicodeBOM)
      .status("AppendUtf8BOM", &C::AppendUtf8BOM)
      .status("DirAutoCreate", &C::DirAutoCreate, {"filePath"})
      .status("DirCreate", &C::DirCreate, {"path"})
      .status("DirDelete", &C::DirDelete, {"path"})
      .status("DirEnsureExists", &C::DirEnsureExists, {"path"})
      .none("FileClose", &C::FileClose)
      .test("FileContentsEqual", &C::FileContentsEqual, {"path1", "path2"})
      .status("FileCopy", &C::FileCopy, {"existingPath", "newPath", "failIfExists"})
      .status("FileDelete", &C::FileDelete, {"path"})
      .test("FileExists", &C::FileExists, {"path"})
      .count("FileExists3", &C::FileExists3, {"path"})
      .status("FileOpen", &C::FileOpen,
              {"path", "accessMode", "shareMode", "createDisposition", "attributes"})
      .bytes("FileRead", &C::FileRead, {"maxNumBytes"})
      .status("FileReadBd", &C::FileReadBd, {"maxNumBytes", "binData"})
      .status("FileRename", &C::FileRename, {"existingPath", "newPath"})
      .status("FileSeek", &C::FileSeek, {"offset", "origin"})
      .signedCount("FileSize", &C::FileSize, {"path"})
      .text("FileSizeStr", &C::FileSizeStr, {"path"})
      .count("FileType", &C::FileType, {"path"})
      .status("FileWrite", &C::FileWrite, {"bytes"})
      .status("FileWriteBd", &C::FileWriteBd, {"binData", "offset", "numBytes"})
      .text("GenBlockId", &C::GenBlockId, {"index", "length", "encoding"})
      .text("GetDirectoryName", &C::GetDirectoryName, {"path"})
      .text("GetExtension", &C::GetExtension, {"path"})
      .text("GetFileName", &C::GetFileName, {"path"})
      .text("GetFileNameWithoutExtension", &C::GetFileNameWithoutExtension, {"path"})
      .object("GetFileTime", &C::GetFileTime, {"path", "which"})
      .object("GetLastModified", &C::GetLastModified, {"path"})
      .count("GetNumBlocks", &C::GetNumBlocks, {"blockSize"})
      .text("GetTempFilename", &C::GetTempFilename, {"dirPath", "prefix"})
      .status("OpenForAppend", &C::OpenForAppend, {"path"})
      .status("OpenForRead", &C::OpenForRead, {"path"})
      .status("OpenForReadWrite", &C::OpenForReadWrite, {"path"})
      .status("OpenForWrite", &C::OpenForWrite, {"path"})
      .text("ReadBinaryToEncoded", &C::ReadBinaryToEncoded, {"path", "encoding"})
      .bytes("ReadBlock", &C::ReadBlock, {"blockIndex", "blockSize"})
      .test("ReadBlockBd", &C::ReadBlockBd, {"blockIndex", "blockSize", "binData"})
      .bytes("ReadEntireFile", &C::ReadEntireFile, {"path"})
      .text("ReadEntireTextFile", &C::ReadEntireTextFile, {"path", "charset"})
      .count("ReadNextFragment", &C::ReadNextFragment,
             {"startAtBeginning", "beginMarker", "endMarker", "charset", "builder"})
      .status("ReassembleFile", &C::ReassembleFile, {"partsDir", "prefix", "extension", "outPath"})
      .count("ReplaceStrings", &C::ReplaceStrings, {"path", "charset", "existing", "replacement"})
      .status("SetCurrentDir", &C::SetCurrentDir, {"path"})
      .test("SetFileTimes", &C::SetFileTimes, {"path", "createTime", "lastAccessTime", "lastModTime"})
      .test("SetLastModified", &C::SetLastModified, {"path", "lastModTime"})
      .status("SplitFile", &C::SplitFile, {"path", "prefix", "extension", "partSize", "destDir"})
      .status("SymlinkCreate", &C::SymlinkCreate, {"targetPath", "linkPath"})
      .text("SymlinkTarget", &C::SymlinkTarget, {"linkPath"})
      .status("TreeDelete", &C::TreeDelete, {"path"})
      .status("Truncate", &C::Truncate)
      .status("WriteEntireFile", &C::WriteEntireFile, {"path", "bytes"})
      .status("WriteEntireTextFile", &C::WriteEntireTextFile, {"path", "text", "charset", "includePreamble"});
}

}  // namespace quorvan::js
