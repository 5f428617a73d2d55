/*
 * Turns the raw attributes of one listed entry into a type name, a 32-bit size, and local times as
 * text or date objects, both through localTime.
 */
#include "transfer/sftp/cls_sftp_file.h"

#include "basics/cls_date_time.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

// Indexed by the raw type byte: 0 and 1 both read as regular.
constexpr std::string_view typeNames[] = {"regular", "regular", "directory",  "symLink",     "special",
                                          "unknown", "socket",  "charDevice", "blockDevice", "fifo"};

}  // namespace

XString ClsSFtpFile::get_FileType() const {
  const size_t type = m_entry.attrs.type;
  return type < std::size(typeNames) ? typeNames[type] : typeNames[0];
}

int ClsSFtpFile::get_Size32() const {
  const uint64_t size = m_entry.attrs.size;
  // From 4 GiB on the result is -1. Between 2 and 4 GiB the 32 bits read as signed: 3,000,000,000
  // gives -1,294,967,296.
  return size > UINT32_MAX ? -1 : static_cast<int>(static_cast<uint32_t>(size));
}

QuorvanSysTime ClsSFtpFile::localTime(SftpTime which, LogBase& log) const {
  QuorvanSysTime date;
  if (!m_entry.attrs.getTime(which, date) && log.isVerbose()) {
    log.logInfo("No date/time found, using current date/time");
  }
  return date.toLocalSysTime();
}

XString ClsSFtpFile::timeText(SftpTime which, std::string_view name) {
  LightFrame call{*this, name};
  return localTime(which, call.log()).getRfc822String();
}

Ref<ClsDateTime> ClsSFtpFile::date(SftpTime which, std::string_view name) {
  LightFrame call{*this, name};
  return makeRef<ClsDateTime>(localTime(which, call.log()));
}

}  // namespace quorvan
