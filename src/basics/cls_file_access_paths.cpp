#include "basics/cls_date_time.h"
#include "basics/cls_file_access.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "files/fs/shell_link.h"
#include "files/fs/temp_file.h"
#include "runtime/method_frame.h"

namespace quorvan {

using FileSys::Existence;

namespace {

Existence loggedExistence(std::string_view path, LogBase& log) {
  log.logData("path", path);
  const Existence existence = FileSys::checkExistence(path, log);
  log.logDataLong("retval", static_cast<int>(existence));
  return existence;
}

// The shortcut that a path of this type stands for, with or without its extension.
std::optional<ShellLink> shortcutAt(std::string_view path, FileSys::FileType type, LogBase& log) {
  if (type == FileSys::FileType::Regular && ShellLink::hasExtension(path)) return ShellLink::load(path, log);
  if (type != FileSys::FileType::Missing) return std::nullopt;

  LogNull quiet;
  const std::string withExtension = std::string{path} + ".lnk";
  if (FileSys::getFileType(withExtension, quiet) != FileSys::FileType::Regular) return std::nullopt;

  log.logInfo("Found shortcut by adding .lnk to path");
  return ShellLink::load(withExtension, log);
}

Ref<ClsDateTime> fileTimeOf(std::string_view path, int64_t platform::FileStatus::*which, LogBase& log) {
  const std::optional<platform::FileStatus> status = FileSys::getStatus(path, log);
  if (!status) return nullptr;
  return makeRef<ClsDateTime>(QuorvanSysTime::fromUnixTime((*status).*which));
}

QuorvanFileTime loggedFileTime(const ClsDateTime& date, std::string_view tag, LogBase& log) {
  const QuorvanSysTime time = date.getSysTime();
  time.logDateTime(tag, log);
  return time.toFileTime();
}

}  // namespace

bool ClsFileAccess::FileExists(const XString& path) {
  MethodFrame call{*this, "FileExists"};
  return loggedExistence(path, call.log()) != Existence::Missing;
}

int ClsFileAccess::FileExists3(const XString& path) {
  MethodFrame call{*this, "FileExists3"};
  return static_cast<int>(loggedExistence(path, call.log()));
}

int ClsFileAccess::FileSize(const XString& path) {
  MethodFrame call{*this, "FileSize"};
  const std::optional<uint64_t> size = FileSys::fileSize64(path, call.log());
  if (size && *size <= INT32_MAX) return static_cast<int>(*size);

  if (size) call.log().logError("The size does not fit in 32 bits. Use FileSizeStr.");
  return -1;
}

std::optional<XString> ClsFileAccess::FileSizeStr(const XString& path) {
  MethodFrame call{*this, "FileSizeStr"};
  const std::optional<uint64_t> size = FileSys::fileSize64(path, call.log());
  if (!size) return std::nullopt;
  return std::to_string(*size);
}

int ClsFileAccess::FileType(const XString& path) {
  MethodFrame call{*this, "FileType"};
  const FileSys::FileType type = FileSys::getFileType(path, call.log());
  return static_cast<int>(shortcutAt(path, type, call.log()) ? FileSys::FileType::Shortcut : type);
}

bool ClsFileAccess::FileCopy(const XString& from, const XString& to, bool failIfExists) {
  MethodFrame call{*this, "FileCopy"};
  call.log().logData("FromFile", from);
  call.log().logData("ToFile", to);

  if (!FileSys::copyFile(from, to, failIfExists, call.log())) return call.log().fail("Failed to copy file");
  return true;
}

bool ClsFileAccess::FileDelete(const XString& path) {
  MethodFrame call{*this, "FileDelete"};
  return FileSys::deleteFile(path, call.log());
}

bool ClsFileAccess::FileRename(const XString& from, const XString& to) {
  MethodFrame call{*this, "FileRename"};
  return FileSys::renameFile(from, to, call.log());
}

bool ClsFileAccess::DirCreate(const XString& path) {
  MethodFrame call{*this, "DirCreate"};
  return FileSys::createDir(path, call.log());
}

bool ClsFileAccess::DirDelete(const XString& path) {
  MethodFrame call{*this, "DirDelete"};
  return FileSys::removeDir(path, call.log());
}

bool ClsFileAccess::DirAutoCreate(const XString& filePath) {
  MethodFrame call{*this, "DirAutoCreate"};
  return FileSys::ensureFile(filePath, call.log());
}

bool ClsFileAccess::DirEnsureExists(const XString& path) {
  MethodFrame call{*this, "DirEnsureExists"};
  return FileSys::ensureDir(path, call.log());
}

bool ClsFileAccess::TreeDelete(const XString& path) {
  MethodFrame call{*this, "TreeDelete"};
  return call.finish(FileSys::deleteDirTree(path, call.log()));
}

bool ClsFileAccess::SetCurrentDir(const XString& path) {
  return FileSys::setCurrentDir(path);
}

std::optional<XString> ClsFileAccess::GetTempFilename(const XString& directory, const XString& prefix) {
  MethodFrame call{*this, "GetTempFilename"};
  return FileSys::getTempFilename(directory, prefix, call.log());
}

bool ClsFileAccess::SymlinkCreate(const XString& target, const XString& link) {
  MethodFrame call{*this, "SymlinkCreate"};
  return FileSys::createSymlink(target, link, call.log());
}

std::optional<XString> ClsFileAccess::SymlinkTarget(const XString& link) {
  MethodFrame call{*this, "SymlinkTarget"};
  LogBase& log = call.log();

  const FileSys::FileType type = FileSys::getFileType(link, log);
  if (type == FileSys::FileType::Symlink) return FileSys::getSymlinkTarget(link, log);

  const std::optional<ShellLink> shortcut = shortcutAt(link, type, log);
  if (!shortcut) return log.fail("Not a symbolic link", "linkPath", link.view());

  log.logData("shortcutRelPath", shortcut->relativePath);
  log.logData("shortcutWorkingDir", shortcut->workingDirectory);
  if (shortcut->target().empty()) return std::nullopt;
  return shortcut->target();
}

Ref<ClsDateTime> ClsFileAccess::GetFileTime(const XString& path, int which) {
  using Status = platform::FileStatus;
  constexpr int64_t Status::*times[] = {&Status::modified, &Status::accessed, &Status::created};

  MethodFrame call{*this, "GetFileTime"};
  return call.finish(fileTimeOf(path, times[which > 0 && which < std::ssize(times) ? which : 0], call.log()));
}

Ref<ClsDateTime> ClsFileAccess::GetLastModified(const XString& path) {
  MethodFrame call{*this, "GetLastModified"};
  return call.finish(fileTimeOf(path, &platform::FileStatus::modified, call.log()));
}

bool ClsFileAccess::SetFileTimes(const XString& path, const ClsDateTime& created,
                                 const ClsDateTime& lastAccess, const ClsDateTime& lastModified) {
  MethodFrame call{*this, "SetFileTimes"};
  LogBase& log = call.log();
  log.logData("path", path);

  created.getSysTime().logDateTime("createTime", log);
  const QuorvanFileTime accessTime = loggedFileTime(lastAccess, "lastAccessTime", log);
  return call.finish(
      FileSys::setFileTimes(path, accessTime, loggedFileTime(lastModified, "lastModTime", log), log));
}

bool ClsFileAccess::SetLastModified(const XString& path, const ClsDateTime& lastModified) {
  MethodFrame call{*this, "SetLastModified"};
  LogBase& log = call.log();
  log.logData("path", path);

  return call.finish(
      FileSys::setLastModTime(path, loggedFileTime(lastModified, "lastModifiedTime", log), log));
}

XString ClsFileAccess::GetFileName(const XString& path) {
  return _qvFilePath::getFinalPathPart(path);
}

XString ClsFileAccess::GetDirectoryName(const XString& path) {
  return _qvFilePath::stripFinalPathPart(path);
}

XString ClsFileAccess::GetExtension(const XString& path) {
  const std::string_view name = _qvFilePath::getFinalPathPart(path);
  return name.substr(std::min(name.rfind('.'), name.size()));
}

XString ClsFileAccess::GetFileNameWithoutExtension(const XString& path) {
  const std::string_view name = _qvFilePath::getFinalPathPart(path);
  return name.substr(0, name.rfind('.'));
}

}  // namespace quorvan
