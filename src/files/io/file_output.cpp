#include "files/io/file_output.h"

#include "core/log_base.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "files/fs/temp_file.h"
#include "platform/file_system.h"

namespace quorvan {
namespace {

constexpr std::string_view stagingName = ".quorvan.part";
constexpr platform::OpenOptions exclusiveCreation{platform::FileAccessMode::ReadWrite,
                                                  platform::FileDisposition::CreateNew};

bool isReplaceable(std::string_view path, const std::optional<platform::FileStatus>& existing) {
  if (path.empty() || platform::isKernelPath(path)) return false;
  return !existing || existing->kind == platform::FileKind::Regular;
}

// A name from outside never writes into a pipe, a socket or a device that stands there, nor waits for one:
// the caller's own stays as it is, and the file is not written.
constexpr std::string_view specialFileAtName =
    "A pipe, a socket or a device stands at the file's name: nothing is written into it.";

}  // namespace

OutputFile::~OutputFile() {
  abandon();
}

bool OutputFile::create(std::string_view path, LogBase& log, std::optional<uint32_t> permissions,
                        platform::Links atName) {
  // A caller's own path leads where its links lead: the new file is made beside the one that a link there
  // names, and takes that one's place, so that the link stays and names it.
  std::string resolved;
  platform::FileStatus atPath;
  if (atName == platform::Links::Follow && !platform::isKernelPath(path) &&
      !platform::fileStatus(path, platform::Links::Keep, atPath) &&
      atPath.kind == platform::FileKind::Symlink && !platform::realPath(path, resolved)) {
    path = resolved;
  }
  begin(path);
  std::optional<platform::FileStatus> existing;
  if (atName == platform::Links::Follow) {
    existing = FileSys::getStatus(m_path);
  } else if (platform::FileStatus status; !platform::fileStatus(m_path, platform::Links::Keep, status) &&
                                          status.kind != platform::FileKind::Symlink) {
    existing = status;
    if (status.kind == platform::FileKind::Other && !platform::isKernelPath(m_path))
      return log.fail(specialFileAtName, "filePath", m_path);
  }
  if (!isReplaceable(m_path, existing)) return m_file.openForWrite(m_path, log);

  const uint32_t initial =
      existing ? platform::privateFilePermissions : permissions.value_or(platform::defaultFilePermissions);
  std::optional<std::string> staging =
      FileSys::createTempFile(_qvFilePath::getLocalDirectory(m_path), stagingName, m_file, log, initial);
  if (!staging) return log.fail("Failed to create the output file.", "localWindowsFilePath", m_path);
  m_stagingPath = std::move(*staging);

  // File systems without permissions refuse this, and are written to all the same.
  if (existing) {
    LogNull quiet;
    const uint32_t inherited = existing->permissions | platform::ownerWritePermission;
    (void)m_file.setPermissions(inherited & permissions.value_or(inherited), quiet);
  }
  return true;
}

bool OutputFile::createIn(platform::Folder folder, std::string_view leaf, std::string_view path, LogBase& log,
                          std::optional<uint32_t> permissions) {
  begin(path);
  std::optional<platform::FileStatus> existing;
  if (platform::FileStatus status;
      !folder.status(leaf, status) && status.kind != platform::FileKind::Symlink) {
    existing = status;
  }
  if (existing && existing->kind == platform::FileKind::Directory) {
    return log.fail("A folder stands at the file's name.", "filePath", m_path);
  }
  if (existing && existing->kind != platform::FileKind::Regular)
    return log.fail(specialFileAtName, "filePath", m_path);

  const uint32_t initial =
      existing ? platform::privateFilePermissions : permissions.value_or(platform::defaultFilePermissions);
  std::optional<std::string> staging = FileSys::createTempFileIn(
      folder, _qvFilePath::getLocalDirectory(m_path), stagingName, m_file, log, initial);
  if (!staging) return log.fail("Failed to create the output file.", "localWindowsFilePath", m_path);
  m_stagingPath = std::move(*staging);
  m_folder = std::move(folder);
  m_leaf = leaf;

  if (existing) {
    LogNull quiet;
    const uint32_t inherited = existing->permissions | platform::ownerWritePermission;
    (void)m_file.setPermissions(inherited & permissions.value_or(inherited), quiet);
  }
  return true;
}

bool OutputFile::createInPlace(std::string_view path, LogBase& log) {
  begin(path);
  if (!isReplaceable(m_path, FileSys::getStatus(m_path))) return m_file.openForWrite(m_path, log);

  // Should the name remain, or come back as a link, the exclusive creation says so.
  (void)platform::removeFile(m_path);
  return m_file.open(m_path, exclusiveCreation, log);
}

bool OutputFile::createNewIn(platform::Folder folder, std::string_view leaf, std::string_view path,
                             LogBase& log, std::optional<uint32_t> permissions) {
  begin(path);
  platform::OpenOptions options = exclusiveCreation;
  options.permissions = permissions.value_or(options.permissions);
  if (!m_file.openIn(folder, leaf, options, m_path, log)) return false;
  m_folder = std::move(folder);
  m_leaf = leaf;
  m_isOwnNew = true;
  m_ownNew = m_file.getStatus().value_or(platform::FileStatus{});
  return true;
}

bool OutputFile::openForAppend(std::string_view path, LogBase& log) {
  begin(path);
  if (!m_file.openForAppend(m_path, log)) return false;

  m_start = getPosition().value_or(0);
  return true;
}

bool OutputFile::openForAppendIn(const platform::Folder& folder, std::string_view leaf, std::string_view path,
                                 LogBase& log) {
  begin(path);
  if (!m_file.openIn(folder, leaf,
                     {platform::FileAccessMode::ReadWrite, platform::FileDisposition::OpenOrCreate}, m_path,
                     log)) {
    if (m_file.getSystemError() == std::errc::operation_not_supported) log.logError(specialFileAtName);
    return false;
  }
  if (!m_file.seekToEnd(log)) return false;

  m_start = getPosition().value_or(0);
  return true;
}

bool OutputFile::commit(LogBase& log) {
  if (!isOpen()) return log.fail("Failed to write because file is not open.");

  if (m_isOwnNew && !holdsOwnNew()) {
    log.logError("Something else has taken the file's name while the file was written; it stays there.");
    m_isDamaged = true;
  }
  const bool complete = !m_isDamaged && m_file.closeHandle(log) && (m_stagingPath.empty() || putInPlace(log));
  if (complete) {
    m_stagingPath.clear();
    m_isOwnNew = false;
  }

  abandon();
  if (!complete) return log.fail("Failed to complete the output file.", "filePath", m_path);
  return true;
}

// At a name from outside, what stands there is looked at again as the file takes its place: a pipe, a socket,
// a device or a folder may have come while the file was written, and none is taken away.
bool OutputFile::putInPlace(LogBase& log) {
  if (!m_folder.isOpen()) return FileSys::moveFileReplace(m_stagingPath, m_path, log);
  const std::error_code error = m_folder.renameOverFile(m_stagingPath, m_leaf);
  if (!error) return true;
  if (error == std::errc::operation_not_supported) return log.fail(specialFileAtName, "filePath", m_path);
  if (error == std::errc::is_a_directory)
    return log.fail("A folder stands at the file's name.", "filePath", m_path);
  (void)succeeded(error, log);
  return log.fail("Failed to put the file in place.", "filePath", m_path);
}

// Whether the name still holds the file that `createNewIn` made, which only then is this output's to remove.
bool OutputFile::holdsOwnNew() const {
  platform::FileStatus now;
  return m_ownNew.inode != 0 && !m_folder.status(m_leaf, now) && now.isSameFile(m_ownNew);
}

void OutputFile::abandon() {
  m_file = {};
  if (!m_stagingPath.empty()) {
    (void)(m_folder.isOpen() ? m_folder.remove(m_stagingPath) : platform::removeFile(m_stagingPath));
  }
  if (m_isOwnNew && holdsOwnNew()) (void)m_folder.remove(m_leaf);
  m_isOwnNew = false;
  m_stagingPath.clear();
  m_folder = {};
  m_leaf.clear();
}

std::optional<uint64_t> OutputFile::getPosition() const {
  LogNull quiet;
  return m_file.getFilePosition(quiet);
}

bool OutputFile::seekAbsolute(uint64_t position, LogBase& log) {
  return m_file.setFilePointerAbsolute(position, log);
}

bool OutputFile::seekToEnd(LogBase& log) {
  return m_file.seekToEnd(log);
}

bool OutputFile::resetOutput(LogBase& log) {
  if (m_isWritten && !m_file.truncateAt(m_start, log)) return false;

  m_isWritten = false;
  m_isDamaged = false;
  return true;
}

bool OutputFile::_writeBytes(ByteView bytes, _qvIoParams&, LogBase& log) {
  m_isWritten = true;
  if (m_file.writeBytes(bytes, log)) return true;

  m_isDamaged = true;
  return false;
}

void OutputFile::begin(std::string_view path) {
  abandon();
  m_path = path;
  m_start = 0;
  m_isWritten = false;
  m_isDamaged = false;
}

}  // namespace quorvan
