#include "basics/cls_date_time.h"
#include "js/frame/module.h"
#include "transfer/sftp/cls_sftp_file.h"

namespace quorvan::js {

void defineSFtpFile(Module& module) {
  using C = ClsSFtpFile;
  module.plainClass<C>("SFtpFile")
      .doc(
          "One entry of an `SFtpDir`: a name and the attributes that the server sent with it. The attribute "
          "bits (read-only, hidden...) come from version 5 servers only; elsewhere they read false.")
      .lastMethodSuccess()
      .property("Filename", &C::get_Filename)
      .doc("The entry's name, as the server sent it, converted from `FilenameCharset`.")
      .property("FileType", &C::get_FileType)
      .doc(
          "\"regular\", \"directory\", \"symLink\", \"special\", \"unknown\", \"socket\", \"charDevice\", "
          "\"blockDevice\" or \"fifo\".")
      .property("IsRegular", &C::get_IsRegular)
      .doc("Whether the entry is a regular file.")
      .property("IsDirectory", &C::get_IsDirectory)
      .doc("Whether the entry is a directory.")
      .property("IsSymLink", &C::get_IsSymLink)
      .doc("Whether the entry is a symbolic link.")
      .property("Size64", &C::get_Size64)
      .doc("The size in bytes.")
      .property("Size32", &C::get_Size32)
      .doc("The size in bytes as a 32-bit number: negative from 2 GiB, -1 above 4 GiB.")
      .property("SizeStr", &C::get_SizeStr)
      .doc("The size in bytes, as decimal text.")
      .property("Permissions", &C::get_Permissions)
      .doc("The permission bits with the file type bits, such as 0o100644.")
      .property("Uid", &C::get_Uid)
      .doc("The owner's user id, which version 3 sends; 0 from version 4.")
      .property("Gid", &C::get_Gid)
      .doc("The group id, which version 3 sends; 0 from version 4.")
      .property("Owner", &C::get_Owner)
      .doc("The owner's name, from version 4; empty before.")
      .property("Group", &C::get_Group)
      .doc("The group's name, from version 4; empty before.")
      .property("CreateTimeStr", &C::get_CreateTimeStr)
      .doc("The creation time as an RFC 822 date in local time; the current time when the server sent none.")
      .property("LastAccessTimeStr", &C::get_LastAccessTimeStr)
      .doc(
          "The last access time as an RFC 822 date in local time; the current time when the server sent "
          "none.")
      .property("LastModifiedTimeStr", &C::get_LastModifiedTimeStr)
      .doc(
          "The last modification time as an RFC 822 date in local time; the current time when the server "
          "sent none.")
      .object("GetCreateDt", &C::GetCreateDt)
      .doc("The creation time as a `QvDateTime`.")
      .object("GetLastAccessDt", &C::GetLastAccessDt)
      .doc("The last access time as a `QvDateTime`.")
      .object("GetLastModifiedDt", &C::GetLastModifiedDt)
      .doc("The last modification time as a `QvDateTime`.")
      .property("IsReadOnly", &C::get_IsReadOnly)
      .doc("The read-only attribute bit.")
      .property("IsSystem", &C::get_IsSystem)
      .doc("The system attribute bit.")
      .property("IsHidden", &C::get_IsHidden)
      .doc("The hidden attribute bit.")
      .property("IsCaseInsensitive", &C::get_IsCaseInsensitive)
      .doc("The case-insensitive attribute bit of a directory.")
      .property("IsArchive", &C::get_IsArchive)
      .doc("The archive attribute bit.")
      .property("IsEncrypted", &C::get_IsEncrypted)
      .doc("The encrypted attribute bit.")
      .property("IsCompressed", &C::get_IsCompressed)
      .doc("The compressed attribute bit.")
      .property("IsSparse", &C::get_IsSparse)
      .doc("The sparse attribute bit.")
      .property("IsAppendOnly", &C::get_IsAppendOnly)
      .doc("The append-only attribute bit.")
      .property("IsImmutable", &C::get_IsImmutable)
      .doc("The immutable attribute bit.")
      .property("IsSync", &C::get_IsSync)
      .doc("The synchronous-write attribute bit.");
}

}  // namespace quorvan::js
