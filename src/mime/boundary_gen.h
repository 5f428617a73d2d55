#pragma once

#include <optional>
#include <string>

namespace quorvan {

struct BoundaryGen {
  // A random delimiter for the parts of a multipart body. Nothing if the system has no entropy.
  static std::optional<std::string> generateBoundary();
};

}  // namespace quorvan
