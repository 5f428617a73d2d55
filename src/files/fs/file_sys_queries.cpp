/*
 * Answers questions about a path, such as whether something is there, of what kind, how big and
 * how old. Apart from a link's target and the current directory, the answers come from
 * platform::fileStatus, whose error code is true on failure. Its Links argument decides whether a
 * link is followed or looked at itself. Where a query returns log.fail, the caller gets an empty
 * optional.
 */
#include "core/log_base.h"
#include "core/url_object.h"
#include "files/fs/file_sys.h"
#include "files/io/file_handle.h"
#include "platform/file_system.h"

namespace quorvan::FileSys {

using platform::FileKind;
using platform::FileStatus;
using platform::Links;

std::optional<FileStatus> getStatus(std::string_view path) {
  FileStatus status;
  if (platform::fileStatus(path, Links::Follow, status)) return std::nullopt;
  return status;
}

std::optional<FileStatus> getStatus(std::string_view path, LogBase& log) {
  FileStatus status;
  if (succeeded(platform::fileStatus(path, Links::Follow, status), log)) return status;

  log.logData("localWindowsFilePath", withPasswordsMasked(path));
  return std::nullopt;
}

// Keeps "not there" apart from "cannot tell": an error that openErrorOf does not map to NotFound
// gives Unknown.
Existence checkExistence(std::string_view path, LogBase& log, Links links) {
  FileStatus status;
  const std::error_code error = platform::fileStatus(path, links, status);
  if (succeeded(error, log)) return Existence::Exists;
  if (openErrorOf(error) == OpenError::NotFound) return Existence::Missing;

  log.logData("checkFileExists", path);
  log.logData("unableToCheck", "True");
  return Existence::Unknown;
}

bool isLinkToNothing(std::string_view path) {
  FileStatus status;
  // Following fails while looking at the name itself succeeds, so the link stands but its target
  // cannot be reached.
  return platform::fileStatus(path, Links::Follow, status) &&
         !platform::fileStatus(path, Links::Keep, status) && status.kind == FileKind::Symlink;
}

bool fileExists(std::string_view path) {
  LogNull quiet;
  // Unknown counts as existing, so getTempFilename passes over a name that could not be checked.
  return checkExistence(path, quiet) != Existence::Missing;
}

bool isDirectory(std::string_view path) {
  const std::optional<FileStatus> status = getStatus(path);
  return status && status->kind == FileKind::Directory;
}

FileType getFileType(std::string_view path, LogBase& log) {
  FileStatus status;
  // A link to a folder is a Symlink here, while isDirectory, which follows it, answers true.
  const std::error_code error = platform::fileStatus(path, Links::Keep, status);
  if (!succeeded(error, log))
    return openErrorOf(error) == OpenError::NotFound ? FileType::Missing : FileType::Unknown;

  switch (status.kind) {
    case FileKind::Regular: return FileType::Regular;
    case FileKind::Directory: return FileType::Directory;
    case FileKind::Symlink: return FileType::Symlink;
    default: return FileType::Other;
  }
}

std::optional<uint64_t> fileSize64(std::string_view path, LogBase& log) {
  const std::optional<FileStatus> status = getStatus(path, log);
  if (!status) return std::nullopt;
  if (status->kind == FileKind::Directory)
    return log.fail("A directory has no size.", "localWindowsFilePath", path);
  return status->size;
}

std::optional<QuorvanFileTime> getFileLastModTime(std::string_view path, LogBase& log) {
  const std::optional<FileStatus> status = getStatus(path, log);
  if (!status) return log.fail("Failed to get file last modification time.");
  return QuorvanFileTime{status->modified};
}

std::optional<std::string> getSymlinkTarget(std::string_view path, LogBase& log) {
  std::string target;
  // Asks for the resolved path, not for the text held in the link, which platform::readSymlink
  // reads.
  if (!succeeded(platform::realPath(path, target), log)) return log.fail("Failed to follow the link.");
  return target;
}

std::string getCurrentDir() {
  return platform::currentDirectory();
}

}  // namespace quorvan::FileSys
