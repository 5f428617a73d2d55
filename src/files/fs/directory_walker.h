#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace quorvan {

// A cursor over everything below a directory: breadth first, each directory in byte order. A link to a
// directory is reported as a directory but never entered, so a walk always ends. A directory that cannot be
// listed is passed over, and named by `unlistedDirectory`.
//
//   for (DirectoryWalker walk{root}; walk.advance(true);) use(walk.fullPath());
class DirectoryWalker {
public:
  explicit DirectoryWalker(std::string root) : m_root{std::move(root)} {}

  // Moves to the next entry, if there is one. With `recurse`, should it be a directory, its turn comes later.
  [[nodiscard]] bool advance(bool recurse);

  // Of the current entry.
  std::string relativePath() const;
  std::string fullPath() const;
  bool isSymlink() const { return current().kind == platform::FileKind::Symlink; }
  bool isDirectory() const;
  uint64_t fileSize() const;

  // The first directory of the walk so far that could not be listed, relative to the root (empty for the root
  // itself); none if all were.
  const std::optional<std::string>& unlistedDirectory() const { return m_unlisted; }

private:
  const platform::DirectoryEntry& current() const { return m_entries[m_next - 1]; }

  std::string m_root;
  std::deque<std::string> m_pending{std::string{}};  // these and the next are relative to the root
  std::string m_directory;
  std::vector<platform::DirectoryEntry> m_entries;
  size_t m_next = 0;
  std::optional<std::string> m_unlisted;
};

}  // namespace quorvan
