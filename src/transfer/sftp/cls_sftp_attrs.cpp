// Remote file facts: fetching, caching and changing attributes.
#include <algorithm>
#include <charconv>

#include "basics/cls_date_time.h"
#include "core/ascii.h"
#include "core/numbers.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "transfer/sftp/sftp_call.h"
#include "transfer/sftp/sftp_transfer.h"

namespace quorvan {
namespace {

// Bounds m_cache. findCachedAttributes scans the entries one by one, so a larger value makes each
// miss slower.
constexpr size_t cacheSize = 20;

// The fields that a STAT asks for: versions 4, and 5 and 6.
constexpr uint32_t v4Request = 0xFD;
constexpr uint32_t v5Request = 0x8000FFFD;

// Gives the request name that setFileTime hands to setStat, so a failure is reported under the
// time that was being set.
std::string_view timeName(SftpTime which) {
  switch (which) {
    case SftpTime::Access: return "SetLastAccessTime";
    case SftpTime::Create: return "SetCreateTime";
    case SftpTime::Modify: return "SetLastModifiedTime";
  }
  // Reached only by a value outside the three enumerators; the name is then empty.
  return {};
}

// Reads a user or group number for protocol version 3. Signs, spaces and empty text give nullopt,
// so "-1" and "staff" are refused and "1000" gives 1000.
std::optional<uint32_t> asNumber(std::string_view text) {
  // The limit of ten digits comes before the conversion because 4294967295, the largest 32-bit
  // value, has ten; std::stoull therefore never sees a number that overflows 64 bits and throws.
  // Zeros in front count as digits too, so eleven characters are refused whatever their value.
  if (text.empty() || text.size() > 10 || !std::ranges::all_of(text, [](char c) { return isDigit(c); })) {
    return std::nullopt;
  }
  const uint64_t value = std::stoull(std::string{text});
  // Ten digits can still exceed 32 bits: 4294967296 passes the length check and is turned away
  // here instead of wrapping to 0.
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

}  // namespace

// Stores a result for later lookups by path. Attributes fetched by handle are left out, since the
// lookup compares paths.
void ClsSFtp::cacheAttributes(const SFtpFileAttr& attrs, bool followLinks) {
  if (!m_enableCache || attrs.isHandle) return;
  if (m_cache.size() < cacheSize) {
    m_cache.emplace_back(attrs, followLinks);
    return;
  }
  // Once all 20 slots are filled, the entries are overwritten in turn: after slot 19 the next one
  // is slot 0. An entry's age since its last use plays no part.
  m_cache[m_cacheNext] = {attrs, followLinks};
  m_cacheNext = (m_cacheNext + 1) % cacheSize;
}

// The result points into m_cache, so copy it before the next cacheAttributes, which may overwrite
// or move the entry. A miss and a disabled cache both give nullptr.
const SFtpFileAttr* ClsSFtp::findCachedAttributes(std::string_view path, bool followLinks) const {
  if (!m_enableCache) return nullptr;
  for (const auto& [attrs, followed] : m_cache) {
    // The same path can have two entries, one for the link itself and one for its target, so the
    // link mode is part of the key. Paths are compared exactly as given: "a/b" and "./a/b" are
    // different entries.
    if (followed == followLinks && attrs.path == path) return &attrs;
  }
  return nullptr;
}

// The common way to read attributes: it tries the cache, then sends one request and unpacks the
// reply. nullopt covers every failure; FileExists tells a server's refusal from the others by
// looking at m_lastStatusCode and the call's error state. With quiet set, the progress message is
// empty and statusOf is told to be quiet as well.
std::optional<SFtpFileAttr> ClsSFtp::fetchAttributes(Call& call, std::string_view pathOrHandle,
                                                     bool followLinks, bool isHandle, bool sizeOnly,
                                                     bool useCache, bool quiet) {
  LogBase& log = call.log();
  const LogContextExitor context{log, "fetchAttributes"};
  if (useCache && !isHandle) {
    // A hit returns before anything is sent, and also before cacheAttributes, so repeated calls
    // for one path do not fill the cache with duplicates.
    if (const SFtpFileAttr* cached = findCachedAttributes(pathOrHandle, followLinks)) {
      log.logInfo("Using cached file information.");
      return *cached;
    }
  }

  DataBuffer body;
  ByteWriter w{body};
  if (!packPathOrHandle(w, pathOrHandle, isHandle, log)) return std::nullopt;
  // Below version 4 the request has no field for the wanted attributes, so the body ends after the
  // path or handle and sizeOnly has no effect.
  if (m_protocolVersion >= 4) {
    if (sizeOnly) log.logInfo("Fetching size-only.");
    w.u32(sizeOnly ? sftpAttr::size : m_protocolVersion == 4 ? v4Request : v5Request);
  }

  // A handle takes precedence over followLinks, which matters only for paths: STAT reports on a
  // link's target and LSTAT on the link itself.
  const SftpPacket type = isHandle ? SftpPacket::Fstat : followLinks ? SftpPacket::Stat : SftpPacket::Lstat;
  const std::string_view request = isHandle ? "FXP_FSTAT" : followLinks ? "FXP_STAT" : "FXP_LSTAT";
  const std::optional<SftpReply> reply =
      exchange(call, type, body, request, quiet ? "" : "Sent message to fetch attributes.");
  if (!reply) return log.fail("Failed to read response to fetch attributes.");
  // A STATUS reply in place of ATTRS is the server's refusal. statusOf evaluates it here, apart
  // from the replies that make no sense at this point.
  if (reply->is(SftpPacket::Status)) {
    statusOf(call, *reply, request, quiet);
    return std::nullopt;
  }
  if (!reply->is(SftpPacket::Attrs)) {
    return log.fail("Unexpected response.", "fxpMsgType", fxpTypeName(static_cast<uint8_t>(reply->type)));
  }

  SFtpFileAttr attrs;
  ByteReader in{reply->body};
  if (!attrs.unpackFileAttr(m_protocolVersion, in, log)) return log.fail("Failed to unpack ATTRS");
  // The reply does not repeat the name that was asked for. Path and isHandle must be filled in
  // before cacheAttributes, which tests isHandle and stores the path as the key.
  attrs.path = pathOrHandle;
  attrs.isHandle = isHandle;
  if (useCache) cacheAttributes(attrs, followLinks);
  return attrs;
}

// Gives the size alone. It asks for the full attributes, not the size only, so that what goes into
// the cache can serve the other getters too.
std::optional<int64_t> ClsSFtp::getFileSize(Call& call, std::string_view pathOrHandle, bool followLinks,
                                            bool isHandle, bool useCache, bool quiet) {
  const std::optional<SFtpFileAttr> attrs =
      fetchAttributes(call, pathOrHandle, followLinks, isHandle, false, useCache, quiet);
  if (!attrs) return std::nullopt;
  // A size that the server left out is an error, so that it cannot be mistaken for an empty file
  // of 0 bytes.
  if (!attrs->hasSize) return call.log().fail("SFTP server did not provide the file size.");
  return static_cast<int64_t>(attrs->size);
}

// Answers in three ways: -1 when there is no answer, 0 when the server refused the request, and
// otherwise the file type from the attributes. The cache is not used, because a remembered entry
// would still report a file that has since been deleted.
int ClsSFtp::FileExists(Text remotePath, bool followLinks, ProgressEvent* events) {
  Call call{*this, "FileExists", events};
  if (!call.checkReady()) return -1;
  const std::optional<SFtpFileAttr> attrs =
      fetchAttributes(call, remotePath, followLinks, false, false, true, false);
  if (!attrs) {
    // Only the server's refusal of the STAT answers "not there or not to be seen": a path that could not be
    // sent, a reply that could not be read and a lost connection leave no answer.
    if (m_lastStatusCode == 0 || call.sp.hasAnyError()) {
      (void)call.fail();
      return -1;
    }
    // The refusal is a valid answer to the question, so this path goes through verdict and returns
    // 0, unlike the failure above it with -1.
    call.verdict(false);
    return 0;
  }
  call.finish(true);
  return attrs->type;
}

// -1 stands both for a failed fetch and for attributes without a size; an empty file gives 0. The
// cache may answer for a path, so the size can be older than the call.
int64_t ClsSFtp::GetFileSize64(Text pathOrHandle, bool followLinks, bool isHandle, ProgressEvent* events) {
  Call call{*this, "GetFileSize64", events};
  if (!call.checkReady()) return -1;
  call.log().logData(isHandle ? "handle" : "filename", pathOrHandle);
  const std::optional<SFtpFileAttr> attrs =
      fetchAttributes(call, pathOrHandle, followLinks, isHandle, false, true, false);
  std::optional<int64_t> size;
  if (attrs && attrs->hasSize) {
    size = static_cast<int64_t>(attrs->size);
    call.log().logDataLong("fileSize", *size);
  } else if (attrs) {
    call.log().logError("SFTP server is not providing the file size upon request.");
  }
  // An unset size makes finish receive an empty optional, and value_or then turns it into -1.
  return call.finish(size).value_or(-1);
}

int ClsSFtp::GetFileSize32(Text pathOrHandle, bool followLinks, bool isHandle, ProgressEvent* events) {
  const int64_t size = GetFileSize64(pathOrHandle, followLinks, isHandle, events);
  // A size that does not fit into a signed 32-bit value is given as -1, just like a failure:
  // 2147483647 is returned, 2147483648 is not. GetFileSize64 and GetFileSizeStr have no such
  // limit.
  return size < 0 || size > INT32_MAX ? -1 : static_cast<int>(size);
}

ClsSFtp::MaybeText ClsSFtp::GetFileSizeStr(Text pathOrHandle, bool followLinks, bool isHandle,
                                           ProgressEvent* events) {
  const int64_t size = GetFileSize64(pathOrHandle, followLinks, isHandle, events);
  // The -1 of GetFileSize64 must not reach to_string, or callers would get the text "-1" as a
  // size.
  if (size < 0) return std::nullopt;
  return std::to_string(size);
}

int ClsSFtp::GetFilePermissions(Text pathOrHandle, bool followLinks, bool isHandle, ProgressEvent* events) {
  Call call{*this, "GetFilePermissions", events};
  if (!call.checkReady()) return -1;
  const auto attrs = fetchAttributes(call, pathOrHandle, followLinks, isHandle, false, true, false);
  call.finish(attrs.has_value());
  // The permission word is returned whole, with no mask applied, so a caller that wants only the
  // rwx bits has to mask it.
  return attrs ? static_cast<int>(attrs->permissions) : -1;
}

ClsSFtp::MaybeText ClsSFtp::GetFileOwner(Text pathOrHandle, bool followLinks, bool isHandle,
                                         ProgressEvent* events) {
  Call call{*this, "GetFileOwner", events};
  if (!call.checkReady()) return std::nullopt;
  const auto attrs = fetchAttributes(call, pathOrHandle, followLinks, isHandle, false, true, false);
  if (!attrs) return call.fail();
  // Versions below 4 carry the owner as a number, which is returned as decimal text such as
  // "1000"; from version 4 on the owner is text already. Callers must expect either form,
  // depending on the negotiated version.
  return call.finish(MaybeText{m_protocolVersion < 4 ? std::to_string(attrs->uid) : attrs->getOwner()});
}

ClsSFtp::MaybeText ClsSFtp::GetFileGroup(Text pathOrHandle, bool followLinks, bool isHandle,
                                         ProgressEvent* events) {
  Call call{*this, "GetFileGroup", events};
  if (!call.checkReady()) return std::nullopt;
  const auto attrs = fetchAttributes(call, pathOrHandle, followLinks, isHandle, false, true, false);
  if (!attrs) return call.fail();
  // The same split as for the owner: the decimal gid below version 4, the group text from version
  // 4 on.
  return call.finish(MaybeText{m_protocolVersion < 4 ? std::to_string(attrs->gid) : attrs->getGroup()});
}

// A time that the server left out reads as 1970.
bool ClsSFtp::getFileTime(Call& call, SftpTime which, std::string_view pathOrHandle, bool followLinks,
                          bool isHandle, QuorvanSysTime& date) {
  // Shared by the text and the ClsDateTime getters. It fills date only when the fetch succeeds,
  // and the caller finishes or fails the call.
  call.log().logDataBool("utcMode", m_utcMode);
  const auto attrs = fetchAttributes(call, pathOrHandle, followLinks, isHandle, false, true, false);
  if (!attrs) return false;
  date = QuorvanSysTime::fromUnixTime(attrs->getUnixTime(which).value_or(0));
  // Unix time is GMT, so utcMode needs no work and the other mode converts. The creation time is
  // converted like the others; only its log line is left out.
  if (!m_utcMode) {
    if (which != SftpTime::Create) call.log().logInfo("Converting to local time...");
    date = date.toLocalSysTime();
  }
  date.logDateTime("dateTime", call.log());
  return true;
}

// Runs a whole call for the getters that return a date as RFC 822 text. The method name is passed
// in because Call is created here and not in the public method.
ClsSFtp::MaybeText ClsSFtp::getFileTimeText(SftpTime which, std::string_view method, Text pathOrHandle,
                                            bool followLinks, bool isHandle, ProgressEvent* events) {
  Call call{*this, method, events};
  if (!call.checkReady()) return std::nullopt;
  QuorvanSysTime date;
  if (!getFileTime(call, which, pathOrHandle, followLinks, isHandle, date)) return call.fail();
  return call.finish(MaybeText{date.getRfc822String()});
}

// The counterpart of getFileTimeText that returns a new ClsDateTime, or nullptr on failure. Both
// rely on getFileTime, so the time zone handling is the same in either form.
Ref<ClsDateTime> ClsSFtp::getFileDt(SftpTime which, std::string_view method, Text pathOrHandle,
                                    bool followLinks, bool isHandle, ProgressEvent* events) {
  Call call{*this, method, events};
  if (!call.checkReady()) return nullptr;
  QuorvanSysTime date;
  if (!getFileTime(call, which, pathOrHandle, followLinks, isHandle, date)) return call.fail();
  return call.finish(makeRef<ClsDateTime>(date));
}

// Passes the same method name to Call as GetFileCreateTimeStr does; the access and modification
// pairs below share their names likewise.
Ref<ClsDateTime> ClsSFtp::GetFileCreateDt(Text pathOrHandle, bool followLinks, bool isHandle,
                                          ProgressEvent* events) {
  return getFileDt(SftpTime::Create, "GetFileCreateTime", pathOrHandle, followLinks, isHandle, events);
}

Ref<ClsDateTime> ClsSFtp::GetFileLastAccessDt(Text pathOrHandle, bool followLinks, bool isHandle,
                                              ProgressEvent* events) {
  return getFileDt(SftpTime::Access, "GetFileLastAccess", pathOrHandle, followLinks, isHandle, events);
}

Ref<ClsDateTime> ClsSFtp::GetFileLastModifiedDt(Text pathOrHandle, bool followLinks, bool isHandle,
                                                ProgressEvent* events) {
  return getFileDt(SftpTime::Modify, "GetFileLastModified", pathOrHandle, followLinks, isHandle, events);
}

ClsSFtp::MaybeText ClsSFtp::GetFileCreateTimeStr(Text pathOrHandle, bool followLinks, bool isHandle,
                                                 ProgressEvent* events) {
  return getFileTimeText(SftpTime::Create, "GetFileCreateTime", pathOrHandle, followLinks, isHandle, events);
}

ClsSFtp::MaybeText ClsSFtp::GetFileLastAccessStr(Text pathOrHandle, bool followLinks, bool isHandle,
                                                 ProgressEvent* events) {
  return getFileTimeText(SftpTime::Access, "GetFileLastAccess", pathOrHandle, followLinks, isHandle, events);
}

ClsSFtp::MaybeText ClsSFtp::GetFileLastModifiedStr(Text pathOrHandle, bool followLinks, bool isHandle,
                                                   ProgressEvent* events) {
  return getFileTimeText(SftpTime::Modify, "GetFileLastModified", pathOrHandle, followLinks, isHandle,
                         events);
}

// Sends SETSTAT for a path or FSETSTAT for a handle and reports the server's status. The caller
// must have set validFlags to match the fields it filled in.
bool ClsSFtp::setStat(Call& call, std::string_view pathOrHandle, bool isHandle, const SFtpFileAttr& attrs,
                      std::string_view request, bool quiet) {
  DataBuffer body;
  ByteWriter w{body};
  if (!packPathOrHandle(w, pathOrHandle, isHandle, call.log())) return false;
  // The attributes are appended to the body that already holds the path or handle, the order in
  // which the protocol expects them.
  attrs.packFileAttr(m_protocolVersion, body);
  return statusRequest(call, isHandle ? SftpPacket::Fsetstat : SftpPacket::Setstat, body, request, quiet);
}

// The date counts as local or GMT by its own flag, whatever the version.
bool ClsSFtp::setFileTime(Call& call, SftpTime which, std::string_view pathOrHandle, bool isHandle,
                          const QuorvanSysTime& date, bool quiet) {
  LogBase& log = call.log();
  if (!quiet) {
    log.logData(isHandle ? "handle" : "filename", pathOrHandle);
    date.logDateTime("DateTime", log);
  }
  SFtpFileAttr attrs;
  // No type is being claimed for the remote file; the request is only about the fields named in
  // validFlags.
  attrs.type = static_cast<uint8_t>(SftpFileType::Unknown);
  const int64_t seconds = date.toUnixTime64();

  // From version 4 on each time has its own flag, so one can be changed without sending the
  // others.
  if (m_protocolVersion >= 4) {
    attrs.validFlags = which == SftpTime::Access   ? sftpAttr::accessTime
                       : which == SftpTime::Create ? sftpAttr::createTime
                                                   : sftpAttr::modifyTime;
    attrs.setTimeFromSysTime(which, date);
    return setStat(call, pathOrHandle, isHandle, attrs, timeName(which), quiet);
  }

  if (which == SftpTime::Create) return log.fail("SFTP version 3 has no creation time to set.");
  // The version 3 field is an unsigned 32-bit count of seconds. Dates before 1970 are negative and
  // those after 2106-02-07 06:28:15 GMT exceed 4294967295; a plain cast would wrap both into a
  // wrong date.
  if (seconds < 0 || seconds > UINT32_MAX) return log.fail("SFTP version 3 cannot carry this date.");
  // In version 3 this one flag covers both time fields, so both must hold a value. For Modify the
  // access time is given the new date as well.
  attrs.validFlags = sftpAttr::accessTime;
  attrs.lastAccessTime32 = attrs.lastModifiedTime32 = static_cast<uint32_t>(seconds);
  if (which == SftpTime::Access) {
    // Version 3 sets both times at once: the modification time is kept as it is.
    const auto current = fetchAttributes(call, pathOrHandle, true, isHandle, false, false, true);
    // The current attributes were fetched past the cache, as an old cached modification time would
    // otherwise be written back to the server. If the server did not send its times, the field
    // would hold no real value, so nothing is set.
    if (!current || !(current->validFlags & sftpAttr::accessTime)) {
      return log.fail("Cannot keep the modification time, which the server did not give.");
    }
    attrs.lastModifiedTime32 = current->lastModifiedTime32;
  }
  return setStat(call, pathOrHandle, isHandle, attrs, timeName(which), quiet);
}

bool ClsSFtp::SetCreateDt(Text pathOrHandle, bool isHandle, ClsDateTime& dateTime, ProgressEvent* events) {
  Call call{*this, "SetCreateTime", events};
  // When checkReady is false the && skips the request, and finish still receives the false result.
  return call.finish(call.checkReady() &&
                     setFileTime(call, SftpTime::Create, pathOrHandle, isHandle, dateTime.getSysTime()));
}

bool ClsSFtp::SetLastAccessDt(Text pathOrHandle, bool isHandle, ClsDateTime& dateTime,
                              ProgressEvent* events) {
  Call call{*this, "SetLastAccessTime", events};
  return call.finish(call.checkReady() &&
                     setFileTime(call, SftpTime::Access, pathOrHandle, isHandle, dateTime.getSysTime()));
}

bool ClsSFtp::SetLastModifiedDt(Text pathOrHandle, bool isHandle, ClsDateTime& dateTime,
                                ProgressEvent* events) {
  Call call{*this, "SetLastModifiedTime", events};
  return call.finish(call.checkReady() &&
                     setFileTime(call, SftpTime::Modify, pathOrHandle, isHandle, dateTime.getSysTime()));
}

// Common body of the three text setters. The text is parsed before any request, so a malformed
// date changes nothing on the server.
bool ClsSFtp::setTimeFromText(SftpTime which, std::string_view method, Text pathOrHandle, bool isHandle,
                              Text text, ProgressEvent* events) {
  Call call{*this, method, events};
  if (!call.checkReady()) return false;
  QuorvanSysTime date;
  if (!date.setFromRfc822(text, call.log())) return call.fail("Failed to parse the date/time string.");
  return call.finish(setFileTime(call, which, pathOrHandle, isHandle, date));
}

bool ClsSFtp::SetCreateTimeStr(Text pathOrHandle, bool isHandle, Text dateTimeStr, ProgressEvent* events) {
  return setTimeFromText(SftpTime::Create, "SetCreateTimeStr", pathOrHandle, isHandle, dateTimeStr, events);
}

bool ClsSFtp::SetLastAccessTimeStr(Text pathOrHandle, bool isHandle, Text dateTimeStr,
                                   ProgressEvent* events) {
  return setTimeFromText(SftpTime::Access, "SetLastAccessTimeStr", pathOrHandle, isHandle, dateTimeStr,
                         events);
}

bool ClsSFtp::SetLastModifiedTimeStr(Text pathOrHandle, bool isHandle, Text dateTimeStr,
                                     ProgressEvent* events) {
  return setTimeFromText(SftpTime::Modify, "SetLastModifiedTimeStr", pathOrHandle, isHandle, dateTimeStr,
                         events);
}

bool ClsSFtp::SetPermissions(Text pathOrHandle, bool isHandle, int permissions, ProgressEvent* events) {
  Call call{*this, "SetPermissions", events};
  if (!call.checkReady()) return false;
  // A 32-bit value has at most 11 octal digits, so to_chars always finds room. It writes no
  // terminating zero, hence the view that ends at written.ptr. Decimal 420 is logged as "644".
  char octal[12];
  const auto written = std::to_chars(octal, octal + sizeof octal, static_cast<uint32_t>(permissions), 8);
  call.log().logData("octalPermissions", std::string_view{octal, written.ptr});
  SFtpFileAttr attrs;
  attrs.type = static_cast<uint8_t>(SftpFileType::Unknown);
  attrs.validFlags = sftpAttr::permissions;
  attrs.permissions = static_cast<uint32_t>(permissions);
  return call.finish(setStat(call, pathOrHandle, isHandle, attrs, "SetPermissions"));
}

bool ClsSFtp::SetOwnerAndGroup(Text pathOrHandle, bool isHandle, Text owner, Text group,
                               ProgressEvent* events) {
  Call call{*this, "SetOwnerAndGroup", events};
  if (!call.checkReady()) return false;
  SFtpFileAttr attrs;
  attrs.type = static_cast<uint8_t>(SftpFileType::Unknown);
  if (m_protocolVersion >= 4) {
    attrs.validFlags = sftpAttr::ownerGroup;
    attrs.setOwner(owner);
    attrs.setGroup(group);
  } else {
    // Version 3 knows owners and groups only by number.
    const std::optional<uint32_t> uid = asNumber(owner);
    const std::optional<uint32_t> gid = asNumber(group);
    if (!uid || !gid) return call.fail("SFTP version 3 takes the owner and group as numbers only.");
    attrs.validFlags = sftpAttr::uidGid;
    attrs.uid = *uid;
    attrs.gid = *gid;
  }
  return call.finish(setStat(call, pathOrHandle, isHandle, attrs, "SetOwnerAndGroup"));
}

// What the server can set of the local file's attributes is set, and the rest logged; a server that can set
// none of them fails the call before anything is sent.
bool ClsSFtp::CopyFileAttr(Text localFilename, Text remotePathOrHandle, bool isHandle,
                           ProgressEvent* events) {
  Call call{*this, "CopyFileAttr", events};
  if (!call.checkReady()) return false;
  LogBase& log = call.log();
  // The lambda makes one attempt and builds the whole body anew, so a further attempt can pass
  // another leaveOut mask. An early return leaves refusal unset, which tells
  // mayResendWithoutCreateTime that the server did not refuse anything.
  return call.finish(sendLocalAttrs(call, [&](uint32_t leaveOut) {
    LocalAttrsSent sent;
    DataBuffer body;
    ByteWriter w{body};
    if (!packPathOrHandle(w, remotePathOrHandle, isHandle, log)) return sent;
    const std::optional<uint32_t> flags = packLocalFileAttrs(localFilename, body, log, leaveOut);
    if (!flags) return sent;
    // Zero flags also come back for an empty local name, which packLocalFileAttrs accepts without
    // reading a file. That case goes on to the server; only a named file with nothing settable
    // fails here.
    if (*flags == 0 && !localFilename.view().empty()) {
      log.logError("The server can set none of the local file's attributes, so nothing is copied.");
      return sent;
    }
    // Recorded before the exchange, since mayResendWithoutCreateTime needs to know whether the
    // creation time was among what the server refused.
    sent.flags = *flags;
    const std::optional<SftpReply> reply =
        exchangeOr(call, isHandle ? SftpPacket::Fsetstat : SftpPacket::Setstat, body,
                   "Failed to read expected status response");
    if (!reply) return sent;
    sent.done = statusOf(call, *reply, "copyFileAttr", false);
    if (!sent.done) sent.refusal = refusalOf(*reply);
    return sent;
  }));
}

bool ClsSFtp::mayResendWithoutCreateTime(LogBase& log, const LocalAttrsSent& first) const {
  // A second attempt makes sense only if the server really refused, the creation time had been
  // sent, and the server has not listed what it can set. With such a list, packLocalFileAttrs has
  // already left out what is not in it.
  if (!first.refusal || !(first.flags & sftpAttr::createTime) || settableAttrs().named) return false;
  // Just these two codes can mean that the server does not understand an attribute. Others, such
  // as a denied permission, would come back again without the creation time.
  if (*first.refusal != static_cast<uint32_t>(SftpStatus::BadMessage) &&
      *first.refusal != static_cast<uint32_t>(SftpStatus::OpUnsupported))
    return false;
  log.logInfo(
      "The server refused the local file's attributes; sending them again without the creation time.");
  return true;
}

// What a server of version 5 or 6 says it can set: the attribute flags and the attribute bits, the first two
// words of its "supported" or "supported2" extension. When it says nothing, everything but what it refused in
// this session.
ClsSFtp::SettableAttrs ClsSFtp::settableAttrs() const {
  SettableAttrs all;
  if (!m_session) return all;
  // Attributes refused earlier in the session are taken out for every version, so later files do
  // not run into the same refusal.
  all.flags &= ~m_session->refusedLocalAttrs;
  if (m_protocolVersion < 5) return all;
  const std::string_view wanted = m_protocolVersion >= 6 ? "supported2" : "supported";
  for (const auto& [name, data] : m_session->extensions) {
    if (name != wanted) continue;
    ByteReader in{ByteView{reinterpret_cast<const uint8_t*>(data.data()), data.size()}};
    const uint32_t flags = in.u32();
    const uint32_t bits = in.u32();
    // Both words must have been read in full; a shorter extension is passed over and the general
    // answer below applies. The true marks the answer as the server's own list, which
    // mayResendWithoutCreateTime reads as named.
    if (in.ok()) return {flags, bits, true};
  }
  return all;
}

// The times of a local file, and from version 5 its read-only and hidden bits, which Linux keeps as the
// owner's write bit and a leading dot. What the server says it cannot set is left out, so that the open of an
// upload is not refused for a time that the server keeps no room for.
std::optional<uint32_t> ClsSFtp::packLocalFileAttrs(std::string_view localFile, DataBuffer& out, LogBase& log,
                                                    uint32_t leaveOut) const {
  const uint32_t version = m_protocolVersion;
  SFtpFileAttr attrs;
  attrs.type = static_cast<uint8_t>(SftpFileType::Regular);
  // With no local file there is nothing to read, so an attribute block with just the regular type
  // set up here is packed. The 0 returned is a success, unlike nullopt, which means that the file
  // could not be read.
  if (localFile.empty()) {
    attrs.packFileAttr(version, out);
    return 0U;
  }
  const std::optional<platform::FileStatus> status = FileSys::getStatus(localFile, log);
  if (!status) return log.fail("Cannot read the local file's attributes.", "localFile", localFile);

  // Version 3 has a single flag for both times and no creation time, so this branch returns before
  // settableAttrs and leaveOut are looked at.
  if (version < 4) {
    attrs.validFlags = sftpAttr::accessTime;
    attrs.lastAccessTime32 = static_cast<uint32_t>(status->accessed);
    attrs.lastModifiedTime32 = static_cast<uint32_t>(status->modified);
    attrs.packFileAttr(version, out);
    return attrs.validFlags;
  }
  const bool withBits = version >= 5;
  uint32_t flags = sftpAttr::accessTime | sftpAttr::createTime | sftpAttr::modifyTime |
                   (withBits ? sftpAttr::subsecondTimes | sftpAttr::bits : 0);
  SFtpFileAttr4& v4 = attrs.ensureV4Part();
  v4.access = {status->accessed, 0};
  // The creation time that is sent is the local modification time. The second member of each time
  // is 0, so whole seconds are sent.
  v4.create = {status->modified, 0};
  v4.modify = {status->modified, 0};
  if (withBits) {
    const bool hidden = _qvFilePath::getLocalName(localFile).starts_with('.');
    // A file that is not writable and is named ".profile" gets 0x1 | 0x4 = 0x5; a writable
    // "notes.txt" gets 0.
    v4.attribBits = (status->isWritable() ? 0 : 0x1) | (hidden ? 0x4 : 0);
    v4.attribBitsValid = 0x75;
  }

  SettableAttrs settable = settableAttrs();
  // Two limits combine: what the server can take, and what the caller wants left out of this
  // attempt.
  settable.flags &= ~leaveOut;
  if ((flags & ~settable.flags) != 0) {
    log.logDataHex32("attributesNotSettable", flags & ~settable.flags);
    flags &= settable.flags;
  }
  if (flags & sftpAttr::bits) {
    // Value and valid mask are cut by the same word, so no bit is sent that the server cannot set.
    // With settable bits of 0x1, a value of 0x5 becomes 0x1 and the mask 0x75 becomes 0x1; if the
    // mask ends up 0, the whole field is dropped.
    v4.attribBits &= settable.bits;
    v4.attribBitsValid &= settable.bits;
    if (v4.attribBitsValid == 0) flags &= ~sftpAttr::bits;
  }
  // The subsecond flag only qualifies the times, so it must not remain when all three have been
  // removed.
  if (!(flags & (sftpAttr::accessTime | sftpAttr::createTime | sftpAttr::modifyTime)))
    flags &= ~sftpAttr::subsecondTimes;
  attrs.validFlags = flags;
  attrs.packFileAttr(version, out);
  // The flags returned are those really packed, after all removals. They can be 0 for an existing
  // file, which CopyFileAttr treats as an error.
  return flags;
}

}  // namespace quorvan
