#pragma once

#include <functional>
#include <string_view>

namespace quorvan {

// A vector kernel is used only once it has given the plain code's answer on fixed input, so that a fault of
// the unit, or of the compiler for it, cannot reach a result. `check` runs the first time `kernel` is asked
// about, and its verdict holds for the rest of the process; a wrong answer is written once to the standard
// error, naming the kernel, and the caller goes on with its plain code.
bool givesKnownAnswer(const void* kernel, std::string_view name, const std::function<bool()>& check);

template <class Function>
bool givesKnownAnswer(Function* kernel, std::string_view name, const std::function<bool()>& check) {
  return givesKnownAnswer(reinterpret_cast<const void*>(kernel), name, check);
}

}  // namespace quorvan
