#include "archive/extraction_folder.h"

#include "core/log_base.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "files/io/file_handle.h"
#include "files/io/file_output.h"
#include "platform/file_system.h"

namespace quorvan {

using FileSys::FileType;

ExtractionFolder::~ExtractionFolder() {
  LogNull quiet;
  finish(false, quiet);
}

void ExtractionFolder::finish(bool finished, LogBase& log) {
  if (!finished && !m_replacedLinks.empty()) {
    log.logInfo("Putting back the links at entries' names that this extraction replaced.");
    m_replacedLinks.putBack(log);
  }
  m_replacedLinks = {};
}

bool ExtractionFolder::ensureDirectory(std::string_view name, LogBase& log) {
  m_error = {};
  const std::optional<std::string> relative = _qvFilePath::checkedJoin("", name, log);
  return relative && ensureRelative(*relative, log);
}

std::optional<std::string> ExtractionFolder::prepareFile(std::string_view name, LogBase& log) {
  m_error = {};
  const std::optional<std::string> relative = _qvFilePath::checkedJoin("", name, log);
  if (!relative) return std::nullopt;

  std::string path = _qvFilePath::joinLocal(m_root, *relative);
  if (!ensureRelative(_qvFilePath::getLocalDirectory(*relative), log)) {
    return log.fail("Failed to ensure directory exists.", "filePath", path);
  }
  return path;
}

bool ExtractionFolder::failForName(std::error_code error, const std::string& path, LogBase& log) {
  m_error = error;
  return log.fail("The name is too long for the file system.", "filePath", path);
}

bool ExtractionFolder::createFile(std::string_view name, OutputFile& output, LogBase& log,
                                  std::optional<uint32_t> permissions) {
  const std::optional<std::string> path = prepareFile(name, log);
  if (!path) return false;

  LogNull quiet;
  if (output.createNew(*path, quiet, permissions)) return true;
  const std::error_code error = output.handle().getSystemError();
  if (error == std::errc::filename_too_long) return failForName(error, *path, log);
  const FileType type = FileSys::getFileType(*path, log);
  if (type == FileType::Regular) return output.create(*path, log, permissions);
  // A link goes only when the file takes its place, so that an extraction that stops leaves it as it was.
  if (type == FileType::Symlink) {
    m_replacedLinks.note(*path);
    return output.create(*path, log, permissions, platform::Links::Keep);
  }
  return FileSys::deleteFile(*path, log) && output.createNew(*path, log, permissions);
}

bool ExtractionFolder::createStagedFile(std::string_view name, OutputFile& output, LogBase& log) {
  const std::optional<std::string> path = prepareFile(name, log);
  if (!path) return false;

  // The temporary name is short, so the file system would refuse this name only when it is put in place.
  platform::FileStatus status;
  const std::error_code error = platform::fileStatus(*path, platform::Links::Keep, status);
  if (error == std::errc::filename_too_long) return failForName(error, *path, log);
  if (!error && status.kind == platform::FileKind::Symlink) m_replacedLinks.note(*path);
  return output.create(*path, log, {}, platform::Links::Keep);
}

bool ExtractionFolder::ensureRelative(std::string_view directory, LogBase& log) {
  m_directoryError = OpenError::None;
  if (directory.ends_with('/')) directory.remove_suffix(1);
  if (!ensureRoot(log)) return false;
  if (directory.empty() || m_ensured.contains(std::string{directory})) return true;

  for (size_t end = 0; end != std::string_view::npos;) {
    end = directory.find('/', end + 1);
    std::string step{directory.substr(0, end)};
    if (m_ensured.contains(step)) continue;
    if (!ensureStep(_qvFilePath::joinLocal(m_root, step), log)) return false;
    m_ensured.insert(std::move(step));
  }
  return true;
}

bool ExtractionFolder::ensureRoot(LogBase& log) {
  if (m_rootExists) return true;
  m_rootExists = FileSys::ensureDir(m_root.empty() ? "." : m_root, log);
  return m_rootExists;
}

bool ExtractionFolder::ensureStep(const std::string& path, LogBase& log) {
  // No link below the root is gone through, wherever it leads: one that leads back inside gives a file a
  // second name, which the checks made on the first do not cover.
  const FileType type = FileSys::getFileType(path, log);
  if (type == FileType::Symlink) {
    return log.fail("A folder on the way is a symbolic link: nothing is extracted through it.", "link", path);
  }
  if (type == FileType::Directory || FileSys::isDirectory(path)) return true;

  // Another process may make the same directory at the same moment.
  const std::error_code error = platform::createDirectory(path);
  if (!error || FileSys::isDirectory(path)) return true;
  m_directoryError = openErrorOf(error);
  m_error = error;
  (void)succeeded(error, log);
  return log.fail("Cannot create the directory.", "path", path);
}

}  // namespace quorvan
