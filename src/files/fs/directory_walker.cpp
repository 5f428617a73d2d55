/*
 * Walks a tree with a queue of directories still to be listed: advance steps through the entries
 * of one directory, queues its subdirectories, and lists the next in the queue once the entries
 * run out.
 */
#include "files/fs/directory_walker.h"

#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"

namespace quorvan {

using _qvFilePath::joinLocal;
using platform::FileKind;

bool DirectoryWalker::advance(bool recurse) {
  // This loops because the next directory may turn out to be empty. On the first call there are no
  // entries yet, so the root, queued as an empty name, is listed here.
  while (m_next == m_entries.size()) {
    if (m_pending.empty()) return false;

    m_directory = std::move(m_pending.front());
    m_pending.pop_front();
    m_next = 0;
    // A directory below the root that went away meanwhile held nothing to miss.
    const std::error_code error = platform::listDirectory(joinLocal(m_root, m_directory), m_entries);
    const bool wentAway = error == std::errc::no_such_file_or_directory && !m_directory.empty();
    if (error && !wentAway && !m_unlisted) m_unlisted = m_directory;
  }

  // m_next stands one past the current entry, so the accessors need an advance that returned true.
  ++m_next;
  if (recurse && current().kind == FileKind::Directory) m_pending.push_back(relativePath());
  return true;
}

std::string DirectoryWalker::relativePath() const {
  return joinLocal(m_directory, current().name);
}

std::string DirectoryWalker::fullPath() const {
  return joinLocal(m_root, relativePath());
}

bool DirectoryWalker::isDirectory() const {
  return isSymlink() ? FileSys::isDirectory(fullPath()) : current().kind == FileKind::Directory;
}

// Zero can mean an empty file, something other than a regular file, or a status that could not be
// had.
uint64_t DirectoryWalker::fileSize() const {
  const std::optional<platform::FileStatus> status = FileSys::getStatus(fullPath());
  return status && status->kind == FileKind::Regular ? status->size : 0;
}

}  // namespace quorvan
