// Queries of the current remote directory's listing.
#include "transfer/ftp/ftp_call.h"

namespace quorvan {

// Answers queries about the current remote directory. The getters that take an index go through
// entryAt, which has checkDirCache provide the listing and then picks the entry; a null pointer
// means that either step gave nothing. That pointer leads into the engine's own listing, so it is
// read before anything lists again. The text, XML and NLST queries fetch with the caller's pattern
// instead and do not use entryAt.
const FtpEntry* ClsFtp2::entryAt(Call& call, int index) {
  if (!m_engine.checkDirCache(m_allowMlsd, call.engine())) {
    call.log().logError("Failed to get directory contents");
    return nullptr;
  }
  return m_engine.listing.at(index);
}

int ClsFtp2::GetDirCount(ProgressEvent* events) {
  Call call{*this, "GetDirCount", events};
  call.log().logData("listPattern", m_engine.listPattern);
  // The comma expression logs the failure and yields -1, so a failed listing can be told from an
  // empty directory, which gives 0.
  if (!m_engine.checkDirCache(m_allowMlsd, call.engine()))
    return (void)call.fail("Failed to get directory contents"), -1;
  const int count = m_engine.listing.count();
  call.log().logDataLong("N", count);
  call.finish(true);
  return count;
}

// #Method turns the method's name into its log context, so each getter made here logs under its
// own name.
#define FTP2_ENTRY_TEXT(Method, field)                                   \
  ClsFtp2::MaybeText ClsFtp2::Method(int index, ProgressEvent* events) { \
    Call call{*this, #Method, events};                                   \
    const FtpEntry* entry = entryAt(call, index);                        \
    if (!entry) return call.fail();                                      \
    return call.finish(MaybeText{entry->field});                         \
  }

FTP2_ENTRY_TEXT(GetFilename, name)
FTP2_ENTRY_TEXT(GetOwner, owner)
FTP2_ENTRY_TEXT(GetGroup, group)
FTP2_ENTRY_TEXT(GetPermissions, permissions)
FTP2_ENTRY_TEXT(GetPermType, permType)
#undef FTP2_ENTRY_TEXT

bool ClsFtp2::GetIsDirectory(int index, ProgressEvent* events) {
  Call call{*this, "GetIsDirectory", events};
  if (!entryAt(call, index)) return false;
  // Noted before the probe, so that only a stranding that this probe caused fails the call, and
  // not one left by an earlier call.
  const bool wasStranded = m_engine.strandedFrom.has_value();
  const bool directory = m_engine.probeIsDirectory(index, call.engine());
  // An entry tried by entering it, where the server then refused the way back, fails the call.
  if (!wasStranded && m_engine.strandedFrom)
    return call.fail("The entry was tried by entering it, and the server did not go back.");
  return directory;
}

bool ClsFtp2::GetIsSymbolicLink(int index, ProgressEvent* events) {
  Call call{*this, "GetIsSymbolicLink", events};
  const FtpEntry* entry = entryAt(call, index);
  // False stands both for an entry that is no link and for one that could not be had.
  return entry && entry->isSymbolicLink;
}

int64_t ClsFtp2::GetSize64(int index, ProgressEvent* events) {
  if (refusedWhileBusy("GetSize64")) return -1;
  Call call{*this, "GetSize64", events};
  const FtpEntry* entry = entryAt(call, index);
  if (!entry) return -1;
  return entry->size;
}

int ClsFtp2::GetSize(int index, ProgressEvent* events) {
  const int64_t size = GetSize64(index, events);
  // 2147483647 still passes, while 2147483648 is logged and gives -1. The -1 of a failed GetSize64
  // is below the limit and goes through the cast unchanged.
  if (size > INT32_MAX) {
    getLog().logError("Size to large for 32-bits.");
    return -1;
  }
  return static_cast<int>(size);
}

ClsFtp2::MaybeText ClsFtp2::GetLastModifiedTimeStr(int index, ProgressEvent* events) {
  Call call{*this, "GetLastModifiedTime", events};
  const FtpEntry* entry = entryAt(call, index);
  if (!entry) {
    call.log().logDataLong("index", index);
    return call.fail("Failed to get directory information (14)");
  }
  return call.finish(MaybeText{
      QuorvanSysTime::fromUnixTime(entry->lastModified.unixTime).toLocalSysTime().getRfc822String()});
}

ClsFtp2::MaybeText ClsFtp2::GetTextDirListing(Text pattern, ProgressEvent* events) {
  if (refusedWhileBusy("GetTextDirListing")) return {};
  Call call{*this, "GetTextDirListing", events};
  // A local false is passed where GetXmlDirListing passes m_allowMlsd, so the setting holds for
  // this fetch alone and the member stays as it is.
  bool noMlsd = false;
  std::string text;
  if (!m_engine.fetchListing(pattern.view(), noMlsd, true, text, call.engine())) return call.fail();
  return call.finish(MaybeText{std::move(text)});
}

ClsFtp2::MaybeText ClsFtp2::GetXmlDirListing(Text pattern, ProgressEvent* events) {
  if (refusedWhileBusy("GetXmlDirListing")) return {};
  Call call{*this, "GetXmlDirListing", events};
  std::string text;
  const bool ok = m_engine.fetchListing(pattern.view(), m_allowMlsd, false, text, call.engine());
  std::string xml;
  // The writer is not given the fetched text and works from the engine's state, so the fetch has
  // to come first.
  m_engine.writeXmlListing(xml, call.engine());
  if (!ok) return call.fail();
  return call.finish(MaybeText{std::move(xml)});
}

ClsFtp2::MaybeText ClsFtp2::NlstXml(Text pattern, ProgressEvent* events) {
  if (refusedWhileBusy("NlstXml")) return {};
  Call call{*this, "NlstXml", events};
  std::string xml;
  if (!m_engine.fetchNlstXml(pattern.view(), xml, call.engine())) return call.fail();
  return call.finish(MaybeText{std::move(xml)});
}

}  // namespace quorvan
