#pragma once

#include <optional>
#include <string>

#include "core/bytes.h"

namespace quorvan {

class LogBase;

// The texts of a Windows shortcut, a ".lnk" file as [MS-SHLLINK] describes it.
struct ShellLink {
  // Logs the step at which a malformed one ends, as "failPoint".
  [[nodiscard]] static std::optional<ShellLink> parse(ByteView bytes, LogBase& log);

  // ".lnk" is added to a path that lacks it.
  [[nodiscard]] static std::optional<ShellLink> load(std::string_view path, LogBase& log);
  static bool hasExtension(std::string_view path) { return path.ends_with(".lnk") || path.ends_with(".LNK"); }

  // The relative path under the working directory, with '/' and in canonical form. Empty when both are.
  std::string target() const;

  std::string name;
  std::string relativePath;
  std::string workingDirectory;
  std::string arguments;
  std::string iconLocation;
};

}  // namespace quorvan
