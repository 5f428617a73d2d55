#include "files/io/file_handle.h"
#include "core/url_object.h"

#include <algorithm>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "platform/clock.h"
#include "platform/file_system.h"

namespace quorvan {

using platform::FileAccessMode;
using platform::FileDisposition;
using platform::SeekOrigin;

namespace {

constexpr uint64_t smallReadSize = 64 * 1024;

// Long enough for another program that holds the file for a moment to let go of it.
constexpr uint32_t deniedRetryDelayMs = 25;

constexpr std::string_view writeOnlyMessage =
    "The file was opened for writing only, as a pipe is by OpenForReadWrite and OpenForAppend: it cannot be "
    "read.";

}  // namespace

OpenError openErrorOf(std::error_code error) {
  using enum std::errc;

  if (!error) return OpenError::None;
  if (error == no_such_file_or_directory || error == not_a_directory) return OpenError::NotFound;

  const bool denied = error == permission_denied || error == operation_not_permitted ||
                      error == read_only_file_system || error == is_a_directory;
  return denied ? OpenError::AccessDenied : OpenError::Other;
}

bool succeeded(std::error_code error, LogBase& log) {
  if (!error) return true;

  log.logWindowsErrorCode(error.value());
  log.logDataHex32("WindowsErrorCode", error.value());
  return false;
}

bool QuorvanHandle::open(std::string_view path, const platform::OpenOptions& options, LogBase& log) {
  m_openError = m_file.open(path, options);
  return reportOpen(path, log);
}

bool QuorvanHandle::openIn(const platform::Folder& folder, std::string_view name,
                           const platform::OpenOptions& options, std::string_view path, LogBase& log) {
  m_openError = m_file.openIn(folder, name, options);
  return reportOpen(path, log);
}

bool QuorvanHandle::openForRead(std::string_view path, LogBase& log) {
  return open(path, {}, log);
}

bool QuorvanHandle::openRegularForRead(std::string_view path, LogBase& log) {
  platform::OpenOptions options;
  options.regularOnly = true;
  if (open(path, options, log)) return true;
  if (m_openError == std::errc::operation_not_supported)
    log.logError("A pipe, a socket or a device stands at the file's name: nothing is read from it.");
  return false;
}

bool QuorvanHandle::openForWrite(std::string_view path, LogBase& log) {
  return openWritable(path, {FileAccessMode::Write, FileDisposition::CreateOrTruncate}, log);
}

bool QuorvanHandle::openForReadWrite(std::string_view path, LogBase& log) {
  constexpr platform::OpenOptions options{FileAccessMode::ReadWrite, FileDisposition::OpenOrCreate};
  if (openWritable(path, options, log)) return true;
  if (getOpenError() != OpenError::AccessDenied) return false;

  platform::sleepMs(deniedRetryDelayMs);
  log.logInfo("Retry after access was denied...");
  return openWritable(path, options, log);
}

bool QuorvanHandle::openForAppend(std::string_view path, LogBase& log) {
  if (!openWritable(path, {FileAccessMode::ReadWrite, FileDisposition::OpenOrCreate}, log)) return false;

  // A pipe or a terminal has no position, and is always at its end.
  uint64_t end = 0;
  const std::error_code error = m_file.seek(0, SeekOrigin::End, end);
  return error == std::errc::invalid_seek || succeeded(error, log);
}

bool QuorvanHandle::openWritable(std::string_view path, const platform::OpenOptions& options, LogBase& log) {
  m_openError = m_file.open(path, options);

  platform::FileStatus before;
  const bool isReadOnly = m_openError == std::errc::permission_denied &&
                          !platform::fileStatus(path, platform::Links::Follow, before) &&
                          before.kind == platform::FileKind::Regular && !before.isWritable();
  if (isReadOnly &&
      !platform::setFilePermissions(path, before.permissions | platform::ownerWritePermission)) {
    m_openError = m_file.open(path, options);
    if (m_openError) (void)platform::setFilePermissions(path, before.permissions);
  }
  platform::FileStatus found;
  if (m_openError == std::errc::no_such_device_or_address &&
      !platform::fileStatus(path, platform::Links::Follow, found) &&
      found.special == platform::SpecialKind::Fifo)
    log.logError("A pipe with no reader stands at the file's name: nothing is written into it.");
  return reportOpen(path, log);
}

bool QuorvanHandle::reportOpen(std::string_view path, LogBase& log) const {
  if (!m_openError) return true;
  if (path.empty()) return log.fail("openFileWin32: file path is empty.");

  log.logError("Failed to open file (3)");
  log.logData("filePath", withPasswordsMasked(path));
  log.logData("osErrorInfo", m_openError.message());
  log.logData("localWindowsFilePath", withPasswordsMasked(path));
  return false;
}

bool QuorvanHandle::closeHandle(LogBase& log) {
  if (!succeeded(m_file.close(), log)) return log.fail("Failed to close the file.");
  return true;
}

std::optional<size_t> QuorvanHandle::readBytes(MutableBytes buffer, LogBase& log) {
  if (!isHandleOpen()) return log.fail("No file is open.");

  size_t count = 0;
  const std::error_code error = m_file.read(buffer, count);
  if (error && m_file.isWriteOnly()) return log.fail(writeOnlyMessage);
  if (!succeeded(error, log)) return std::nullopt;
  return count;
}

std::optional<size_t> QuorvanHandle::readAt(uint64_t offset, MutableBytes buffer, LogBase& log) const {
  if (!isHandleOpen()) return log.fail("No file is open.");

  size_t count = 0;
  const std::error_code error = m_file.readAt(offset, buffer, count);
  if (error && m_file.isWriteOnly()) return log.fail(writeOnlyMessage);
  if (!succeeded(error, log)) return std::nullopt;
  return count;
}

std::optional<size_t> QuorvanHandle::readUpTo(uint64_t maxCount, DataBuffer& appendTo, LogBase& log) {
  const size_t start = appendTo.size();
  size_t total = 0;

  // One byte more than the file claims shows its end at once. One that holds more is read in growing steps.
  uint64_t step = maxCount <= smallReadSize ? maxCount : bytesLeft() + 1;
  for (;;) {
    step = std::min(step, maxCount - total);
    const std::optional<size_t> count = readBytes(appendTo.extend(step), log);
    total += count.value_or(0);
    appendTo.resize(start + (count ? total : 0));

    if (!count) return std::nullopt;
    if (*count < step || total == maxCount) return total;
    step = std::max(smallReadSize, total / 2);
  }
}

uint64_t QuorvanHandle::bytesLeft() const {
  const std::optional<platform::FileStatus> status = getStatus();
  uint64_t position = 0;
  if (!status || m_file.seek(0, SeekOrigin::Current, position)) return 0;
  return status->size - std::min(position, status->size);
}

bool QuorvanHandle::writeBytes(ByteView bytes, LogBase& log) {
  if (!isHandleOpen()) return log.fail("Failed to write because file is not open.");

  const std::error_code error = m_file.write(bytes);
  const LogContextExitor context{log, "WriteFileError", static_cast<bool>(error)};
  return succeeded(error, log);
}

bool QuorvanHandle::copyRestTo(QuorvanHandle& target, LogBase& log) {
  return succeeded(m_file.copyTo(target.m_file), log);
}

bool QuorvanHandle::setFilePointerAbsolute(uint64_t position, LogBase& log) {
  const auto offset = static_cast<int64_t>(position);
  if (succeeded(m_file.seek(offset, SeekOrigin::Start, position), log)) return true;
  return log.fail("Failed to SetFilePointer to absolute file position", "position", offset);
}

bool QuorvanHandle::setFilePointerRelative(int64_t offset, SeekOrigin origin, LogBase& log) {
  uint64_t position = 0;
  if (succeeded(m_file.seek(offset, origin, position), log)) return true;
  return log.fail("Failed to SetFilePointer to relative file position", "position", offset);
}

bool QuorvanHandle::seekToEnd(LogBase& log) {
  uint64_t position = 0;
  if (succeeded(m_file.seek(0, SeekOrigin::End, position), log)) return true;
  return log.fail("Failed to SetFilePointer to end of file.");
}

std::optional<uint64_t> QuorvanHandle::getFilePosition(LogBase& log) const {
  uint64_t position = 0;
  if (succeeded(m_file.seek(0, SeekOrigin::Current, position), log)) return position;
  return log.fail("Failed to get file position (2)");
}

std::optional<platform::FileStatus> QuorvanHandle::getStatus() const {
  platform::FileStatus status;
  if (!isHandleOpen() || m_file.status(status)) return std::nullopt;
  return status;
}

std::optional<uint64_t> QuorvanHandle::getFileSize64(LogBase& log) const {
  const std::optional<platform::FileStatus> status = getStatus();
  if (!status) return log.fail("Failed to get file size (64)");
  return status->size;
}

bool QuorvanHandle::truncateAt(uint64_t size, LogBase& log) {
  if (!setFilePointerAbsolute(size, log)) return false;
  if (succeeded(m_file.truncate(size), log)) return true;
  return log.fail("Failed to SetEndOfFile", "position", static_cast<int64_t>(size));
}

bool QuorvanHandle::setFileTimes(QuorvanFileTime lastAccess, QuorvanFileTime lastModified, LogBase& log) {
  if (!isHandleOpen()) return log.fail("Cannot set file time because file is not open.");
  return succeeded(m_file.setTimes(lastAccess.unixTime, lastModified.unixTime), log);
}

bool QuorvanHandle::setPermissions(uint32_t permissions, LogBase& log) {
  return succeeded(m_file.setPermissions(permissions), log);
}

}  // namespace quorvan
