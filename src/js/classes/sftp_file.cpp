#include "basics/cls_date_time.h"
#include "js/frame/module.h"
#include "transfer/sftp/cls_sftp_file.h"

namespace quorvan::js {

void defineSFtpFile(Module& module) {
  using C = ClsSFtpFile;
  module.plainClass<C>("SFtpFile")
      .lastMethodSuccess()
      .property("CreateTimeStr", &C::get_CreateTimeStr)
      .property("Filename", &C::get_Filename)
      .property("FileType", &C::get_FileType)
      .property("Gid", &C::get_Gid)
      .property("Group", &C::get_Group)
      .property("IsAppendOnly", &C::get_IsAppendOnly)
      .property("IsArchive", &C::get_IsArchive)
      .property("IsCaseInsensitive", &C::get_IsCaseInsensitive)
      .property("IsCompressed", &C::get_IsCompressed)
      .property("IsDirectory", &C::get_IsDirectory)
      .property("IsEncrypted", &C::get_IsEncrypted)
      .property("IsHidden", &C::get_IsHidden)
      .property("IsImmutable", &C::get_IsImmutable)
      .property("IsReadOnly", &C::get_IsReadOnly)
      .property("IsRegular", &C::get_IsRegular)
      .property("IsSparse", &C::get_IsSparse)
      .property("IsSymLink", &C::get_IsSymLink)
      .property("IsSync", &C::get_IsSync)
      .property("IsSystem", &C::get_IsSystem)
      .property("LastAccessTimeStr", &C::get_LastAccessTimeStr)
      .property("LastModifiedTimeStr", &C::get_LastModifiedTimeStr)
      .property("Owner", &C::get_Owner)
      .property("Permissions", &C::get_Permissions)
      .property("Size32", &C::get_Size32)
      .property("Size64", &C::get_Size64)
      .property("SizeStr", &C::get_SizeStr)
      .property("Uid", &C::get_Uid)
      .object("GetCreateDt", &C::GetCreateDt)
      .object("GetLastAccessDt", &C::GetLastAccessDt)
      .object("GetLastModifiedDt", &C::GetLastModifiedDt);
}

}  // namespace quorvan::js
