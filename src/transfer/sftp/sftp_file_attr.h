#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/byte_reader.h"
#include "core/data_buffer.h"
#include "files/time/sys_time.h"

namespace quorvan {

class LogBase;

// The valid-attribute flags of an ATTRS block, named as in the SFTP drafts. 0x8 is ACMODTIME in version 3.
namespace sftpAttr {
inline constexpr uint32_t size = 0x1;
inline constexpr uint32_t uidGid = 0x2;
inline constexpr uint32_t permissions = 0x4;
inline constexpr uint32_t accessTime = 0x8;
inline constexpr uint32_t createTime = 0x10;
inline constexpr uint32_t modifyTime = 0x20;
inline constexpr uint32_t acl = 0x40;
inline constexpr uint32_t ownerGroup = 0x80;
inline constexpr uint32_t subsecondTimes = 0x100;
inline constexpr uint32_t bits = 0x200;
inline constexpr uint32_t allocationSize = 0x400;
inline constexpr uint32_t textHint = 0x800;
inline constexpr uint32_t mimeType = 0x1000;
inline constexpr uint32_t linkCount = 0x2000;
inline constexpr uint32_t untranslatedName = 0x4000;
inline constexpr uint32_t changeTime = 0x8000;
inline constexpr uint32_t extended = 0x80000000;
}  // namespace sftpAttr

// The file types of versions 4 to 6, which version 3 derives from the mode bits.
enum class SftpFileType : uint8_t {
  None = 0,
  Regular = 1,
  Directory = 2,
  Symlink = 3,
  Special = 4,
  Unknown = 5,
  Socket = 6,
  CharDevice = 7,
  BlockDevice = 8,
  Fifo = 9,
};

// Which of the three times.
enum class SftpTime : uint8_t { Access, Create, Modify };

// What only versions 4 to 6 carry.
struct SFtpFileAttr4 {
  struct Time {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
  };

  std::string acl;
  std::string owner;
  std::string group;
  std::string mimeType;
  std::string untranslatedName;
  Time access;
  Time create;
  Time modify;
  Time change;
  uint32_t attribBits = 0;
  uint32_t attribBitsValid = 0;
  uint8_t textHint = 0;
  uint32_t linkCount = 0;
  uint64_t allocSize = 0;

  void clearNumbers();
};

// The attributes of one remote file, and their ATTRS encodings of SFTP versions 3 to 6.
class SFtpFileAttr {
public:
  SFtpFileAttr() = default;
  SFtpFileAttr(const SFtpFileAttr& other) { copyFrom(other); }
  SFtpFileAttr& operator=(const SFtpFileAttr& other) {
    if (this != &other) copyFrom(other);
    return *this;
  }

  // Below 4 is version 3, above 5 is version 6.
  void packFileAttr(uint32_t version, DataBuffer& out) const;

  // True when the whole block was read. What came before a failure stays.
  [[nodiscard]] bool unpackFileAttr(uint32_t version, ByteReader& in, LogBase& log);

  // Base64 of the version 6 block and of the fields that it lacks: the text form in listings.
  std::string serializeAttrs() const;
  bool unserializeAttrs(std::string_view text, LogBase& log);

  void clearAttrs();
  void copyFrom(const SFtpFileAttr& other);
  SFtpFileAttr4& ensureV4Part();
  const SFtpFileAttr4* v4Part() const { return m_v4.get(); }

  // The time as the server sent it, whole and signed; nothing when it was not sent.
  std::optional<int64_t> getUnixTime(SftpTime which) const;

  // As a GMT date; the current time, and false, when the server did not send it.
  bool getTime(SftpTime which, QuorvanSysTime& date) const;

  // Sets one 64-bit time from a date, local or GMT as it says. The flags are the caller's.
  void setTimeFromSysTime(SftpTime which, const QuorvanSysTime& date);

  std::string getOwner() const { return m_v4 ? m_v4->owner : std::string{}; }
  std::string getGroup() const { return m_v4 ? m_v4->group : std::string{}; }
  void setOwner(std::string_view owner) { ensureV4Part().owner = owner; }
  void setGroup(std::string_view group) { ensureV4Part().group = group; }
  uint32_t attribBits() const { return m_v4 ? m_v4->attribBits : 0; }

  SftpFileType fileType() const { return static_cast<SftpFileType>(type); }

  const std::vector<std::pair<std::string, std::string>>& extendedPairs() const { return m_extended; }
  void addExtendedPair(std::string type, std::string data) {
    m_extended.emplace_back(std::move(type), std::move(data));
  }

  uint32_t validFlags = 0;
  uint8_t type = 0;
  bool hasSize = false;
  bool isHandle = false;
  uint64_t size = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t permissions = 0;
  uint32_t lastAccessTime32 = 0;
  uint32_t lastModifiedTime32 = 0;
  uint32_t createTime32 = 0;

  // What the attribute cache fetched these for.
  std::string path;

private:
  void packV3(DataBuffer& out) const;
  void packV4(uint32_t version, DataBuffer& out) const;
  void packExtendedAttrs(DataBuffer& out) const;
  bool unpackV3(ByteReader& in, LogBase& log);
  bool unpackV4(uint32_t version, ByteReader& in, LogBase& log);
  bool extendedAttrs(ByteReader& in, LogBase& log);
  bool parsePermissions(uint32_t version, ByteReader& in, LogBase& log);

  std::unique_ptr<SFtpFileAttr4> m_v4;
  std::vector<std::pair<std::string, std::string>> m_extended;
};

// The type that version 3 reads from the mode bits.
SftpFileType fileTypeFromPermissions(uint32_t permissions);

}  // namespace quorvan
