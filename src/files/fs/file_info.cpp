/*
 * Fills a qvFileInfo from the local file system. The shared load queries the path, follows a link
 * in a second query, records why a query failed, and then has describe turn the status into
 * attributes, times and size. The two public loaders differ only in whether a link whose target
 * cannot be queried is a failure.
 */
#include "files/fs/file_info.h"

#include "core/log_base.h"
#include "files/fs/file_path.h"
#include "files/io/file_handle.h"
#include "platform/file_system.h"

namespace quorvan {

using platform::FileKind;
using platform::FileStatus;
using platform::Links;

namespace {

void describe(qvFileInfo& info, const FileStatus& status) {
  const std::string_view name = _qvFilePath::getLocalName(info.path);
  info.attributes = fileAttribute::archive;
  if (!status.isWritable()) info.attributes |= fileAttribute::readOnly;
  // A writable ".profile" ends up with archive and hidden, 0x22, and a read-only one with 0x23.
  if (name.starts_with('.') && name != "." && name != "..") info.attributes |= fileAttribute::hidden;

  info.unixPermissions = status.permissions;
  info.lastModified = {status.modified};
  info.created = {status.created};
  info.lastAccess = {status.accessed};

  // A directory leaves before the size is set, so its size stays 0 and is marked as not known.
  if (status.kind == FileKind::Directory) return info.setAsDirectory();
  info.isSpecial = status.kind != FileKind::Regular;
  info.size = info.isSpecial ? 0 : status.size;
  info.sizeKnown = true;
}

bool load(qvFileInfo& info, std::string path, bool acceptsDanglingLink, LogBase& log) {
  // The reset drops flags and times of an earlier load. The path arrives as a string of its own,
  // so it survives even if the caller passed a view of info.path.
  info = {};
  info.path = std::move(path);

  FileStatus status;
  std::error_code error = platform::fileStatus(info.path, Links::Keep, status);
  // The first query keeps the link so that it can be noticed at all; the second replaces the
  // status with that of the target.
  if (!error && status.kind == FileKind::Symlink) {
    info.isSymlink = true;
    const std::error_code targetError = platform::fileStatus(info.path, Links::Follow, status);
    if (!acceptsDanglingLink) error = targetError;
  }

  info.doesNotExist = openErrorOf(error) == OpenError::NotFound;
  info.accessDenied = openErrorOf(error) == OpenError::AccessDenied;
  if (info.doesNotExist) return log.fail("File does not exist.", "filePath", info.path);
  if (!succeeded(error, log)) return false;

  describe(info, status);
  return true;
}

}  // namespace

bool qvFileInfo::loadFileInfo(std::string_view localPath, LogBase& log) {
  return load(*this, std::string{localPath}, false, log);
}

bool qvFileInfo::loadDirectoryEntry(std::string_view localPath, LogBase& log) {
  return load(*this, std::string{localPath}, true, log);
}

void qvFileInfo::setAsDirectory() {
  attributes |= fileAttribute::directory;
  isDirectory = true;
  sizeKnown = false;
}

DosDateTime qvFileInfo::getDosDateTime() const {
  return (isDirectory ? created : lastModified).toSysTime().toLocalSysTime().toDosDateTime();
}

}  // namespace quorvan
