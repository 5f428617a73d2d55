#pragma once

#include <string>
#include <string_view>

#include "core/atomic_value.h"

namespace quorvan {

// Which paths are written to an archive, or extracted from it. An empty pattern has no effect.
struct TarSelection {
  bool isExcluded(std::string_view path) const;

  std::string mustMatch;  // one without '*' or a separator also stands for a file of that name anywhere
  std::string mustNotMatch;
  AtomicValue<bool> caseSensitive = false;
};

}  // namespace quorvan
