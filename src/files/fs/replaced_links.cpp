/*
 * Remembers what stands at names that are about to be overwritten, and restores it when asked.
 * Links are kept as their target text and made anew; files are kept through a hard link and
 * renamed back. Noting has to come before the write, and the first note for a path stays, since a
 * later one could pick up what the call itself wrote. putBack and drop empty the list, so calling
 * them again does nothing.
 */
#include "files/fs/replaced_links.h"

#include "core/log_base.h"
#include "files/fs/temp_file.h"
#include "platform/file_system.h"

namespace quorvan {

bool ReplacedLinks::isNoted(const std::string& path) const {
  for (const Link& link : m_links)
    if (link.path == path) return true;
  return false;
}

void ReplacedLinks::note(const std::string& path) {
  if (isNoted(path)) return;
  std::string target;
  if (!platform::readSymlink(path, target)) m_links.push_back({.path = path, .target = std::move(target)});
}

bool ReplacedLinks::note(const platform::Folder& folder, std::string_view leaf, const std::string& path) {
  if (isNoted(path)) return true;
  Link link{.path = path, .leaf = std::string{leaf}};
  // An error here is taken to mean that no link stands at the name, which leaves nothing to note
  // and is no failure.
  if (folder.readLink(leaf, link.target)) return true;
  if (folder.duplicate(link.folder)) return false;
  m_links.push_back(std::move(link));
  return true;
}

void ReplacedLinks::putBack(LogBase& log) {
  for (const Link& link : m_links) {
    const bool inFolder = link.folder.isOpen();
    std::string now;
    const std::error_code read =
        inFolder ? link.folder.readLink(link.leaf, now) : platform::readSymlink(link.path, now);
    if (!read && now == link.target) continue;
    const std::error_code removed =
        inFolder ? link.folder.remove(link.leaf) : platform::removeFile(link.path);
    // A name that is already gone is as good as removed. With another failure to remove, no link
    // is made and that error is reported.
    const std::error_code made = (removed && removed != std::errc::no_such_file_or_directory)
                                     ? removed
                                     : (inFolder ? link.folder.createLink(link.target, link.leaf)
                                                 : platform::createSymlink(link.target, link.path));
    if (made) {
      log.logError("A link that was there before the call could not be put back.");
      log.logData("path", link.path);
    }
  }
  m_links.clear();
}

bool ReplacedFiles::note(const platform::Folder& folder, std::string_view directory, std::string_view leaf,
                         const std::string& path, LogBase& log) {
  for (const File& file : m_files)
    if (file.path == path) return true;
  File file{.path = path, .leaf = std::string{leaf}};
  // The folder is duplicated before the second name is made, so a failure here leaves no extra
  // name on disk.
  if (!succeeded(folder.duplicate(file.folder), log)) return false;
  std::optional<std::string> kept = FileSys::linkTempNameIn(folder, directory, leaf, ".quorvan.kept", log);
  if (!kept) return false;
  file.kept = std::move(*kept);
  m_files.push_back(std::move(file));
  return true;
}

void ReplacedFiles::putBack(LogBase& log) {
  for (auto file = m_files.rbegin(); file != m_files.rend(); ++file) {
    if (!file->folder.renameOverFile(file->kept, file->leaf)) {
      // Where the write never took the name, both names hold the same file and the rename leaves the second
      // one standing.
      (void)file->folder.remove(file->kept);
      continue;
    }
    log.logError(
        "A file that was there before the call could not be put back; it is kept under another name.");
    log.logData("path", file->path);
    log.logData("keptAs", file->kept);
  }
  // Forgetting a file whose rename failed keeps its second name on disk, because drop, which the
  // destructor calls, no longer finds it.
  m_files.clear();
}

void ReplacedFiles::drop() {
  for (const File& file : m_files) (void)file.folder.remove(file.kept);
  m_files.clear();
}

}  // namespace quorvan
