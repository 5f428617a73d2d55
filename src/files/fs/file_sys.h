#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "files/time/sys_time.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace quorvan {
class OutputFile;
class ReplacedFiles;
}  // namespace quorvan

// Files and directories by their local path. Failures are logged with the system's reason.
namespace quorvan::FileSys {

// Whole files

// Reads on to the real end, whatever size the file claims. Only a regular file (or a link to one) is read: a
// pipe, a socket, a device or a directory at the path reads nothing, without waiting for a pipe's other end,
// and is logged.
[[nodiscard]] std::optional<DataBuffer> readEntireFile(std::string_view path, LogBase& log);

// Replaces the file, or the one that a link names, by a new one with its permissions. After a failure, such
// as a full disk, an earlier file is as it was.
[[nodiscard]] bool writeEntireFile(std::string_view path, ByteView bytes, LogBase& log);
[[nodiscard]] bool writeFileWithHeader(std::string_view path, ByteView header, ByteView data, LogBase& log);

// Names from outside (a message, a page, an archive), joined under a caller's `directory` by the checked
// join. Nothing is ever written through a link: where a folder between `directory` and the file is one, the
// write is refused, and a link at the file's name, whatever it leads to, is replaced by the file; each is
// logged. A pipe, a socket or a device at the name fails the write and stays: nothing is written into it,
// and nothing waits for a pipe's other end. The folders are
// opened one at a time from `directory` and held, so that a folder swapped for a link meanwhile is not
// followed either. Those that are missing are made, and added to `createdDirs`, top first.
[[nodiscard]] bool writeOutsideName(std::string_view directory, std::string_view path, ByteView bytes,
                                    LogBase& log, std::vector<std::string>* createdDirs = nullptr);

// The same for a file that is written as it arrives: `file` is begun at `path` as `writeOutsideName` would
// write it, and takes its place when committed.
[[nodiscard]] bool createOutsideName(std::string_view directory, std::string_view path, OutputFile& file,
                                     LogBase& log, std::vector<std::string>* createdDirs = nullptr,
                                     std::optional<uint32_t> permissions = {});

// A file at a name from outside, read as `writeOutsideName` would reach it: no link below `directory` is
// followed, the file's name included, and only a regular file is read; a pipe, a socket or a device there
// fails the read at once, without waiting for a pipe's other end. Each refusal is logged.
[[nodiscard]] std::optional<DataBuffer> readOutsideName(std::string_view directory, std::string_view path,
                                                        LogBase& log);

// Where a regular file stands at `path` below `directory`, reached as `writeOutsideName` reaches it, it is
// noted in `files`, which can put it back after a write over it. True where nothing needs keeping (no file
// or no folder there); false, with a log line, where the file cannot be kept.
[[nodiscard]] bool keepOutsideFile(std::string_view directory, std::string_view path, ReplacedFiles& files,
                                   LogBase& log);

// A file to continue, reached as `createOutsideName` reaches its file; a link, a pipe, a socket or a device
// at its name fails the call.
[[nodiscard]] bool appendOutsideName(std::string_view directory, std::string_view path, OutputFile& file,
                                     LogBase& log);

// The folder `path` below `directory`, made where it is missing as `createOutsideName` makes the folders on
// its way.
[[nodiscard]] bool ensureOutsideDir(std::string_view directory, std::string_view path, LogBase& log,
                                    std::vector<std::string>* createdDirs = nullptr);

// Makes the folder `path` below `directory` read-only, reached as `ensureOutsideDir` reaches it.
[[nodiscard]] bool makeOutsideDirReadOnly(std::string_view directory, std::string_view path, LogBase& log);

// The times of a file written by `createOutsideName`, reached the same way; a link there keeps those of what
// it leads to.
[[nodiscard]] bool setOutsideFileTimes(std::string_view directory, std::string_view path,
                                       QuorvanFileTime lastAccess, QuorvanFileTime lastModified,
                                       LogBase& log);

// False, with a log line, where `path` or a folder between `directory` and it is a link.
[[nodiscard]] bool noLinkBelow(std::string_view directory, std::string_view path, LogBase& log);

// Creates a missing file, unless there is nothing to append. After a failure the file has its earlier length.
[[nodiscard]] bool appendToFile(std::string_view path, ByteView bytes, LogBase& log);

// Queries. All but `getFileType` follow links.

// Scripts see the numbers of both.
enum class Existence { Unknown = -1, Missing = 0, Exists = 1 };
enum class FileType {
  Unknown = -1,
  Missing = 0,
  Regular = 1,
  Directory = 2,
  Symlink = 3,
  Shortcut = 4,
  Other = 99
};

// Kind, size, permissions and times.
[[nodiscard]] std::optional<platform::FileStatus> getStatus(std::string_view path);
[[nodiscard]] std::optional<platform::FileStatus> getStatus(std::string_view path, LogBase& log);

// With `Links::Keep` a link is a name that exists, even one that leads nowhere or to itself.
Existence checkExistence(std::string_view path, LogBase& log,
                         platform::Links links = platform::Links::Follow);

// A link that leads nowhere or round in a circle holds no file. The download walks count it as there where
// being there is all that counts, and elsewhere put the downloaded file in its place.
[[nodiscard]] bool isLinkToNothing(std::string_view path);

// Also true when it cannot be told.
[[nodiscard]] bool fileExists(std::string_view path);
[[nodiscard]] bool isDirectory(std::string_view path);

// Never `Shortcut`: that takes a look inside, see shell_link.h.
FileType getFileType(std::string_view path, LogBase& log);

// A directory has no size.
[[nodiscard]] std::optional<uint64_t> fileSize64(std::string_view path, LogBase& log);
[[nodiscard]] std::optional<QuorvanFileTime> getFileLastModTime(std::string_view path, LogBase& log);

// The absolute path of the file that the link leads to in the end.
[[nodiscard]] std::optional<std::string> getSymlinkTarget(std::string_view path, LogBase& log);

std::string getCurrentDir();

// Changes

[[nodiscard]] bool setCurrentDir(std::string_view path);

// The bits within 0777, less the umask.
[[nodiscard]] bool setUnixPermissions(std::string_view path, uint32_t permissions, LogBase& log);

// A creation time cannot be set. `setLastModTime` gives the access time the same value.
[[nodiscard]] bool setFileTimes(std::string_view path, QuorvanFileTime lastAccess,
                                QuorvanFileTime lastModified, LogBase& log);
[[nodiscard]] bool setLastModTime(std::string_view path, QuorvanFileTime time, LogBase& log);

// Deleting what is missing succeeds. A link is removed and never followed.
bool deleteFile(std::string_view path, LogBase& log);
[[nodiscard]] bool removeDir(std::string_view path, LogBase& log);
[[nodiscard]] bool deleteDirTree(std::string_view path, LogBase& log);

// What `deleteDirTree` asks first: it refuses an empty path, the root, and wildcards.
[[nodiscard]] bool mayDeleteTree(std::string_view path, LogBase& log);

// Deletes, or only logs, all but the subdirectories of a directory, whose path is given with "/*.*" at its
// end.
void deleteMatchingFiles(std::string_view pattern, bool listOnly, LogBase& log);

// Both move a file across file systems too. Only the second replaces one that is there.
[[nodiscard]] bool renameFile(std::string_view from, std::string_view to, LogBase& log);
[[nodiscard]] bool moveFileReplace(std::string_view from, std::string_view to, LogBase& log);

// The copy keeps the modification time. Copying a file onto itself fails and changes nothing.
[[nodiscard]] bool copyFile(std::string_view from, std::string_view to, bool failIfExists, LogBase& log);

// The target must exist, and is stored as an absolute path.
[[nodiscard]] bool createSymlink(std::string_view target, std::string_view link, LogBase& log);

// Directory chains

// One level, which must not exist yet.
[[nodiscard]] bool createDir(std::string_view path, LogBase& log);

// Succeeds exactly when a directory is there afterwards. Those that it made are added to `created`, top
// first.
[[nodiscard]] bool ensureDir(std::string_view path, LogBase& log,
                             std::vector<std::string>* created = nullptr);

// `ensureDir` for the directory that a file is to be created in.
[[nodiscard]] bool ensureFile(std::string_view filePath, LogBase& log,
                              std::vector<std::string>* created = nullptr);

}  // namespace quorvan::FileSys
