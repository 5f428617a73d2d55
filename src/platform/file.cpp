#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "platform/file_calls.h"
#include "platform/folder.h"

namespace quorvan::platform {
namespace {

constexpr size_t kernelCopySize = size_t{1} << 30;
constexpr size_t copyBufferSize = 128 * 1024;

int openFlags(const OpenOptions& options) {
  // In the order of FileAccessMode and of FileDisposition.
  constexpr int accessFlags[] = {O_RDONLY, O_WRONLY, O_RDWR};
  constexpr int dispositionFlags[] = {0, O_CREAT, O_CREAT | O_EXCL, O_CREAT | O_TRUNC, O_TRUNC};

  return accessFlags[static_cast<size_t>(options.access)] |
         dispositionFlags[static_cast<size_t>(options.disposition)] | O_CLOEXEC | O_NOCTTY;
}

FileKind kindOf(unsigned mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return FileKind::Regular;
    case S_IFDIR: return FileKind::Directory;
    case S_IFLNK: return FileKind::Symlink;
    default: return FileKind::Other;
  }
}

SpecialKind specialKindOf(unsigned mode) {
  switch (mode & S_IFMT) {
    case S_IFIFO: return SpecialKind::Fifo;
    case S_IFSOCK: return SpecialKind::Socket;
    case S_IFCHR: return SpecialKind::CharDevice;
    case S_IFBLK: return SpecialKind::BlockDevice;
    default: return SpecialKind::None;
  }
}

int64_t nanosecondsOf(const struct statx_timestamp& time) {
  return time.tv_sec * 1'000'000'000 + time.tv_nsec;
}

// Repeats `readOnce`, which continues after `count` bytes, until `size` bytes are there or the file ends.
template <class Read>
std::error_code fill(size_t size, size_t& count, Read readOnce) {
  count = 0;
  while (count < size) {
    const ssize_t received = uninterrupted(readOnce);
    if (received <= 0) return outcomeOf(received);
    count += static_cast<size_t>(received);
  }
  return {};
}

}  // namespace

std::error_code statusAt(int directory, const char* name, int flags, FileStatus& status) {
  struct statx record {};
  if (::statx(directory, name, flags, STATX_BASIC_STATS | STATX_BTIME, &record) < 0) return lastError();

  status.kind = kindOf(record.stx_mode);
  status.special = specialKindOf(record.stx_mode);
  status.deviceMajor = record.stx_rdev_major;
  status.deviceMinor = record.stx_rdev_minor;
  status.size = record.stx_size;
  status.permissions = record.stx_mode & ACCESSPERMS;
  status.accessed = record.stx_atime.tv_sec;
  status.modified = record.stx_mtime.tv_sec;
  status.modifiedNanos = nanosecondsOf(record.stx_mtime);
  status.changedNanos = nanosecondsOf(record.stx_ctime);
  status.created = (record.stx_mask & STATX_BTIME) ? record.stx_btime.tv_sec : status.modified;
  status.device = makedev(record.stx_dev_major, record.stx_dev_minor);
  status.inode = record.stx_ino;
  return {};
}

File::File(File&& other) noexcept : m_descriptor{std::exchange(other.m_descriptor, -1)} {}

File& File::operator=(File&& other) noexcept {
  std::swap(m_descriptor, other.m_descriptor);
  return *this;
}

File::~File() {
  if (isOpen()) ::close(m_descriptor);
}

std::error_code File::open(std::string_view path, const OpenOptions& options) {
  *this = File{};

  const std::string name = systemPath(path);
  // A file opened for writing is opened without blocking, so that a pipe with no reader fails at once
  // (no_such_device_or_address) where the open would wait for one; what was opened then blocks as usual. A
  // pipe is written to through a descriptor that only writes: one that also read would be a reader of its
  // own, never read from, and the writes would wait for ever once the pipe is full.
  const bool writes = options.access != FileAccessMode::Read;
  OpenOptions chosen = options;
  FileStatus atName;
  if (writes && options.access == FileAccessMode::ReadWrite && !options.regularOnly &&
      !statusAt(AT_FDCWD, name.c_str(), 0, atName) && atName.special == SpecialKind::Fifo)
    chosen.access = FileAccessMode::Write;
  const bool nonBlocking = options.regularOnly || writes;
  File opened;
  opened.m_descriptor = uninterrupted([&] {
    return ::open(name.c_str(), openFlags(chosen) | (nonBlocking ? O_NONBLOCK : 0), options.permissions);
  });
  if (!opened.isOpen()) {
    const std::error_code error = lastError();
    // A socket cannot be opened at all.
    FileStatus found;
    if (options.regularOnly && error == std::errc::no_such_device_or_address &&
        !statusAt(AT_FDCWD, name.c_str(), 0, found) && found.kind == FileKind::Other)
      return std::make_error_code(std::errc::operation_not_supported);
    return error;
  }

  FileStatus found;
  if (options.regularOnly) {
    // What was opened is looked at through the descriptor, so that nothing can stand in for it meanwhile.
    if (const std::error_code error = opened.status(found)) return error;
    if (found.kind == FileKind::Directory) return std::make_error_code(std::errc::is_a_directory);
    if (found.kind != FileKind::Regular) return std::make_error_code(std::errc::operation_not_supported);
  } else if (options.access == FileAccessMode::Read && !opened.status(found) &&
             found.kind == FileKind::Directory) {
    // The system itself refuses a directory only for writing.
    return std::make_error_code(std::errc::is_a_directory);
  } else if (chosen.access == FileAccessMode::ReadWrite) {
    // A pipe that took the name's place after it was looked at.
    if (const std::error_code error = opened.status(found)) return error;
    if (found.special == SpecialKind::Fifo) return std::make_error_code(std::errc::no_such_device_or_address);
  }
  if (nonBlocking) {
    const int flags = ::fcntl(opened.m_descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(opened.m_descriptor, F_SETFL, flags & ~O_NONBLOCK) < 0) return lastError();
  }

  *this = std::move(opened);
  return {};
}

std::error_code File::openIn(const Folder& folder, std::string_view name, const OpenOptions& options) {
  *this = File{};

  const std::string entry = systemPath(name);
  if (entry.empty() || entry.find('/') != std::string::npos)
    return std::make_error_code(std::errc::invalid_argument);
  // Without blocking, so that a pipe with no reader cannot hold the call; whatever stands there is looked at
  // through the descriptor before anything is written to it.
  const std::error_code notRegular = std::make_error_code(std::errc::operation_not_supported);
  File opened;
  opened.m_descriptor = uninterrupted([&] {
    return ::openat(folder.m_descriptor, entry.c_str(), openFlags(options) | O_NOFOLLOW | O_NONBLOCK,
                    options.permissions);
  });
  if (!opened.isOpen()) {
    const std::error_code error = lastError();
    FileStatus found;
    if (error == std::errc::no_such_device_or_address &&
        !statusAt(folder.m_descriptor, entry.c_str(), AT_SYMLINK_NOFOLLOW, found) &&
        found.kind == FileKind::Other)
      return notRegular;
    return error;
  }
  FileStatus found;
  if (const std::error_code error = opened.status(found)) return error;
  if (found.kind == FileKind::Directory) return std::make_error_code(std::errc::is_a_directory);
  if (found.kind != FileKind::Regular) return notRegular;
  const int flags = ::fcntl(opened.m_descriptor, F_GETFL);
  if (flags < 0 || ::fcntl(opened.m_descriptor, F_SETFL, flags & ~O_NONBLOCK) < 0) return lastError();

  *this = std::move(opened);
  return {};
}

std::error_code File::close() {
  if (!isOpen()) return {};

  // An interrupted close has released the descriptor all the same.
  const int result = ::close(std::exchange(m_descriptor, -1));
  return result < 0 && errno != EINTR ? lastError() : std::error_code{};
}

bool File::isWriteOnly() const {
  const int flags = ::fcntl(m_descriptor, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) == O_WRONLY;
}

std::error_code File::read(std::span<uint8_t> buffer, size_t& count) {
  return fill(buffer.size(), count,
              [&] { return ::read(m_descriptor, buffer.data() + count, buffer.size() - count); });
}

std::error_code File::readAt(uint64_t offset, std::span<uint8_t> buffer, size_t& count) const {
  return fill(buffer.size(), count, [&] {
    return ::pread(m_descriptor, buffer.data() + count, buffer.size() - count,
                   static_cast<off_t>(offset + count));
  });
}

std::error_code File::write(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = uninterrupted([&] { return ::write(m_descriptor, bytes.data(), bytes.size()); });
    if (written < 0) return lastError();
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
  return {};
}

std::error_code File::copyTo(File& target) {
  while (::copy_file_range(m_descriptor, nullptr, target.m_descriptor, nullptr, kernelCopySize, 0) > 0) {
  }

  // Whatever the kernel would not copy is copied here, where a real failure shows again.
  std::vector<uint8_t> buffer(copyBufferSize);
  for (size_t count = buffer.size(); count == buffer.size();) {
    if (const auto error = read(buffer, count)) return error;
    if (const auto error = target.write({buffer.data(), count})) return error;
  }
  return {};
}

std::error_code File::seek(int64_t offset, SeekOrigin origin, uint64_t& position) const {
  constexpr int origins[] = {SEEK_SET, SEEK_CUR, SEEK_END};

  const off_t reached = ::lseek(m_descriptor, offset, origins[static_cast<size_t>(origin)]);
  if (reached < 0) return lastError();

  position = static_cast<uint64_t>(reached);
  return {};
}

std::error_code File::truncate(uint64_t size) {
  return outcomeOf(uninterrupted([&] { return ::ftruncate(m_descriptor, static_cast<off_t>(size)); }));
}

std::error_code File::status(FileStatus& status) const {
  return statusAt(m_descriptor, "", AT_EMPTY_PATH, status);
}

std::error_code File::setTimes(int64_t accessed, int64_t modified) {
  const timespec times[] = {{accessed, 0}, {modified, 0}};
  return outcomeOf(::futimens(m_descriptor, times));
}

std::error_code File::setPermissions(uint32_t permissions) {
  return outcomeOf(::fchmod(m_descriptor, permissions & ACCESSPERMS));
}

}  // namespace quorvan::platform
