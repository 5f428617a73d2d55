#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <system_error>

namespace quorvan::platform {

constexpr uint32_t ownerWritePermission = 0200;
constexpr uint32_t privateFilePermissions = 0600;
constexpr uint32_t defaultFilePermissions = 0666;

enum class FileKind { Regular, Directory, Symlink, Other };
// What a name of the kind Other is, where the system tells.
enum class SpecialKind { None, Fifo, Socket, CharDevice, BlockDevice };

// What the file system records about one name. Times are Unix seconds.
struct FileStatus {
  FileKind kind = FileKind::Other;
  uint64_t size = 0;
  uint32_t permissions = 0;  // within 0777
  int64_t created = 0;       // the modification time where no birth time is kept
  int64_t accessed = 0;
  int64_t modified = 0;
  // The last write of the data and the last change of the status, in nanoseconds since 1970: a file written
  // over in place may keep its size, not these.
  int64_t modifiedNanos = 0;
  int64_t changedNanos = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  SpecialKind special = SpecialKind::None;
  // The device that a device file stands for.
  uint32_t deviceMajor = 0;
  uint32_t deviceMinor = 0;

  bool isWritable() const { return (permissions & ownerWritePermission) != 0; }
  bool isSameFile(const FileStatus& other) const { return device == other.device && inode == other.inode; }
  // The same file, neither written nor changed in size or status since `other` was taken.
  bool isUnchangedSince(const FileStatus& other) const {
    return isSameFile(other) && size == other.size && modifiedNanos == other.modifiedNanos &&
           changedNanos == other.changedNanos;
  }
};

class Folder;

enum class FileAccessMode { Read, Write, ReadWrite };
enum class FileDisposition { OpenExisting, OpenOrCreate, CreateNew, CreateOrTruncate, TruncateExisting };
enum class SeekOrigin { Start, Current, End };

struct OpenOptions {
  FileAccessMode access = FileAccessMode::Read;
  FileDisposition disposition = FileDisposition::OpenExisting;
  uint32_t permissions = defaultFilePermissions;  // of a new file, before the umask
  // Only a regular file: a pipe, a socket or a device is refused with `operation_not_supported`, without
  // waiting for a pipe's other end.
  bool regularOnly = false;
};

// One open file. Interrupted calls are repeated, and child processes do not inherit it.
class File {
public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  // A directory is refused with `is_a_directory` for reading, and anything but a regular file where
  // `options.regularOnly` says so. An open for writing never waits: a pipe with no reader is refused with
  // `no_such_device_or_address`, and a pipe is only ever opened to be written to.
  [[nodiscard]] std::error_code open(std::string_view path, const OpenOptions& options);
  // One name inside `folder`, never through a link there, and only a regular file: a pipe, a socket or a
  // device there is refused with `operation_not_supported`, without waiting for a pipe's other end, and a
  // directory with `is_a_directory`.
  [[nodiscard]] std::error_code openIn(const Folder& folder, std::string_view name,
                                       const OpenOptions& options);
  [[nodiscard]] std::error_code close();
  bool isOpen() const { return m_descriptor >= 0; }
  // Opened to be written only, as a pipe always is: a read fails with `bad_file_descriptor`.
  bool isWriteOnly() const;

  // Both fill the buffer; a smaller `count` means that the file has ended.
  [[nodiscard]] std::error_code read(std::span<uint8_t> buffer, size_t& count);
  [[nodiscard]] std::error_code readAt(uint64_t offset, std::span<uint8_t> buffer, size_t& count) const;

  [[nodiscard]] std::error_code write(std::span<const uint8_t> bytes);

  // Copies the rest of this file, inside the kernel where the two file systems allow it.
  [[nodiscard]] std::error_code copyTo(File& target);

  [[nodiscard]] std::error_code seek(int64_t offset, SeekOrigin origin, uint64_t& position) const;
  [[nodiscard]] std::error_code truncate(uint64_t size);
  [[nodiscard]] std::error_code status(FileStatus& status) const;
  [[nodiscard]] std::error_code setTimes(int64_t accessed, int64_t modified);
  [[nodiscard]] std::error_code setPermissions(uint32_t permissions);

private:
  int m_descriptor = -1;
};

}  // namespace quorvan::platform
