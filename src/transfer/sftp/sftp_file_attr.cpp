/*
 * Converts file attributes between one structure and the blocks of the SFTP versions, and to and
 * from a Base64 text. Versions below 4 use numeric owners and 32-bit times; later ones use a
 * separately allocated part with owner names and 64-bit times. In both, validFlags decides which
 * fields are present: packing writes and unpacking reads them in the same order, so the two sides
 * must change together. The text form is a version 6 block followed by the numbers that only the
 * older layout has, and the time getters draw on both sets.
 */
#include "transfer/sftp/sftp_file_attr.h"

#include "core/log_base.h"
#include "pki/keys/ssh_message.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

// More pairs than any server sends; a count beyond it is a broken or hostile block.
constexpr uint32_t maxExtendedPairs = 400;

uint32_t flagOf(SftpTime which) {
  switch (which) {
    case SftpTime::Access: return sftpAttr::accessTime;
    case SftpTime::Create: return sftpAttr::createTime;
    case SftpTime::Modify: return sftpAttr::modifyTime;
  }
  // Reached only by a value outside the enum; 0 matches no bit of validFlags.
  return 0;
}

void packTime(ByteWriter& out, uint32_t flags, const SFtpFileAttr4::Time& time) {
  // Times before 1970 survive the cast: -1 goes out as 0xFFFFFFFFFFFFFFFF, and unpackTime turns it
  // back into -1.
  out.u64(static_cast<uint64_t>(time.seconds));
  // One flag covers all the times of a block: either each has nanoseconds or none has.
  if (flags & sftpAttr::subsecondTimes) out.u32(time.nanoseconds);
}

void unpackTime(ByteReader& in, uint32_t flags, SFtpFileAttr4::Time& time) {
  time.seconds = static_cast<int64_t>(in.u64());
  if (flags & sftpAttr::subsecondTimes) time.nanoseconds = in.u32();
}

bool parseText(ByteReader& in, std::string& out) {
  const std::string_view text = SshMessage::parseString(in);
  // On a string that is cut short, `out` keeps its former value.
  if (!in.ok()) return false;
  out.assign(text);
  return true;
}

}  // namespace

SftpFileType fileTypeFromPermissions(uint32_t permissions) {
  // The top four bits of a POSIX mode hold the file type: 0x41ED (octal 040755) gives 0x4000, a
  // directory. 0x81A4 (octal 0100644) gives 0x8000 and falls to the default, as does a mode with
  // no type bits.
  switch (permissions & 0xF000) {
    case 0x4000: return SftpFileType::Directory;
    case 0xA000: return SftpFileType::Symlink;
    case 0x6000: return SftpFileType::BlockDevice;
    case 0x2000: return SftpFileType::CharDevice;
    case 0x1000: return SftpFileType::Fifo;
    case 0xC000: return SftpFileType::Socket;
    case 0x9000: return SftpFileType::Unknown;
    default: return SftpFileType::Regular;
  }
}

// Leaves the strings, such as owner and group, as they are; packV4 writes them only under their
// flags, which clearAttrs sets to 0.
void SFtpFileAttr4::clearNumbers() {
  access = create = modify = change = {};
  attribBits = attribBitsValid = linkCount = 0;
  textHint = 0;
  allocSize = 0;
}

SFtpFileAttr4& SFtpFileAttr::ensureV4Part() {
  // Made on first need, so that an entry read only from version 3 has no such part. getUnixTime
  // relies on this to tell which flags apply to the times.
  if (!m_v4) m_v4 = std::make_unique<SFtpFileAttr4>();
  return *m_v4;
}

void SFtpFileAttr::clearAttrs() {
  validFlags = 0;
  type = 0;
  hasSize = isHandle = false;
  size = 0;
  uid = gid = permissions = 0;
  lastAccessTime32 = lastModifiedTime32 = createTime32 = 0;
  if (m_v4) m_v4->clearNumbers();
  m_extended.clear();
}

void SFtpFileAttr::copyFrom(const SFtpFileAttr& other) {
  validFlags = other.validFlags;
  type = other.type;
  hasSize = other.hasSize;
  isHandle = other.isHandle;
  size = other.size;
  uid = other.uid;
  gid = other.gid;
  permissions = other.permissions;
  lastAccessTime32 = other.lastAccessTime32;
  lastModifiedTime32 = other.lastModifiedTime32;
  createTime32 = other.createTime32;
  // A deep copy: the two objects share nothing afterwards. References into the former part end
  // here.
  m_v4 = other.m_v4 ? std::make_unique<SFtpFileAttr4>(*other.m_v4) : nullptr;
  m_extended = other.m_extended;
}

void SFtpFileAttr::packFileAttr(uint32_t version, DataBuffer& out) const {
  if (version < 4) {
    packV3(out);
  } else {
    packV4(version, out);
  }
}

void SFtpFileAttr::packV3(DataBuffer& out) const {
  ByteWriter w{out};
  // The flags go out unchanged, while only the fields below are written, so validFlags must not
  // promise a field that version 3 lacks.
  w.u32(validFlags);
  if (validFlags & sftpAttr::size) w.u64(size);
  if (validFlags & sftpAttr::uidGid) w.u32(uid).u32(gid);
  if (validFlags & sftpAttr::permissions) w.u32(permissions);
  // In version 3 one flag stands for both times, and they are sent together.
  if (validFlags & sftpAttr::accessTime) w.u32(lastAccessTime32).u32(lastModifiedTime32);
  if (validFlags & sftpAttr::extended) packExtendedAttrs(out);
}

// Versions 4, 5 and 6 differ only in the fields that they add.
void SFtpFileAttr::packV4(uint32_t version, DataBuffer& out) const {
  // Stands in for a missing part, so that each field that the flags promise is still written, as
  // zero or as an empty string.
  static const SFtpFileAttr4 none;
  const SFtpFileAttr4& v4 = m_v4 ? *m_v4 : none;
  const uint32_t flags = validFlags;
  const bool isV6 = version > 5;

  ByteWriter w{out};
  w.u32(flags).u8(type);
  if (flags & sftpAttr::size) w.u64(size);
  if (isV6 && (flags & sftpAttr::allocationSize)) w.u64(v4.allocSize);
  if (flags & sftpAttr::ownerGroup) {
    SshMessage::packString(w, v4.owner);
    SshMessage::packString(w, v4.group);
  }
  if (flags & sftpAttr::permissions) w.u32(permissions);
  if (flags & sftpAttr::accessTime) packTime(w, flags, v4.access);
  if (flags & sftpAttr::createTime) packTime(w, flags, v4.create);
  if (flags & sftpAttr::modifyTime) packTime(w, flags, v4.modify);
  if (isV6 && (flags & sftpAttr::changeTime)) packTime(w, flags, v4.change);
  if (flags & sftpAttr::acl) SshMessage::packString(w, v4.acl);
  // Version 5 sends the bits alone; version 6 adds the mask of those that are valid.
  if (version >= 5 && (flags & sftpAttr::bits)) {
    w.u32(v4.attribBits);
    if (isV6) w.u32(v4.attribBitsValid);
  }
  if (isV6) {
    if (flags & sftpAttr::textHint) w.u8(v4.textHint);
    if (flags & sftpAttr::mimeType) SshMessage::packString(w, v4.mimeType);
    if (flags & sftpAttr::linkCount) w.u32(v4.linkCount);
    if (flags & sftpAttr::untranslatedName) SshMessage::packString(w, v4.untranslatedName);
  }
  if (flags & sftpAttr::extended) packExtendedAttrs(out);
}

void SFtpFileAttr::packExtendedAttrs(DataBuffer& out) const {
  ByteWriter w{out};
  w.u32(static_cast<uint32_t>(m_extended.size()));
  for (const auto& [name, data] : m_extended) {
    SshMessage::packString(w, name);
    SshMessage::packString(w, data);
  }
}

bool SFtpFileAttr::unpackFileAttr(uint32_t version, ByteReader& in, LogBase& log) {
  // Only the size is reset here. Extended pairs are added to those already held, so an object that
  // is used again needs clearAttrs first, as unserializeAttrs does.
  size = 0;
  hasSize = false;
  return version < 4 ? unpackV3(in, log) : unpackV4(version, in, log);
}

bool SFtpFileAttr::unpackV3(ByteReader& in, LogBase& log) {
  const LogContextExitor context{log, "unpackFileAttr_v3"};
  validFlags = in.u32();
  if (!in.ok()) return false;

  if (validFlags & sftpAttr::size) {
    size = in.u64();
    // The size counts as known only when all eight bytes were there.
    hasSize = in.ok();
  }
  if (validFlags & sftpAttr::uidGid) {
    uid = in.u32();
    gid = in.u32();
  }
  if ((validFlags & sftpAttr::permissions) && !parsePermissions(3, in, log)) return false;
  if (validFlags & sftpAttr::accessTime) {
    lastAccessTime32 = in.u32();
    lastModifiedTime32 = in.u32();
    // Version 3 sends no creation time; the modification time takes its place.
    createTime32 = lastModifiedTime32;
  }
  // One check serves the reads above, as the reader keeps a failure once it has occurred.
  if (!in.ok()) return false;
  if (log.isVerbose()) {
    log.logDataHex32("validFlags", validFlags);
    log.logDataLong("size", static_cast<int64_t>(size));
  }
  return !(validFlags & sftpAttr::extended) || extendedAttrs(in, log);
}

bool SFtpFileAttr::unpackV4(uint32_t version, ByteReader& in, LogBase& log) {
  const LogContextExitor context{log, version == 4   ? "unpackFileAttr_v4"
                                      : version == 5 ? "unpackFileAttr_v5"
                                                     : "unpackFileAttr_v6"};
  SFtpFileAttr4& v4 = ensureV4Part();
  const bool isV6 = version > 5;
  validFlags = in.u32();
  type = in.u8();
  if (!in.ok()) return false;

  const uint32_t flags = validFlags;
  if (flags & sftpAttr::size) {
    size = in.u64();
    hasSize = in.ok();
  }
  if (isV6 && (flags & sftpAttr::allocationSize)) v4.allocSize = in.u64();
  // The group is not read when the owner has failed.
  if ((flags & sftpAttr::ownerGroup) && !(parseText(in, v4.owner) && parseText(in, v4.group))) return false;
  if ((flags & sftpAttr::permissions) && !parsePermissions(version, in, log)) return false;
  if (flags & sftpAttr::accessTime) unpackTime(in, flags, v4.access);
  if (flags & sftpAttr::createTime) unpackTime(in, flags, v4.create);
  if (flags & sftpAttr::modifyTime) unpackTime(in, flags, v4.modify);
  if (isV6 && (flags & sftpAttr::changeTime)) unpackTime(in, flags, v4.change);
  if ((flags & sftpAttr::acl) && !parseText(in, v4.acl)) return false;
  if (version >= 5 && (flags & sftpAttr::bits)) {
    v4.attribBits = in.u32();
    // Version 5 sends no mask, so every bit counts as valid.
    v4.attribBitsValid = isV6 ? in.u32() : 0xFFFFFFFF;
  }
  if (isV6) {
    if (flags & sftpAttr::textHint) v4.textHint = in.u8();
    if ((flags & sftpAttr::mimeType) && !parseText(in, v4.mimeType)) return false;
    if (flags & sftpAttr::linkCount) v4.linkCount = in.u32();
    if ((flags & sftpAttr::untranslatedName) && !parseText(in, v4.untranslatedName)) return false;
  }
  if (!in.ok()) return false;
  if (log.isVerbose() && isV6) {
    log.logDataHex32("validFlags", validFlags);
    log.logDataLong("type", type);
    log.logDataLong("size", static_cast<int64_t>(size));
    log.logData("owner", v4.owner);
    log.logData("group", v4.group);
  }
  return !(flags & sftpAttr::extended) || extendedAttrs(in, log);
}

bool SFtpFileAttr::parsePermissions(uint32_t version, ByteReader& in, LogBase& log) {
  permissions = in.u32();
  if (!in.ok()) return false;
  if (log.isVerbose()) log.logDataHex32("permissions", permissions);
  // Version 3 has no type byte, so the type comes from the mode. From version 4 on it has already
  // been read and must not be overwritten.
  if (version == 3) type = static_cast<uint8_t>(fileTypeFromPermissions(permissions));
  return true;
}

bool SFtpFileAttr::extendedAttrs(ByteReader& in, LogBase& log) {
  const LogContextExitor context{log, "extendedAttrs"};
  const uint32_t count = in.u32();
  if (!in.ok()) return log.fail("Failed to parse extended attr count.");
  // Refused before the loop, so that a broken count cannot drive it: 400 pairs pass, 401 do not.
  if (count > maxExtendedPairs) return log.fail("invalid extended attribute count.");

  for (uint32_t i = 0; i < count; ++i) {
    const std::string_view name = SshMessage::parseString(in);
    if (!in.ok()) return log.fail("Failed to parse extended attribute type.");
    const std::string_view data = SshMessage::parseString(in);
    if (!in.ok()) return log.fail("Failed to parse extended attribute data.");
    m_extended.emplace_back(name, data);
  }
  return true;
}

std::string SFtpFileAttr::serializeAttrs() const {
  DataBuffer bytes;
  // Version 6 is used whatever version the attributes came from, as its layout has all the fields
  // of versions 4 and 5.
  packV4(6, bytes);
  ByteWriter w{bytes};
  // The block has no field for numeric ids, though its flag word carries their bit; they follow
  // it, and unserializeAttrs tests the same bit.
  if (validFlags & sftpAttr::uidGid) w.u32(uid).u32(gid);
  // Written without a flag, in the order access, create, modify, which unserializeAttrs must
  // match.
  w.u32(lastAccessTime32).u32(createTime32).u32(lastModifiedTime32);
  return ContentCoding::encodeBase64(bytes);
}

bool SFtpFileAttr::unserializeAttrs(std::string_view text, LogBase& log) {
  const DataBuffer bytes = ContentCoding::decodeBase64(text);
  clearAttrs();
  ByteReader in{bytes};
  // The version must be the one that serializeAttrs packs, or the numbers after the block would be
  // read from the wrong place.
  if (!unpackV4(6, in, log)) return false;
  if (validFlags & sftpAttr::uidGid) {
    uid = in.u32();
    gid = in.u32();
  }
  lastAccessTime32 = in.u32();
  createTime32 = in.u32();
  lastModifiedTime32 = in.u32();
  return in.ok();
}

std::optional<int64_t> SFtpFileAttr::getUnixTime(SftpTime which) const {
  const uint32_t flag = flagOf(which);
  if (m_v4 && (validFlags & flag)) {
    const SFtpFileAttr4::Time& time = which == SftpTime::Access   ? m_v4->access
                                      : which == SftpTime::Create ? m_v4->create
                                                                  : m_v4->modify;
    // A zero here does not settle it. An entry from version 3 that went through the text form has
    // this part with an access time of 0, while the real one is in the 32-bit field.
    if (time.seconds != 0) return time.seconds;
  }

  const uint32_t time32 = which == SftpTime::Access   ? lastAccessTime32
                          : which == SftpTime::Create ? createTime32
                                                      : lastModifiedTime32;
  // Widened from unsigned, so 0xFFFFFFFF is 4294967295 and not -1.
  if (time32 != 0) return time32;

  // Version 3 carries all three under one flag.
  const bool wasSent = m_v4 ? (validFlags & flag) != 0 : (validFlags & sftpAttr::accessTime) != 0;
  // Tells a time that was sent as 0, which is 1 January 1970, from one that was not sent at all.
  if (wasSent) return 0;
  return std::nullopt;
}

bool SFtpFileAttr::getTime(SftpTime which, QuorvanSysTime& date) const {
  const std::optional<int64_t> seconds = getUnixTime(which);
  // `date` is set in either case: without a known time it is the current time, and only the result
  // tells the two apart.
  date = seconds ? QuorvanSysTime::fromUnixTime(*seconds) : QuorvanSysTime::getCurrentGmt();
  return seconds.has_value();
}

void SFtpFileAttr::setTimeFromSysTime(SftpTime which, const QuorvanSysTime& date) {
  SFtpFileAttr4& v4 = ensureV4Part();
  SFtpFileAttr4::Time& time = which == SftpTime::Access   ? v4.access
                              : which == SftpTime::Create ? v4.create
                                                          : v4.modify;
  // Sets neither the flag in validFlags nor the 32-bit time. Until the caller sets the flag,
  // packV4 does not send this time and getUnixTime passes over it.
  time = {date.toUnixTime64(), 0};
}

}  // namespace quorvan
