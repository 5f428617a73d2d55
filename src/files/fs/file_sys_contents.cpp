/*
 * Reads and writes files, either at a plain path or below a directory that the caller names. Apart
 * from noLinkBelow, which only looks at paths, the functions of the second kind start with
 * openOutsideFolder: it checks the path against the directory and walks down to the file's folder,
 * and they then work on the last name through that open folder. Reading leaves missing folders
 * missing, while writing has them made. New contents go through OutputFile and count as written
 * only once its commit has succeeded.
 */
#include <algorithm>

#include "core/log_base.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "files/fs/replaced_links.h"
#include "files/io/file_handle.h"
#include "files/io/file_output.h"
#include "platform/file_system.h"
#include "platform/folder.h"

namespace quorvan::FileSys {
namespace {

bool failWrite(std::string_view path, std::string_view message, LogBase& log) {
  log.logData("filename", path);
  return log.fail(message);
}

// The folders below the caller's `directory`, opened one name at a time, so that no link met below it is
// followed, not even one that takes a folder's place while the walk goes on. Missing folders are made, unless
// `make` is false. With `leaf`, the last name of `path` is the file's, and is left to the caller.
std::optional<platform::Folder> openOutsideFolder(std::string_view directory, std::string_view path,
                                                  LogBase& log, std::vector<std::string>* createdDirs,
                                                  std::string_view* leaf, bool make = true) {
  const auto refuse = [&](std::string_view message) -> std::optional<platform::Folder> {
    (void)failWrite(path, message, log);
    return std::nullopt;
  };
  constexpr std::string_view outside = "The file's path does not lie in the directory.";
  const bool here = directory.empty() || directory == ".";
  std::string_view rest = path;
  if (here) {
    if (path.starts_with('/')) return refuse(outside);
  } else {
    if (!path.starts_with(directory)) return refuse(outside);
    rest.remove_prefix(directory.size());
    // The prefix has to end at a whole name: for the directory "out", "out/a.txt" leaves "/a.txt"
    // and passes, while "outer/a.txt" leaves "er/a.txt" and is refused.
    if (!rest.empty() && !rest.starts_with('/') && !directory.ends_with('/')) return refuse(outside);
  }
  if (leaf) {
    // For "/a/b.txt" the leaf is "b.txt" and "/a/" stays for the walk. A path that ends in '/'
    // gives an empty leaf.
    const size_t slash = rest.rfind('/');
    *leaf = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    rest.remove_suffix(leaf->size());
    if (*leaf == ".") *leaf = {};
  }

  const std::string root{here ? std::string_view{"."} : directory};
  // isDirectory follows links, so a link to a folder passes this test as the root; links are
  // refused from the first name below it.
  if (!isDirectory(root) && (!make || !ensureDir(root, log, createdDirs))) {
    if (!make) log.logData("directory", root);
    return std::nullopt;
  }
  platform::Folder folder;
  if (!succeeded(folder.open(root), log)) {
    log.logData("directory", root);
    return std::nullopt;
  }

  std::string current{root};
  for (; !rest.empty();) {
    const std::string_view element = rest.substr(0, rest.find('/'));
    // Takes the slash along with the name. The last name may have none, and min keeps the cut
    // within `rest`.
    rest.remove_prefix(std::min(element.size() + 1, rest.size()));
    if (element.empty() || element == ".") continue;
    // A ".." would climb back out of the folder reached so far, so it is refused even where the
    // path as a whole stays inside, as in "out/a/../b".
    if (element == "..") return refuse(outside);
    if (!current.ends_with('/')) current += '/';
    current += element;

    platform::Folder child;
    bool made = false;
    const std::error_code error = folder.openChild(element, make, child, made);
    if (error == std::errc::too_many_symbolic_link_levels) {
      log.logData("link", current);
      return refuse(make
                        ? "A folder on the way to the file is a symbolic link: nothing is written through it."
                        : "A folder on the way to the file is a symbolic link: nothing is read through it.");
    }
    if (!make && error) {
      (void)succeeded(error, log);
      log.logData("dir", current);
      return refuse("A folder on the way to the file cannot be opened.");
    }
    if (!succeeded(error, log)) {
      log.logData("dir", current);
      return refuse("Failed to create directory");
    }
    // Only folders that this walk made are added, parents before children, so a caller can remove
    // them from the back.
    if (made && createdDirs) createdDirs->push_back(current);
    folder = std::move(child);
  }
  return folder;
}

}  // namespace

std::optional<DataBuffer> readEntireFile(std::string_view path, LogBase& log) {
  QuorvanHandle file;
  DataBuffer bytes;
  if (!file.openRegularForRead(path, log) || !bytes.appendRestOfFile(file, log)) return std::nullopt;
  return bytes;
}

// The walk runs with `make` false, so a read leaves no new folders behind. The file is opened by
// its last name inside the folder found.
std::optional<DataBuffer> readOutsideName(std::string_view directory, std::string_view path, LogBase& log) {
  std::string_view leaf;
  const std::optional<platform::Folder> folder =
      openOutsideFolder(directory, path, log, nullptr, &leaf, false);
  if (!folder) return std::nullopt;
  if (leaf.empty()) {
    (void)failWrite(path, "The path names no file.", log);
    return std::nullopt;
  }

  QuorvanHandle file;
  DataBuffer bytes;
  if (!file.openIn(*folder, leaf, {}, path, log)) {
    if (file.getSystemError() == std::errc::too_many_symbolic_link_levels)
      log.logError("A symbolic link stands at the file's name: it is not followed, and nothing is read.");
    else if (file.getSystemError() == std::errc::operation_not_supported)
      log.logError("A pipe, a socket or a device stands at the file's name: nothing is read from it.");
    return std::nullopt;
  }
  if (!bytes.appendRestOfFile(file, log)) return std::nullopt;
  return bytes;
}

// The number in the message tells the stages apart: (7) when the file could not be created, (1)
// when writing or committing failed.
bool writeEntireFile(std::string_view path, ByteView bytes, LogBase& log) {
  OutputFile file;
  _qvIoParams io;
  if (!file.create(path, log)) return failWrite(path, "Failed to write complete file (7)", log);
  if (file.writeBytes(bytes, io, log) && file.commit(log)) return true;
  return failWrite(path, "Failed to write complete file (1)", log);
}

bool writeFileWithHeader(std::string_view path, ByteView header, ByteView data, LogBase& log) {
  OutputFile file;
  _qvIoParams io;
  if (!file.create(path, log)) return false;
  if (!file.writeBytes(header, io, log)) return log.fail("Failed to write header");
  if (!file.writeBytes(data, io, log)) return log.fail("Failed to write file data after header.");
  return file.commit(log);
}

// Goes by path and holds no folder open, so the answer is about the time of the call. The
// directory itself is not looked at, but the last name is: for "out" and "out/a/b.txt", the names
// tested are "out/a" and "out/a/b.txt".
bool noLinkBelow(std::string_view directory, std::string_view path, LogBase& log) {
  if (!path.starts_with(directory))
    return failWrite(path, "The file's path does not lie in the directory.", log);

  std::string current{directory};
  for (std::string_view rest = path.substr(directory.size()); !rest.empty();) {
    const std::string_view element = rest.substr(0, rest.find('/'));
    rest.remove_prefix(std::min(element.size() + 1, rest.size()));
    if (element.empty() || element == ".") continue;
    if (!current.empty() && !current.ends_with('/')) current += '/';
    current += element;

    platform::FileStatus status;
    // Below a name that is missing there can be no link, so the walk can end here.
    if (platform::fileStatus(current, platform::Links::Keep, status)) return true;  // made as it is written
    if (status.kind == platform::FileKind::Symlink) {
      log.logData("link", current);
      return failWrite(
          path, "A folder on the way to the file is a symbolic link: nothing is written through it.", log);
    }
  }
  return true;
}

bool createOutsideName(std::string_view directory, std::string_view path, OutputFile& file, LogBase& log,
                       std::vector<std::string>* createdDirs, std::optional<uint32_t> permissions) {
  std::string_view leaf;
  std::optional<platform::Folder> folder = openOutsideFolder(directory, path, log, createdDirs, &leaf);
  if (!folder) return false;
  if (leaf.empty()) return failWrite(path, "The path names no file.", log);

  platform::FileStatus status;
  // A false error code means that something stands at the name. Unlike a link among the folders,
  // one at the file's own name is no reason to refuse; it is only logged.
  if (!folder->status(leaf, status) && status.kind == platform::FileKind::Symlink) {
    log.logInfo(
        "A symbolic link stands at the file's name: the file takes its place, and nothing is written "
        "where it leads.");
    log.logData("link", path);
  }
  if (file.createIn(std::move(*folder), leaf, path, log, permissions)) return true;
  return failWrite(path, "Failed to write complete file (7)", log);
}

// Has to run before the name is written, since `files` notes what stands there now. True also
// means that there was nothing to keep: no folder, no file name, or something other than a regular
// file. False comes only from `files.note`.
bool keepOutsideFile(std::string_view directory, std::string_view path, ReplacedFiles& files, LogBase& log) {
  // A folder that does not exist yet is an ordinary case here, so what the walk logs is dropped.
  LogNull quiet;
  std::string_view leaf;
  const std::optional<platform::Folder> folder =
      openOutsideFolder(directory, path, quiet, nullptr, &leaf, false);
  platform::FileStatus status;
  if (!folder || leaf.empty() || folder->status(leaf, status) || status.kind != platform::FileKind::Regular)
    return true;
  return files.note(*folder, _qvFilePath::getLocalDirectory(path), leaf, std::string{path}, log);
}

bool appendOutsideName(std::string_view directory, std::string_view path, OutputFile& file, LogBase& log) {
  std::string_view leaf;
  const std::optional<platform::Folder> folder = openOutsideFolder(directory, path, log, nullptr, &leaf);
  if (!folder) return false;
  if (leaf.empty()) return failWrite(path, "The path names no file.", log);
  return file.openForAppendIn(*folder, leaf, path, log);
}

// No leaf is asked for, so the last name of the path counts as a folder too and is made like the
// others.
bool ensureOutsideDir(std::string_view directory, std::string_view path, LogBase& log,
                      std::vector<std::string>* createdDirs) {
  return openOutsideFolder(directory, path, log, createdDirs, nullptr).has_value();
}

bool writeOutsideName(std::string_view directory, std::string_view path, ByteView bytes, LogBase& log,
                      std::vector<std::string>* createdDirs) {
  OutputFile file;
  _qvIoParams io;
  if (!createOutsideName(directory, path, file, log, createdDirs)) return false;
  if (file.writeBytes(bytes, io, log) && file.commit(log)) return true;
  return failWrite(path, "Failed to write complete file (1)", log);
}

// The permissions change through the open folder, so they fall on the very folder that the walk
// reached. `make` keeps its default, so a missing folder is made first.
bool makeOutsideDirReadOnly(std::string_view directory, std::string_view path, LogBase& log) {
  const std::optional<platform::Folder> folder = openOutsideFolder(directory, path, log, nullptr, nullptr);
  if (!folder) return false;
  if (succeeded(folder->removeWritePermissions(), log)) return true;
  return failWrite(path, "Failed to make the directory read-only.", log);
}

bool setOutsideFileTimes(std::string_view directory, std::string_view path, QuorvanFileTime lastAccess,
                         QuorvanFileTime lastModified, LogBase& log) {
  std::string_view leaf;
  const std::optional<platform::Folder> folder = openOutsideFolder(directory, path, log, nullptr, &leaf);
  if (!folder || leaf.empty()) return false;
  if (succeeded(folder->setTimes(leaf, lastAccess.unixTime, lastModified.unixTime), log)) return true;
  return failWrite(path, "Failed to set the file's times.", log);
}

bool appendToFile(std::string_view path, ByteView bytes, LogBase& log) {
  // Nothing to add means success before the file is opened, so an empty append does not create a
  // missing file.
  if (bytes.empty()) return true;

  OutputFile file;
  _qvIoParams io;
  if (!file.openForAppend(path, log)) return false;
  if (file.writeBytes(bytes, io, log) && file.commit(log)) return true;

  // Cut off what did fit, so that the caller can try again with all the bytes.
  if (file.isOpen()) (void)file.resetOutput(log);
  return failWrite(path, "Failed to write complete file (2)", log);
}

}  // namespace quorvan::FileSys
