#include "files/fs/replaced_links.h"

#include "core/log_base.h"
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

}  // namespace quorvan
