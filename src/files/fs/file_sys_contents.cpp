#include <algorithm>

#include "core/log_base.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "files/io/file_handle.h"
#include "files/io/file_output.h"
#include "platform/file_system.h"

namespace quorvan::FileSys {
namespace {

bool failWrite(std::string_view path, std::string_view message, LogBase& log) {
  log.logData("filename", path);
  return log.fail(message);
}

// Beside the file that a link names, so that the link stays and points to the new content.
bool createReplacement(std::string_view path, OutputFile& file, LogBase& log) {
  std::string resolved;
  if (!platform::isKernelPath(path) && !platform::realPath(path, resolved)) path = resolved;
  return file.create(path, log);
}

}  // namespace

std::optional<DataBuffer> readEntireFile(std::string_view path, LogBase& log) {
  QuorvanHandle file;
  DataBuffer bytes;
  if (!file.openForRead(path, log) || !bytes.appendRestOfFile(file, log)) return std::nullopt;
  return bytes;
}

bool writeEntireFile(std::string_view path, ByteView bytes, LogBase& log) {
  OutputFile file;
  _qvIoParams io;
  if (!createReplacement(path, file, log)) return failWrite(path, "Failed to write complete file (7)", log);
  if (file.writeBytes(bytes, io, log) && file.commit(log)) return true;
  return failWrite(path, "Failed to write complete file (1)", log);
}

bool writeFileWithHeader(std::string_view path, ByteView header, ByteView data, LogBase& log) {
  OutputFile file;
  _qvIoParams io;
  if (!createReplacement(path, file, log)) return false;
  if (!file.writeBytes(header, io, log)) return log.fail("Failed to write header");
  if (!file.writeBytes(data, io, log)) return log.fail("Failed to write file data after header.");
  return file.commit(log);
}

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
                       std::vector<std::string>* createdDirs) {
  if (!noLinkBelow(directory, _qvFilePath::getLocalDirectory(path), log) ||
      !ensureFile(path, log, createdDirs))
    return false;

  platform::FileStatus status;
  if (!platform::fileStatus(path, platform::Links::Keep, status) &&
      status.kind == platform::FileKind::Symlink) {
    log.logInfo(
        "A symbolic link stands at the file's name: the file takes its place, and nothing is written "
        "where it leads.");
    log.logData("link", path);
  }
  if (file.create(path, log, {}, platform::Links::Keep)) return true;
  return failWrite(path, "Failed to write complete file (7)", log);
}

bool writeOutsideName(std::string_view directory, std::string_view path, ByteView bytes, LogBase& log,
                      std::vector<std::string>* createdDirs) {
  OutputFile file;
  _qvIoParams io;
  if (!createOutsideName(directory, path, file, log, createdDirs)) return false;
  if (file.writeBytes(bytes, io, log) && file.commit(log)) return true;
  return failWrite(path, "Failed to write complete file (1)", log);
}

bool appendToFile(std::string_view path, ByteView bytes, LogBase& log) {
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
