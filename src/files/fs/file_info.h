#pragma once

#include <string>

#include "files/time/sys_time.h"

namespace quorvan {

class LogBase;

// The attribute bits of Windows, which archives and remote servers speak of too.
namespace fileAttribute {
constexpr uint32_t readOnly = 0x1;
constexpr uint32_t hidden = 0x2;
constexpr uint32_t system = 0x4;
constexpr uint32_t directory = 0x10;
constexpr uint32_t archive = 0x20;
}  // namespace fileAttribute

// One file or directory, local or from a remote listing.
struct qvFileInfo {
  // Describes what a link leads to. After a failure, `doesNotExist` and `accessDenied` tell why.
  [[nodiscard]] bool loadFileInfo(std::string_view localPath, LogBase& log);

  // As `loadFileInfo`, but a link that leads nowhere is described itself.
  [[nodiscard]] bool loadDirectoryEntry(std::string_view localPath, LogBase& log);

  void setAsDirectory();

  bool isReadOnly() const { return attributes & fileAttribute::readOnly; }
  bool isHidden() const { return attributes & fileAttribute::hidden; }
  bool isArchive() const { return attributes & fileAttribute::archive; }

  // In local time: when a file was modified, or a directory created.
  DosDateTime getDosDateTime() const;

  std::string path;
  bool isDirectory = false;
  bool isSymlink = false;
  bool isSpecial = false;  // a device, a FIFO, a socket or a dangling link: reading it may fail or never end
  bool sizeKnown = false;
  uint64_t size = 0;
  uint32_t attributes = 0;
  uint32_t unixPermissions = 0;
  QuorvanFileTime lastModified;
  QuorvanFileTime created;
  QuorvanFileTime lastAccess;

  bool doesNotExist = false;
  bool accessDenied = false;

  // Only remote listings fill these.
  std::string listingKind;
  std::string permissionsText;
  std::string owner;
  std::string group;
};

}  // namespace quorvan
