#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/folder.h"

namespace quorvan {

class LogBase;

// The caller's links at names that a call writes files over, so that a call that does not finish can put
// each back as it was, whatever it led to.
class ReplacedLinks {
public:
  // Notes `path` when a link stands there now; the file that is about to take its place is the call's.
  void note(const std::string& path);
  // The same for the name `leaf` inside a folder held open, which is reached the same way when the link is
  // put back; `path` names it in the log. False when the folder cannot be held once more.
  [[nodiscard]] bool note(const platform::Folder& folder, std::string_view leaf, const std::string& path);
  // Puts every noted link back where a file has taken its place. Failures are logged.
  void putBack(LogBase& log);
  bool empty() const { return m_links.empty(); }

private:
  struct Link {
    std::string path;
    std::string target;       // the name it holds
    platform::Folder folder;  // where it was noted inside a folder, with its name there
    std::string leaf;
  };
  bool isNoted(const std::string& path) const;

  std::vector<Link> m_links;
};

// The caller's files at names that a call writes over, each kept under a hidden second name beside it: the
// write replaces the name, not the file, so a call that does not finish can put each back as it was. A call
// that finishes, or keeps what it wrote, drops the second names.
class ReplacedFiles {
public:
  ReplacedFiles() = default;
  ReplacedFiles(const ReplacedFiles&) = delete;
  ReplacedFiles& operator=(const ReplacedFiles&) = delete;
  ~ReplacedFiles() { drop(); }

  // The regular file at `leaf` inside a folder held open; `directory` and `path` name them in the log. False
  // where it cannot be kept, as on a file system that gives no file a second name.
  [[nodiscard]] bool note(const platform::Folder& folder, std::string_view directory, std::string_view leaf,
                          const std::string& path, LogBase& log);
  // Each file back at its name, over what the call wrote there. Failures are logged.
  void putBack(LogBase& log);
  // The second names go; what the call wrote stays.
  void drop();
  bool empty() const { return m_files.empty(); }

private:
  struct File {
    std::string path;
    platform::Folder folder;
    std::string leaf;
    std::string kept;  // its second name in `folder`
  };
  std::vector<File> m_files;
};

}  // namespace quorvan
