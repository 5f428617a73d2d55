/*
 * Turns the entry names of an archive into paths below one root folder, makes the directories they
 * need and writes the files. ExtractionFolder joins a name to the root, then creates the path
 * level by level and remembers in m_known the levels that it made or found. ExtractedFile takes
 * such a path through create, writes and commit; until commit succeeds, m_unfinishedPath names
 * what the destructor has to remove.
 */
#include "archive/extraction.h"

#include "core/ascii.h"
#include "core/log_base.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "files/fs/temp_file.h"
#include "platform/file_system.h"

namespace quorvan {

ExtractionFolder::ExtractionFolder(std::string_view directory)
    : m_root{_qvFilePath::joinLocal(directory.empty() ? "." : directory, "")} {
  // makeDirectory counts on this slash: it looks for the next level from m_root.size() on.
  if (!m_root.ends_with('/')) m_root += '/';
}

std::optional<std::string> ExtractionFolder::pathOf(std::string_view entryName, LogBase& log) const {
  return _qvFilePath::checkedJoin(m_root, entryName, log);
}

bool ExtractionFolder::makeDirectory(std::string_view path, LogBase& log) {
  m_accessDenied = false;
  if (!m_hasRoot && !FileSys::ensureDir(m_root, log)) return false;
  m_hasRoot = true;

  path = trimmedRight(path, "/");
  if (m_known.contains(std::string{path})) return true;

  // With root "out/" and path "out/a/b", end stops at 5 and then 7, making "out/a" and then
  // "out/a/b".
  for (size_t end = m_root.size(); end < path.size(); ++end) {
    end = std::min(path.find('/', end), path.size());
    if (!makeLevel(std::string{path.substr(0, end)}, log)) return false;
  }
  return true;
}

bool ExtractionFolder::makeParents(std::string_view filePath, LogBase& log) {
  if (filePath.size() <= m_root.size()) return log.fail("The entry has no name.");
  return makeDirectory(_qvFilePath::getLocalDirectory(filePath), log);
}

bool ExtractionFolder::makeLevel(const std::string& path, LogBase& log) {
  if (m_known.contains(path)) return true;

  if (const std::error_code error = platform::createDirectory(path)) {
    platform::FileStatus status;
    // A true result is an error: nothing could be examined at the path, so the failure to create
    // it is what gets reported.
    if (platform::fileStatus(path, platform::Links::Keep, status)) {
      m_accessDenied = openErrorOf(error) == OpenError::AccessDenied;
      return succeeded(error, log);
    }
    // Links::Keep describes the link and not its target, so a link to a directory does not pass
    // for a directory.
    if (status.kind == platform::FileKind::Symlink) {
      return log.fail("Refusing to extract through a symbolic link.", "path", path);
    }
    if (status.kind != platform::FileKind::Directory) return log.fail("Not a directory.", "path", path);
  }
  m_known.insert(path);
  return true;
}

ExtractedFile::~ExtractedFile() {
  if (!m_unfinishedPath.empty()) (void)platform::removeFile(m_unfinishedPath);
}

bool ExtractedFile::create(const std::string& path, uint32_t permissions, LogBase& log) {
  m_path = path;

  // Neither the exclusive creation nor the renaming of a neighbour follows a link.
  platform::FileStatus existing;
  if (platform::fileStatus(path, platform::Links::Keep, existing)) {
    const platform::OpenOptions options{platform::FileAccessMode::Write, platform::FileDisposition::CreateNew,
                                        permissions};
    // The path is noted only once the file is open, so a failed creation never makes the
    // destructor delete someone else's file.
    if (m_file.open(path, options, log)) m_unfinishedPath = path;
  } else {
    // The temporary file lies beside the target, so the existing file stays whole until commit
    // renames over it.
    const std::string_view directory = _qvFilePath::getLocalDirectory(path);
    m_unfinishedPath =
        FileSys::createTempFile(directory, ".quorvan.part", m_file, log, permissions).value_or("");
  }
  return !m_unfinishedPath.empty();
}

bool ExtractedFile::commit(int64_t accessed, int64_t modified, LogBase& log) {
  // A file system that keeps no times still gets the data.
  (void)m_file.setFileTimes({accessed}, {modified}, log);
  if (!m_file.closeHandle(log)) return false;

  // Equal paths mean that the file was created in place. After a failure the unfinished path stays
  // set, so the destructor cleans up.
  if (m_unfinishedPath != m_path &&
      !succeeded(platform::renamePath(m_unfinishedPath, m_path, platform::IfExists::Replace), log)) {
    return false;
  }
  m_unfinishedPath.clear();
  return true;
}

bool ExtractedFile::_writeBytes(ByteView bytes, _qvIoParams&, LogBase& log) {
  return m_file.writeBytes(bytes, log);
}

}  // namespace quorvan
