/*
 * Turns the text of a robots.txt into groups of agent names and path prefixes, then tests paths
 * against them. The constructor does all the parsing; disallows only reads the groups, and goes on
 * past a matching group that has no rule for the path, so the rules of "*" and of the agent both
 * count.
 */
#include "webdocs/spider/robots_rules.h"

#include "core/ascii.h"
#include "core/split.h"
#include "net/http/url_normal_form.h"

namespace quorvan {
namespace {

// The trimmed text after the first ':' of a line.
std::string_view valueOf(std::string_view line) {
  const size_t colon = line.find(':');
  return colon == std::string_view::npos ? std::string_view{} : trimmed(line.substr(colon + 1));
}

}  // namespace

RobotsRules::RobotsRules(std::string_view text) {
  bool inAgentLines = false;
  // Lines end with CR, LF or CR LF (RFC 9309, section 2.2); the empty line inside a CR LF is skipped.
  for (std::string_view line : splitOnAnyOf(trimmed(text), "\r\n")) {
    line = trimmed(line.substr(0, line.find('#')));
    if (line.empty()) continue;

    if (containsSubstringNoCase(line, "user-agent:")) {
      if (!inAgentLines || m_groups.empty()) m_groups.emplace_back();
      m_groups.back().agents.emplace_back(valueOf(line));
      inAgentLines = true;
      continue;
    }

    inAgentLines = false;
    if (!containsSubstringNoCase(line, "disallow:")) continue;
    const std::string_view path = valueOf(line);
    // An empty rule would be a prefix of every path in disallows and so forbid the whole site.
    if (path.empty()) continue;
    if (m_groups.empty()) m_groups.push_back({{"*"}, {}});
    // Stored in the form that disallows gives its own path, so that a plain comparison of bytes is
    // enough there.
    m_groups.back().paths.push_back(toLowerAscii(comparablePath(path)));
  }
}

bool RobotsRules::appliesTo(const Group& group, std::string_view agent) {
  for (const std::string& name : group.agents) {
    if (name == "*" || equalsIgnoreCase(name, agent)) return true;
  }
  return false;
}

bool RobotsRules::disallows(std::string_view path, std::string_view agent) const {
  const std::string lowered = toLowerAscii(comparablePath(path));
  for (const Group& group : m_groups) {
    if (!appliesTo(group, agent)) continue;
    for (const std::string& rule : group.paths) {
      // The rule is a bare prefix: "/priv" covers "/Private/a" and "/privet" alike.
      if (std::string_view{lowered}.starts_with(rule)) return true;
    }
  }
  return false;
}

}  // namespace quorvan
