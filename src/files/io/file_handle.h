#pragma once

#include <optional>
#include <string>

#include "core/bytes.h"
#include "files/time/sys_time.h"
#include "platform/file.h"
#include "platform/folder.h"

namespace quorvan {

class DataBuffer;
class LogBase;

// Why a file could not be opened. Scripts see the numbers.
enum class OpenError { None = 0, AccessDenied = 1, NotFound = 2, Other = 3 };

OpenError openErrorOf(std::error_code error);

// True for no error. Any other is logged with the system's text and number.
[[nodiscard]] bool succeeded(std::error_code error, LogBase& log);

// The owner of one open file, whose failures it logs. Every open first closes the file held before.
class QuorvanHandle {
public:
  [[nodiscard]] bool open(std::string_view path, const platform::OpenOptions& options, LogBase& log);
  [[nodiscard]] bool openForRead(std::string_view path, LogBase& log);
  // For reading only a regular file: a pipe, a socket or a device at the name is refused, with a log line,
  // without waiting for a pipe's other end.
  [[nodiscard]] bool openRegularForRead(std::string_view path, LogBase& log);
  // One name inside `folder`, never through a link there; `path` names it in the log.
  [[nodiscard]] bool openIn(const platform::Folder& folder, std::string_view name,
                            const platform::OpenOptions& options, std::string_view path, LogBase& log);

  // These create a missing file, and make a read-only one writable. Only the first empties it.
  [[nodiscard]] bool openForWrite(std::string_view path, LogBase& log);
  [[nodiscard]] bool openForReadWrite(std::string_view path, LogBase& log);
  [[nodiscard]] bool openForAppend(std::string_view path, LogBase& log);

  // The outcome of the last open.
  OpenError getOpenError() const { return openErrorOf(m_openError); }
  std::error_code getSystemError() const { return m_openError; }

  bool isHandleOpen() const { return m_file.isOpen(); }

  // Some file systems report a failed write only here. The destructor closes too, but cannot tell.
  [[nodiscard]] bool closeHandle(LogBase& log);

  // The number of bytes read, which falls short only at the end of the file. `readAt` keeps the position.
  [[nodiscard]] std::optional<size_t> readBytes(MutableBytes buffer, LogBase& log);
  [[nodiscard]] std::optional<size_t> readAt(uint64_t offset, MutableBytes buffer, LogBase& log) const;

  // As `readBytes`, but reserves no more memory than the file has bytes.
  [[nodiscard]] std::optional<size_t> readUpTo(uint64_t maxCount, DataBuffer& appendTo, LogBase& log);

  [[nodiscard]] bool writeBytes(ByteView bytes, LogBase& log);
  [[nodiscard]] bool copyRestTo(QuorvanHandle& target, LogBase& log);

  [[nodiscard]] bool setFilePointerAbsolute(uint64_t position, LogBase& log);
  [[nodiscard]] bool setFilePointerRelative(int64_t offset, platform::SeekOrigin origin, LogBase& log);
  [[nodiscard]] bool seekToEnd(LogBase& log);
  [[nodiscard]] std::optional<uint64_t> getFilePosition(LogBase& log) const;

  [[nodiscard]] std::optional<platform::FileStatus> getStatus() const;
  [[nodiscard]] std::optional<uint64_t> getFileSize64(LogBase& log) const;

  // Leaves the position at the new end.
  [[nodiscard]] bool truncateAt(uint64_t size, LogBase& log);

  // A creation time cannot be set. `setLastModTime` gives the access time the same value.
  [[nodiscard]] bool setFileTimes(QuorvanFileTime lastAccess, QuorvanFileTime lastModified, LogBase& log);
  [[nodiscard]] bool setLastModTime(QuorvanFileTime time, LogBase& log) {
    return setFileTimes(time, time, log);
  }
  [[nodiscard]] bool setPermissions(uint32_t permissions, LogBase& log);

private:
  bool openWritable(std::string_view path, const platform::OpenOptions& options, LogBase& log);
  bool reportOpen(std::string_view path, LogBase& log) const;
  uint64_t bytesLeft() const;

  platform::File m_file;
  std::error_code m_openError;
};

}  // namespace quorvan
