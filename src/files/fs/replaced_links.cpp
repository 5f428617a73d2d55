#include "files/fs/replaced_links.h"

#include "core/log_base.h"
#include "platform/file_system.h"

namespace quorvan {

void ReplacedLinks::note(const std::string& path) {
  for (const auto& [link, target] : m_links)
    if (link == path) return;
  std::string target;
  if (!platform::readSymlink(path, target)) m_links.emplace_back(path, std::move(target));
}

void ReplacedLinks::putBack(LogBase& log) {
  for (const auto& [link, target] : m_links) {
    std::string now;
    if (!platform::readSymlink(link, now) && now == target) continue;
    const std::error_code removed = platform::removeFile(link);
    if ((removed && removed != std::errc::no_such_file_or_directory) ||
        platform::createSymlink(target, link)) {
      log.logError("A link that was there before the call could not be put back.");
      log.logData("path", link);
    }
  }
  m_links.clear();
}

}  // namespace quorvan
