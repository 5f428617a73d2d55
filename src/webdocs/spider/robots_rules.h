#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvan {

// The Disallow lines of a robots.txt, read once; lines end with CR, LF or CR LF. Only Disallow counts: Allow,
// Crawl-delay, Sitemap and wildcards inside paths have no effect, and an empty path forbids nothing.
// Consecutive User-agent lines form one group (RFC 9309, section 2.1); lines before the first User-agent line
// belong to "*".
class RobotsRules {
public:
  RobotsRules() = default;
  explicit RobotsRules(std::string_view text);

  // Whether a path, compared in lower case, lies under a rule of "*" or of the agent (in any case). Rules and
  // paths are compared with their unreserved characters decoded and the bytes outside ASCII encoded, so that
  // "/%7Ejoe" and "/~joe" are one path, and "/café" and "/caf%C3%A9" another.
  bool disallows(std::string_view path, std::string_view agent) const;

  bool empty() const { return m_groups.empty(); }

private:
  struct Group {
    std::vector<std::string> agents;
    std::vector<std::string> paths;  // in lower case, never empty
  };

  static bool appliesTo(const Group& group, std::string_view agent);

  std::vector<Group> m_groups;
};

}  // namespace quorvan
