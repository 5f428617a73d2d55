#include "platform/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <utility>

#include "platform/file_calls.h"

namespace quorvan::platform {
namespace {

// One name: the system would read a '/' as more than one.
std::string singleName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return {};
  return systemPath(name);
}

std::error_code invalidName() {
  return std::make_error_code(std::errc::invalid_argument);
}

int openFolderAt(int parent, const char* name, int followFlag) {
  return uninterrupted(
      [&] { return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | followFlag); });
}

}  // namespace

Folder::Folder(Folder&& other) noexcept : m_descriptor{std::exchange(other.m_descriptor, -1)} {}

Folder& Folder::operator=(Folder&& other) noexcept {
  std::swap(m_descriptor, other.m_descriptor);
  return *this;
}

Folder::~Folder() {
  if (isOpen()) ::close(m_descriptor);
}

std::error_code Folder::open(std::string_view path) {
  const std::string name = systemPath(path);
  if (name.empty()) return invalidName();
  Folder opened;
  opened.m_descriptor = openFolderAt(AT_FDCWD, name.c_str(), 0);
  if (!opened.isOpen()) return lastError();
  *this = std::move(opened);
  return {};
}

std::error_code Folder::duplicate(Folder& copy) const {
  Folder opened;
  opened.m_descriptor = ::fcntl(m_descriptor, F_DUPFD_CLOEXEC, 0);
  if (!opened.isOpen()) return lastError();
  copy = std::move(opened);
  return {};
}

std::error_code Folder::openChild(std::string_view name, bool create, Folder& child, bool& made) const {
  made = false;
  const std::string entry = singleName(name);
  if (entry.empty()) return invalidName();

  for (int attempt = 0; attempt < 2; ++attempt) {
    Folder opened;
    opened.m_descriptor = openFolderAt(m_descriptor, entry.c_str(), O_NOFOLLOW);
    if (opened.isOpen()) {
      child = std::move(opened);
      return {};
    }
    const std::error_code error = lastError();
    FileStatus found;
    if (error == std::errc::too_many_symbolic_link_levels || error == std::errc::not_a_directory) {
      const bool isLink = !statusAt(m_descriptor, entry.c_str(), AT_SYMLINK_NOFOLLOW, found) &&
                          found.kind == FileKind::Symlink;
      return isLink ? std::make_error_code(std::errc::too_many_symbolic_link_levels)
                    : std::make_error_code(std::errc::not_a_directory);
    }
    if (error != std::errc::no_such_file_or_directory || !create) return error;

    // Made by this call, or by another process at the same moment: either way it is opened as found.
    if (::mkdirat(m_descriptor, entry.c_str(), ACCESSPERMS) == 0) {
      made = true;
    } else if (errno != EEXIST) {
      return lastError();
    }
  }
  return std::make_error_code(std::errc::no_such_file_or_directory);
}

std::error_code Folder::status(std::string_view name, FileStatus& status) const {
  const std::string entry = singleName(name);
  if (entry.empty()) return invalidName();
  return statusAt(m_descriptor, entry.c_str(), AT_SYMLINK_NOFOLLOW, status);
}

std::error_code Folder::rename(std::string_view from, std::string_view to) const {
  const std::string source = singleName(from);
  const std::string target = singleName(to);
  if (source.empty() || target.empty()) return invalidName();
  return outcomeOf(::renameat(m_descriptor, source.c_str(), m_descriptor, target.c_str()));
}

std::error_code Folder::renameOverFile(std::string_view from, std::string_view to) const {
  const std::string source = singleName(from);
  const std::string target = singleName(to);
  if (source.empty() || target.empty()) return invalidName();
  for (int attempt = 0; attempt < 2; ++attempt) {
    FileStatus found;
    const std::error_code error = statusAt(m_descriptor, target.c_str(), AT_SYMLINK_NOFOLLOW, found);
    if (error && error != std::errc::no_such_file_or_directory) return error;
    if (!error) {
      if (found.kind == FileKind::Directory) return std::make_error_code(std::errc::is_a_directory);
      if (found.kind == FileKind::Other) return std::make_error_code(std::errc::operation_not_supported);
      return outcomeOf(::renameat(m_descriptor, source.c_str(), m_descriptor, target.c_str()));
    }
    // A free name is taken only while it is free: what appears there meanwhile is looked at first.
    if (::renameat2(m_descriptor, source.c_str(), m_descriptor, target.c_str(), RENAME_NOREPLACE) == 0)
      return {};
    if (errno == EINVAL || errno == ENOSYS) {
      return outcomeOf(::renameat(m_descriptor, source.c_str(), m_descriptor, target.c_str()));
    }
    if (errno != EEXIST) return lastError();
  }
  return std::make_error_code(std::errc::file_exists);
}

std::error_code Folder::remove(std::string_view name) const {
  const std::string entry = singleName(name);
  if (entry.empty()) return invalidName();
  return outcomeOf(::unlinkat(m_descriptor, entry.c_str(), 0));
}

std::error_code Folder::createHardLink(std::string_view from, std::string_view to) const {
  const std::string source = singleName(from);
  const std::string target = singleName(to);
  if (source.empty() || target.empty()) return invalidName();
  return outcomeOf(::linkat(m_descriptor, source.c_str(), m_descriptor, target.c_str(), 0));
}

std::error_code Folder::readLink(std::string_view name, std::string& target) const {
  const std::string entry = singleName(name);
  if (entry.empty()) return invalidName();
  char text[PATH_MAX];
  const ssize_t length = ::readlinkat(m_descriptor, entry.c_str(), text, sizeof text);
  if (length < 0) return lastError();
  target.assign(text, static_cast<size_t>(length));
  return {};
}

std::error_code Folder::createLink(std::string_view target, std::string_view name) const {
  const std::string entry = singleName(name);
  const std::string text = systemPath(target);
  if (entry.empty() || text.empty()) return invalidName();
  return outcomeOf(::symlinkat(text.c_str(), m_descriptor, entry.c_str()));
}

std::error_code Folder::removeWritePermissions() const {
  struct stat status {};
  if (::fstat(m_descriptor, &status) != 0) return lastError();
  return outcomeOf(::fchmod(m_descriptor, status.st_mode & ACCESSPERMS & ~mode_t{0222}));
}

std::error_code Folder::setTimes(std::string_view name, int64_t accessed, int64_t modified) const {
  const std::string entry = singleName(name);
  if (entry.empty()) return invalidName();
  const timespec times[] = {{accessed, 0}, {modified, 0}};
  return outcomeOf(::utimensat(m_descriptor, entry.c_str(), times, AT_SYMLINK_NOFOLLOW));
}

}  // namespace quorvan::platform
