#pragma once

#include <variant>

namespace quorvan {

// The result of a method that hands back what it made even when it fails.
template <class T>
struct Partial {
  T value{};
  bool succeeded = false;

  explicit operator bool() const { return succeeded; }
};

// The result of a method that can fail but hands back nothing.
using Attempt = Partial<std::monostate>;

}  // namespace quorvan
