/*
 * Changes the file system through the `platform` calls, whose error codes become a bool and a log
 * line. Moving tries a plain rename first and falls back on copying and deleting when source and
 * target lie on different file systems; the copy either makes a new file or replaces one through
 * `OutputFile`. Deletions share `isRemoved`, which counts a missing path as success, and the
 * directory functions share `ensureDirExists`. No state is kept between calls.
 */
#include "core/ascii.h"
#include "core/log_base.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "files/io/file_output.h"
#include "platform/file_system.h"

namespace quorvan::FileSys {

using platform::FileDisposition;
using platform::FileKind;
using platform::FileStatus;
using platform::IfExists;
using platform::Links;

namespace {

bool isRemoved(std::string_view path, std::error_code error, LogBase& log) {
  // The empty path is sorted out first, because POSIX reports it as "no such file" too, and the
  // next line would take that for a successful deletion.
  if (path.empty()) return log.fail("The path is empty.");
  return error == std::errc::no_such_file_or_directory || succeeded(error, log);
}

// Times are a courtesy: a device, or a file of another owner, refuses them.
bool copyContents(QuorvanHandle& source, const FileStatus& status, QuorvanHandle& target, LogBase& log) {
  if (!source.copyRestTo(target, log)) return false;

  LogNull quiet;
  // The times are set after the content, as each write would give the target a new modification
  // time.
  if (const auto written = target.getStatus(); written && written->kind == FileKind::Regular) {
    (void)target.setFileTimes({status.accessed}, {status.modified}, quiet);
  }
  return true;
}

bool copyToNewFile(QuorvanHandle& source, const FileStatus& status, std::string_view to, LogBase& log) {
  QuorvanHandle target;
  if (!target.open(to, {platform::FileAccessMode::Write, FileDisposition::CreateNew, status.permissions},
                   log)) {
    // Nothing is removed here: with `CreateNew` the call also fails when a file already stands at
    // `to`, and that one is not ours.
    return false;
  }
  // Closing counts as part of the copy, since a system may report a failed write only then. From
  // here on the file at `to` was made by this call, so a failure removes it.
  if (copyContents(source, status, target, log) && target.closeHandle(log)) return true;

  (void)platform::removeFile(to);
  return false;
}

bool copyOverFile(QuorvanHandle& source, const FileStatus& status, std::string_view to, LogBase& log) {
  // A link keeps pointing to the file that is replaced.
  std::string resolved;
  // `resolved` is declared outside the condition because `to` goes on as a view of it. Where the
  // path cannot be resolved, as when nothing is there yet, `to` stays as given.
  if (!platform::isKernelPath(to) && !platform::realPath(to, resolved)) to = resolved;

  OutputFile target;
  // The commit comes last and runs only when the content has been copied in full, as it is what
  // puts the new file in place.
  return target.create(to, log, status.permissions) && copyContents(source, status, target.handle(), log) &&
         target.commit(log);
}

bool moveLink(std::string_view from, std::string_view to, IfExists ifExists, LogBase& log) {
  std::string target;
  // The link is made anew with the same target text, so a relative target is not adjusted to the
  // new folder. A link cannot be created over an existing name: `Replace` clears the name first,
  // while under `Fail` the creation itself refuses. `from` goes last, so that an earlier failure
  // leaves it there.
  return succeeded(platform::readSymlink(from, target), log) &&
         (ifExists == IfExists::Fail || deleteFile(to, log)) &&
         succeeded(platform::createSymlink(target, to), log) && deleteFile(from, log);
}

bool move(std::string_view from, std::string_view to, IfExists ifExists, LogBase& log) {
  const std::error_code error = platform::renamePath(from, to, ifExists);

  FileStatus status;
  // `Links::Keep` looks at the link itself; following it would copy the file it leads to and then
  // delete the link.
  if (error == std::errc::cross_device_link && !platform::fileStatus(from, Links::Keep, status)) {
    if (status.kind == FileKind::Symlink) return moveLink(from, to, ifExists, log);
    if (status.kind == FileKind::Regular) {
      if (!copyFile(from, to, ifExists == IfExists::Fail, log)) return false;
      if (deleteFile(from, log)) return true;
      // A move that fails leaves no copy behind. A copy that replaced a file stays, as that file is gone.
      if (ifExists == IfExists::Fail) (void)platform::removeFile(to);
      return log.fail("The file was not moved: its original could not be removed.");
    }
  }
  // Every other outcome of the rename ends here, its success included. So does a directory on
  // another file system: it is not copied, and the cross-device error is reported.
  return succeeded(error, log);
}

// Another thread or process may make the same directory at the same moment.
std::error_code ensureDirExists(std::string_view path, std::vector<std::string>* created) {
  const std::error_code error = platform::createDirectory(path);
  // Only a directory that this very call made is noted, so a caller's list never names one that
  // was there before.
  if (!error && created) created->emplace_back(path);
  // The error is dropped if a directory is there now, whoever made it; a file at that name keeps
  // the error.
  return error && !isDirectory(path) ? error : std::error_code{};
}

}  // namespace

bool setCurrentDir(std::string_view path) {
  return !platform::setCurrentDirectory(path);
}

bool setUnixPermissions(std::string_view path, uint32_t permissions, LogBase& log) {
  // Permissions of 0666 under a mask of 022 give 0644.
  return succeeded(platform::setFilePermissions(path, permissions & ~platform::creationMask()), log);
}

bool setFileTimes(std::string_view path, QuorvanFileTime lastAccess, QuorvanFileTime lastModified,
                  LogBase& log) {
  return succeeded(platform::setFileTimes(path, lastAccess.unixTime, lastModified.unixTime), log);
}

bool setLastModTime(std::string_view path, QuorvanFileTime time, LogBase& log) {
  return setFileTimes(path, time, time, log);
}

bool deleteFile(std::string_view path, LogBase& log) {
  // The removal runs before `isRemoved` is entered, being its argument; the helper only judges the
  // outcome.
  if (isRemoved(path, platform::removeFile(path), log)) return true;

  log.logData("failedToDeleteFilepath", path);
  return false;
}

bool removeDir(std::string_view path, LogBase& log) {
  return isRemoved(path, platform::removeDirectory(path), log);
}

bool mayDeleteTree(std::string_view path, LogBase& log) {
  if (containsChar(path, '*')) return log.fail("Cannot use wildcards when deleting a directory tree.");
  // Comparing the canonical form also catches the root in other spellings, such as "//", "/." or
  // "/a/..".
  if (path.empty() || _qvFilePath::canonicalizePath(path) == "/") {
    return log.fail("Cannot delete the directory tree of an empty path or of the root.");
  }
  return true;
}

bool deleteDirTree(std::string_view path, LogBase& log) {
  if (!mayDeleteTree(path, log)) return false;

  // With a '/' at its end, a link would be followed.
  path = trimmedRight(path, "/");

  LogNull quiet;
  // A link to a directory is deleted as a link, and the tree it leads to stays. The log is quiet
  // because a missing path is no failure here.
  if (getFileType(path, quiet) == FileType::Symlink) return deleteFile(path, log);

  std::string failedPath;
  // A failure to empty the directory does not end the call: `removeDir` decides, and it succeeds
  // if the directory is missing.
  if (!succeeded(platform::emptyDirectory(path, failedPath), log))
    log.logData("failedToDeleteFile", failedPath);
  if (removeDir(path, log)) return true;

  log.logData("failedToDeleteDir", path);
  return false;
}

void deleteMatchingFiles(std::string_view pattern, bool listOnly, LogBase& log) {
  // "*.*" is a fixed marker and is not matched against names: files without a dot are deleted as
  // well.
  if (_qvFilePath::getLocalName(pattern) != "*.*") {
    log.logError("expected wildcarded path ending in *.*");
    log.logData("deleteMatchingPath", pattern);
    return;
  }

  const std::string_view directory = _qvFilePath::getLocalDirectory(pattern);
  std::vector<platform::DirectoryEntry> entries;
  // For a bare "*.*" the directory is empty, so "." is listed, while `joinLocal` below gives the
  // plain entry names.
  if (platform::listDirectory(directory.empty() ? "." : directory, entries)) return;

  for (const platform::DirectoryEntry& entry : entries) {
    if (entry.kind == FileKind::Directory) continue;

    const std::string path = _qvFilePath::joinLocal(directory, entry.name);
    log.logData("deleteFile", path);
    // The result is ignored so that one file that cannot be deleted does not keep the others.
    if (!listOnly) deleteFile(path, log);
  }
}

bool renameFile(std::string_view from, std::string_view to, LogBase& log) {
  return move(from, to, IfExists::Fail, log);
}

bool moveFileReplace(std::string_view from, std::string_view to, LogBase& log) {
  return move(from, to, IfExists::Replace, log);
}

bool copyFile(std::string_view from, std::string_view to, bool failIfExists, LogBase& log) {
  QuorvanHandle source;
  // Only a regular file, or a link to one: a pipe would wait on a writer, a device read without end.
  const std::optional<FileStatus> status =
      source.openRegularForRead(from, log) ? source.getStatus() : std::nullopt;
  if (!status) return false;

  // The files are compared by identity, not by path, so another link to the source is recognised
  // too. This must come before the target is opened for writing.
  if (const std::optional<FileStatus> existing = getStatus(to); existing && existing->isSameFile(*status)) {
    return log.fail("The source and the destination are the same file.");
  }
  return failIfExists ? copyToNewFile(source, *status, to, log) : copyOverFile(source, *status, to, log);
}

bool createSymlink(std::string_view target, std::string_view link, LogBase& log) {
  // The system resolves a relative link target from the link's own folder, not from the current
  // directory. In "/w", a link "sub/l" to "a" would lead to "/w/sub/a"; stored in full it leads to
  // "/w/a".
  const std::string fullTarget = _qvFilePath::getFullPath(target);
  if (log.isVerbose()) {
    log.logData("targetPath", target);
    log.logData("linkPath", link);
    log.logData("targetFull", fullTarget);
  }

  const std::optional<FileStatus> status = getStatus(fullTarget, log);
  if (!status) return log.fail("Failed to get target file attributes.");
  if (log.isVerbose()) log.logDataLong("targetIsDirectory", status->kind == FileKind::Directory);

  return succeeded(platform::createSymlink(fullTarget, link), log);
}

bool createDir(std::string_view path, LogBase& log) {
  const std::error_code error = platform::createDirectory(path);
  const LogContextExitor context{log, "createDirWin32", static_cast<bool>(error)};
  return succeeded(error, log);
}

bool ensureDir(std::string_view path, LogBase& log, std::vector<std::string>* created) {
  path = trimmedRight(path, "/");
  // After the trimming an empty path means the root or the current directory, where nothing needs
  // making. The single attempt covers the common case of one missing level; its error is not
  // logged, since the walk below tries again.
  if (path.empty() || isDirectory(path) || !ensureDirExists(path, created)) return true;

  const LogContextExitor context{log, "ensureDir", log.isVerbose()};
  // The search starts at 1 to pass over a leading '/'. For "/a/b/c" the loop ensures "/a" and
  // "/a/b", and the last level follows after it, so parents come before children in `created` too.
  for (size_t end = path.find('/', 1); end != std::string_view::npos; end = path.find('/', end + 1)) {
    if (!succeeded(ensureDirExists(path.substr(0, end), created), log)) {
      return log.fail("Cannot ensure directory existence (2)", "path", path.substr(0, end));
    }
  }

  if (succeeded(ensureDirExists(path, created), log)) return true;
  const bool isNested = path.find('/', 1) != std::string_view::npos;
  return log.fail(
      isNested ? "Cannot ensure directory existence (3)" : "Cannot ensure directory existence (1)", "path",
      path);
}

bool ensureFile(std::string_view filePath, LogBase& log, std::vector<std::string>* created) {
  // A bare file name has an empty directory, with which `ensureDir` succeeds at once.
  return ensureDir(_qvFilePath::getLocalDirectory(filePath), log, created);
}

}  // namespace quorvan::FileSys
