#include "archive/tar/cls_tar.h"
#include "basics/cls_bin_data.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineTar(Module& module) {
  using C = ClsTar;
  module.eventClass<C>("Tar")
      .logProperties()
      .heartbeatMs()
      .percentDoneScale()
      .property("CaptureXmlListing", &C::get_CaptureXmlListing, &C::put_CaptureXmlListing)
      .property("Charset", &C::get_Charset, &C::put_Charset)
      .property("DirMode", &C::get_DirMode, &C::put_DirMode)
      .property("DirPrefix", &C::get_DirPrefix, &C::put_DirPrefix)
      .property("FileMode", &C::get_FileMode, &C::put_FileMode)
      .property("GroupId", &C::get_GroupId, &C::put_GroupId)
      .property("GroupName", &C::get_GroupName, &C::put_GroupName)
      .property("MatchCaseSensitive", &C::get_MatchCaseSensitive, &C::put_MatchCaseSensitive)
      .property("MustMatch", &C::get_MustMatch, &C::put_MustMatch)
      .property("MustNotMatch", &C::get_MustNotMatch, &C::put_MustNotMatch)
      .property("NoAbsolutePaths", &C::get_NoAbsolutePaths, &C::put_NoAbsolutePaths)
      .property("NumDirRoots", &C::get_NumDirRoots)
      .property("ScriptFileMode", &C::get_ScriptFileMode, &C::put_ScriptFileMode)
      .property("SuppressOutput", &C::get_SuppressOutput, &C::put_SuppressOutput)
      .property("UntarCaseSensitive", &C::get_MatchCaseSensitive, &C::put_MatchCaseSensitive)
      .property("UntarDebugLog", &C::get_UntarDebugLog, &C::put_UntarDebugLog)
      .property("UntarDiscardPaths", &C::get_UntarDiscardPaths, &C::put_UntarDiscardPaths)
      .property("UntarFromDir", &C::get_UntarFromDir, &C::put_UntarFromDir)
      .property("UntarMaxCount", &C::get_UntarMaxCount, &C::put_UntarMaxCount)
      .property("UserId", &C::get_UserId, &C::put_UserId)
      .property("UserName", &C::get_UserName, &C::put_UserName)
      .property("WriteFormat", &C::get_WriteFormat, &C::put_WriteFormat)
      .property("XmlListing", &C::get_XmlListing, &C::put_XmlListing)
      .loadTaskCaller()
      .status("AddDirRoot", &C::AddDirRoot, {"dirPath"})
      .status("AddDirRoot2", &C::AddDirRoot2, {"pathPrefix", "dirPath"})
      .status("AddFile", &C::AddFile, {"filePath"})
      .status("AddFile2", &C::AddFile2, {"filePath", "pathInTar"})
      .status("ClearDirRootsAndFiles", &C::ClearDirRootsAndFiles)
      .status("CreateDeb", &C::CreateDeb, {"controlPath", "dataPath", "debPath"})
      .text("GetDirRoot", &C::GetDirRoot, {"index"})
      .text("ListXml", &C::ListXml, {"tarPath"}, withAsync)
      .count("Untar", &C::Untar, {"tarPath"}, withAsync)
      .status("UntarBz2", &C::UntarBz2, {"path"}, withAsync)
      .status("UntarFirstMatchingToBd", &C::UntarFirstMatchingToBd, {"tarPath", "matchPattern", "bd"})
      .bytes("UntarFirstMatchingToMemory", &C::UntarFirstMatchingToMemory, {"tarBytes", "matchPattern"})
      .count("UntarFromMemory", &C::UntarFromMemory, {"tarBytes"}, withAsync)
      .status("UntarGz", &C::UntarGz, {"path"}, withAsync)
      .status("UntarZ", &C::UntarZ, {"path"}, withAsync)
      .test("VerifyTar", &C::VerifyTar, {"tarPath"}, withAsync)
      .status("WriteTar", &C::WriteTar, {"tarPath"}, withAsync)
      .status("WriteTarBz2", &C::WriteTarBz2, {"path"}, withAsync)
      .status("WriteTarGz", &C::WriteTarGz, {"path"}, withAsync);
}

}  // namespace quorvan::js
