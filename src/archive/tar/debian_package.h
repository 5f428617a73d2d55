#pragma once

#include <string_view>

namespace quorvan {

class LogBase;

// Joins two compressed TAR archives into a package, as deb(5) describes it. One whose path does not end in
// ".xz" is taken for gzip.
[[nodiscard]] bool writeDebianPackage(std::string_view controlPath, std::string_view dataPath,
                                      std::string_view packagePath, LogBase& log);

}  // namespace quorvan
