#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvan {

// Wildcard patterns separated by ';', matched without regard to case.
class PatternList {
public:
  PatternList() = default;
  explicit PatternList(std::string_view text);

  const std::string& text() const { return m_text; }
  bool empty() const { return m_patterns.empty(); }
  bool matches(std::string_view name) const;

private:
  std::string m_text;
  std::vector<std::string> m_patterns;
};

// What a walk through a directory tree leaves out. An empty "must match" list admits everything.
struct FileMatchingSpec {
  bool skipFile(std::string_view name) const;
  bool skipDirectory(std::string_view path) const;

  PatternList filesMustMatch;
  PatternList filesMustNotMatch;
  PatternList directoriesMustMatch;
  PatternList directoriesMustNotMatch;
};

}  // namespace quorvan
