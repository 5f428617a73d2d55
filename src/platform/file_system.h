#pragma once

#include <string>
#include <vector>

#include "platform/file.h"

// Files and folders by path. A path reaches the system unchanged; one that holds a NUL is refused.
namespace quorvan::platform {

enum class Links { Follow, Keep };
enum class IfExists { Fail, Replace };

struct DirectoryEntry {
  std::string name;
  FileKind kind = FileKind::Other;  // of the entry itself: a link is not followed
};

[[nodiscard]] std::error_code fileStatus(std::string_view path, Links links, FileStatus& status);
[[nodiscard]] std::error_code setFileTimes(std::string_view path, int64_t accessed, int64_t modified);
[[nodiscard]] std::error_code setFilePermissions(std::string_view path, uint32_t permissions);

// The permission bits that new files of this process lose.
uint32_t creationMask();

// In byte order of the names, without "." and "..".
[[nodiscard]] std::error_code listDirectory(std::string_view path, std::vector<DirectoryEntry>& entries);

[[nodiscard]] std::error_code createDirectory(std::string_view path);
[[nodiscard]] std::error_code removeDirectory(std::string_view path);
[[nodiscard]] std::error_code removeFile(std::string_view path);

// Removes all that lies below a directory, as far as it can, and reports the first failure with its path.
// No link is followed, not even one that takes a directory's place meanwhile.
[[nodiscard]] std::error_code emptyDirectory(std::string_view path, std::string& failedPath);

// Within one file system; between two the error is `cross_device_link`.
[[nodiscard]] std::error_code renamePath(std::string_view from, std::string_view to, IfExists ifExists);

[[nodiscard]] std::error_code createSymlink(std::string_view target, std::string_view link);
[[nodiscard]] std::error_code readSymlink(std::string_view link, std::string& target);

// The absolute path with every link resolved.
[[nodiscard]] std::error_code realPath(std::string_view path, std::string& resolved);

// Empty when the current directory no longer exists.
std::string currentDirectory();
[[nodiscard]] std::error_code setCurrentDirectory(std::string_view path);

std::string temporaryDirectory();

// Whether the name is the kernel's own, as /dev/stdout is: it may be written to, but never replaced.
bool isKernelPath(std::string_view path);

}  // namespace quorvan::platform
