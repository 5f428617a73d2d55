#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan {

class LogBase;

// A file as numbered parts that hold its consecutive bytes and nothing else: "part1.spl", "part2.spl" and so
// on.
class FileParts {
public:
  FileParts(std::string_view directory, std::string_view prefix, std::string_view extension);

  // An empty file has no parts. Those written before a failure stay.
  [[nodiscard]] bool split(std::string_view path, uint64_t partSize, LogBase& log) const;

  // Joins the parts up to the first that is missing. After a failure, an earlier file at `path` is untouched.
  [[nodiscard]] bool reassemble(std::string_view path, LogBase& log) const;

private:
  std::string pathOf(uint64_t number) const;

  std::string m_directory;
  std::string m_prefix;
  std::string m_extension;
};

// False also when one of them cannot be read.
// Nothing when either file cannot be read to its end.
[[nodiscard]] std::optional<bool> fileContentsEqual(std::string_view firstPath, std::string_view secondPath,
                                                    LogBase& log);

}  // namespace quorvan
