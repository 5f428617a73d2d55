/*
 * Gives a script read access to one entry of a remote listing. setFromEntry stores a whole copy of
 * the entry, and the getters then answer from that copy without a request to the server. The time
 * getters share two private helpers that open a log frame, while the others read the attributes
 * directly.
 */
#pragma once

#include "runtime/cls_base.h"
#include "transfer/sftp/sftp_entry.h"

namespace quorvan {

class ClsDateTime;

// The script's `SFtpFile`: a copy of one entry of a listing, which the listing's later changes leave alone.
class ClsSFtpFile final : public ClsBase {
public:
  void setFromEntry(const _qvSFtpFile& entry) { m_entry = entry; }
  const _qvSFtpFile& entry() const { return m_entry; }

  XString get_Filename() const { return m_entry.filename; }
  XString get_FileType() const;
  // These three ask fileType(), while get_FileType picks its name by the raw type byte, so a
  // change to one needs a look at the other.
  bool get_IsRegular() const { return hasType(SftpFileType::Regular); }
  bool get_IsDirectory() const { return hasType(SftpFileType::Directory); }
  bool get_IsSymLink() const { return hasType(SftpFileType::Symlink); }
  // The masks here and below are those of the attrib-bits field, which SFTP attributes carry from
  // version 5 on.
  bool get_IsReadOnly() const { return hasBit(0x1); }
  bool get_IsSystem() const { return hasBit(0x2); }
  bool get_IsHidden() const { return hasBit(0x4); }
  bool get_IsCaseInsensitive() const { return hasBit(0x8); }
  bool get_IsArchive() const { return hasBit(0x10); }
  bool get_IsEncrypted() const { return hasBit(0x20); }
  bool get_IsCompressed() const { return hasBit(0x40); }
  bool get_IsSparse() const { return hasBit(0x80); }
  bool get_IsAppendOnly() const { return hasBit(0x100); }
  bool get_IsImmutable() const { return hasBit(0x200); }
  bool get_IsSync() const { return hasBit(0x400); }
  int get_Permissions() const { return static_cast<int>(m_entry.attrs.permissions); }
  int get_Uid() const { return static_cast<int>(m_entry.attrs.uid); }
  int get_Gid() const { return static_cast<int>(m_entry.attrs.gid); }
  XString get_Owner() const { return m_entry.attrs.getOwner(); }
  XString get_Group() const { return m_entry.attrs.getGroup(); }
  int64_t get_Size64() const { return static_cast<int64_t>(m_entry.attrs.size); }
  int get_Size32() const;
  // Goes through the 64-bit value, so it stays right where get_Size32 gives up at 4 GiB.
  XString get_SizeStr() const { return std::to_string(get_Size64()); }
  // The time getters are not const because their helper opens a frame on this object, under the
  // name passed here.
  XString get_CreateTimeStr() { return timeText(SftpTime::Create, "CreateTimeStr"); }
  XString get_LastAccessTimeStr() { return timeText(SftpTime::Access, "LastAccessTimeStr"); }
  XString get_LastModifiedTimeStr() { return timeText(SftpTime::Modify, "LastModifiedTimeStr"); }

  Ref<ClsDateTime> GetCreateDt() { return date(SftpTime::Create, "GetCreateDt"); }
  Ref<ClsDateTime> GetLastAccessDt() { return date(SftpTime::Access, "GetLastAccessDt"); }
  Ref<ClsDateTime> GetLastModifiedDt() { return date(SftpTime::Modify, "GetLastModifiedDt"); }

  // In local time; the current time when the server sent none.
  QuorvanSysTime localTime(SftpTime which, LogBase& log) const;

private:
  bool hasType(SftpFileType type) const { return m_entry.attrs.fileType() == type; }
  bool hasBit(uint32_t bit) const { return (m_entry.attrs.attribBits() & bit) != 0; }
  XString timeText(SftpTime which, std::string_view name);
  Ref<ClsDateTime> date(SftpTime which, std::string_view name);

  _qvSFtpFile m_entry;
};

}  // namespace quorvan
