/*
 * Wraps the Linux calls that work on paths and turns errno into error codes. Paths pass through
 * systemPath first, so one with a NUL inside becomes the empty path, which the system refuses,
 * instead of a shortened path to something else. Listing and tree removal share the helpers that
 * open a directory and read its entries. Removal keeps its own stack of open directories and works
 * relative to them.
 */
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/file_calls.h"

namespace quorvan::platform {
namespace {

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

// Null, with errno set, on failure.
Directory openDirectoryAt(int parent, const std::string& name, Links links) {
  // With Links::Keep a symbolic link in the last place makes the open fail, so a removal cannot
  // wander into the link's target.
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (links == Links::Keep ? O_NOFOLLOW : 0);
  const int descriptor = uninterrupted([&] { return ::openat(parent, name.c_str(), flags); });
  if (descriptor < 0) return nullptr;

  // On success the stream owns the descriptor and closedir releases both; on failure the
  // descriptor is still ours to close.
  Directory directory{::fdopendir(descriptor)};
  if (!directory) ::close(descriptor);
  return directory;
}

FileKind kindOf(DIR* directory, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG: return FileKind::Regular;
    case DT_DIR: return FileKind::Directory;
    case DT_LNK: return FileKind::Symlink;
    default:
      // Some file systems do not tell the kind in the listing.
      FileStatus status;
      // An error code is true on failure, so an entry whose status cannot be read counts as Other.
      return statusAt(::dirfd(directory), entry.d_name, AT_SYMLINK_NOFOLLOW, status) ? FileKind::Other
                                                                                     : status.kind;
  }
}

std::error_code readEntries(DIR* directory, std::vector<DirectoryEntry>& entries) {
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on each pass because kindOf or an allocation may have changed it; at the end
    // lastError() is then no error.
    errno = 0;
    const dirent* entry = ::readdir(directory);
    if (!entry) return lastError();

    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") entries.push_back({std::string{name}, kindOf(directory, *entry)});
  }
}

// Empties a directory through descriptors, so that no path is resolved a second time.
class TreeRemoval {
public:
  void run(std::string_view root) {
    enter(AT_FDCWD, systemPath(root));
    while (!m_levels.empty()) {
      step();
    }
  }

  std::error_code firstError;
  std::string failedPath;

private:
  // One open directory on the way down, with the entries still to be removed. Each level holds a
  // descriptor until it is popped.
  struct Level {
    Directory directory;
    std::string name;
    std::vector<DirectoryEntry> remaining;
  };

  bool enter(int parent, const std::string& name) {
    Level level{openDirectoryAt(parent, name, Links::Keep), name, {}};
    if (!level.directory) return false;

    // The listing is complete before anything in it is removed. Its error is recorded before the
    // push, so that the name does not appear twice in failedPath.
    record(readEntries(level.directory.get(), level.remaining), name);
    m_levels.push_back(std::move(level));
    return true;
  }

  void step() {
    Level& level = m_levels.back();
    if (level.remaining.empty()) {
      // The name is saved because the pop destroys the level. The pop also makes the parent
      // innermost, which is where the name has to be resolved. The root has no parent here and so
      // stays, emptied.
      const std::string name = std::move(level.name);
      m_levels.pop_back();
      if (!m_levels.empty()) remove(name, AT_REMOVEDIR);
      return;
    }

    // Moved out first: enter() may push a level, and the growing vector would leave the reference
    // to this one dangling.
    const DirectoryEntry entry = std::move(level.remaining.back());
    level.remaining.pop_back();
    if (entry.kind != FileKind::Directory) {
      // A symbolic link is unlinked itself; its target is not touched.
      remove(entry.name, 0);
    } else if (!enter(innermost(), entry.name)) {
      remove(entry.name, AT_REMOVEDIR);  // one that cannot be listed may still be empty
    }
  }

  int innermost() const { return ::dirfd(m_levels.back().directory.get()); }

  void remove(const std::string& name, int flags) {
    record(outcomeOf(::unlinkat(innermost(), name.c_str(), flags)), name);
  }

  void record(std::error_code error, const std::string& name) {
    // What has already vanished needs no removal. Only the first error is kept, since a file that
    // stays makes each parent's removal fail as well and would hide the cause.
    if (!error || firstError || error == std::errc::no_such_file_or_directory) return;

    firstError = error;
    // With levels "a" and "b" open, a failure on "c" gives "a/b/c".
    for (const Level& level : m_levels) {
      failedPath += level.name + '/';
    }
    failedPath += name;
  }

  std::vector<Level> m_levels;
};

// Adopts a text that the C library allocated.
std::string adopt(char* text) {
  // Freed on return, after the text has been copied; null gives an empty string.
  const std::unique_ptr<char, decltype(&std::free)> owner{text, &std::free};
  return text ? text : "";
}

}  // namespace

std::error_code fileStatus(std::string_view path, Links links, FileStatus& status) {
  return statusAt(AT_FDCWD, systemPath(path).c_str(), links == Links::Keep ? AT_SYMLINK_NOFOLLOW : 0, status);
}

std::error_code setFileTimes(std::string_view path, int64_t accessed, int64_t modified) {
  const timespec times[] = {{accessed, 0}, {modified, 0}};
  return outcomeOf(::utimensat(AT_FDCWD, systemPath(path).c_str(), times, 0));
}

std::error_code setFilePermissions(std::string_view path, uint32_t permissions) {
  return outcomeOf(::chmod(systemPath(path).c_str(), permissions & ACCESSPERMS));
}

uint32_t creationMask() {
  // umask() tells the mask only by changing it, which other threads would see.
  constexpr std::string_view label = "Umask:\t";
  constexpr int octal = 8;
  // The fallback, octal 022, stays in force when the file cannot be read, the label is not found
  // or no digits follow it.
  uint32_t mask = S_IWGRP | S_IWOTH;

  File file;
  uint8_t head[256];
  size_t count = 0;
  if (file.open("/proc/self/status", {}) || file.read(head, count)) return mask;

  const std::string_view text{reinterpret_cast<const char*>(head), count};
  if (const size_t at = text.find(label); at != std::string_view::npos) {
    // "Umask:\t0022" is read as octal and gives 18, which turns permissions 0666 into 0644.
    std::from_chars(text.data() + at + label.size(), text.data() + text.size(), mask, octal);
  }
  return mask;
}

std::error_code listDirectory(std::string_view path, std::vector<DirectoryEntry>& entries) {
  entries.clear();
  const Directory directory = openDirectoryAt(AT_FDCWD, systemPath(path), Links::Follow);
  if (!directory) return lastError();

  const std::error_code error = readEntries(directory.get(), entries);
  // Entries read before an error are sorted and kept, so the caller may get both a partial list
  // and an error.
  std::ranges::sort(entries, {}, &DirectoryEntry::name);
  return error;
}

std::error_code createDirectory(std::string_view path) {
  return outcomeOf(::mkdir(systemPath(path).c_str(), ACCESSPERMS));
}

std::error_code removeDirectory(std::string_view path) {
  return outcomeOf(::rmdir(systemPath(path).c_str()));
}

std::error_code removeFile(std::string_view path) {
  return outcomeOf(::unlink(systemPath(path).c_str()));
}

std::error_code emptyDirectory(std::string_view path, std::string& failedPath) {
  TreeRemoval removal;
  removal.run(path);
  failedPath = removal.failedPath;
  return removal.firstError;
}

std::error_code renamePath(std::string_view from, std::string_view to, IfExists ifExists) {
  const std::string source = systemPath(from);
  const std::string target = systemPath(to);

  if (ifExists == IfExists::Fail) {
    // The kernel checks and renames in one step. EINVAL and ENOSYS mean that the flag is not
    // supported; other errors are final.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return lastError();

    // This file system cannot refuse by itself.
    FileStatus existing;
    // Links::Keep makes a dangling link count as existing too.
    if (!fileStatus(to, Links::Keep, existing)) return std::make_error_code(std::errc::file_exists);
  }
  return outcomeOf(::rename(source.c_str(), target.c_str()));
}

std::error_code createSymlink(std::string_view target, std::string_view link) {
  return outcomeOf(::symlink(systemPath(target).c_str(), systemPath(link).c_str()));
}

std::error_code readSymlink(std::string_view link, std::string& target) {
  char text[PATH_MAX];
  const ssize_t length = ::readlink(systemPath(link).c_str(), text, sizeof text);
  if (length < 0) return lastError();

  // readlink adds no terminating NUL, so the length has to come from its result.
  target.assign(text, static_cast<size_t>(length));
  return {};
}

std::error_code realPath(std::string_view path, std::string& resolved) {
  char* text = ::realpath(systemPath(path).c_str(), nullptr);
  if (!text) return lastError();

  resolved = adopt(text);
  return {};
}

std::string currentDirectory() {
  // With a null buffer and size 0 the C library allocates as much as the path needs; on failure
  // the result is empty.
  return adopt(::getcwd(nullptr, 0));
}

std::error_code setCurrentDirectory(std::string_view path) {
  return outcomeOf(::chdir(systemPath(path).c_str()));
}

std::string temporaryDirectory() {
  const char* chosen = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as unset.
  return chosen && *chosen ? chosen : "/tmp";
}

bool isKernelPath(std::string_view path) {
  // Judges the text alone, without resolving links. /dev/shm/ is left out because it holds
  // ordinary files in memory: "/dev/null" is a kernel path, "/dev/shm/x" is not.
  return (path.starts_with("/dev/") && !path.starts_with("/dev/shm/")) || path.starts_with("/proc/");
}

}  // namespace quorvan::platform
