#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvan {

class LogBase;

// The caller's links at names that a call writes files over, so that a call that does not finish can put
// each back as it was, whatever it led to.
class ReplacedLinks {
public:
  // Notes `path` when a link stands there now; the file that is about to take its place is the call's.
  void note(const std::string& path);
  // Puts every noted link back where a file has taken its place. Failures are logged.
  void putBack(LogBase& log);
  bool empty() const { return m_links.empty(); }

private:
  std::vector<std::pair<std::string, std::string>> m_links;  // A link's path, and the name it holds.
};

}  // namespace quorvan
