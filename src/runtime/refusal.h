#pragma once

#include <string>

namespace quorvan {

// What a setter that checks its value gives back: nothing when it took the value, else why it did not. The
// property then keeps what it had, and the script gets a RangeError with the reason.
struct [[nodiscard]] Refusal {
  std::string reason;

  explicit operator bool() const { return !reason.empty(); }
};

}  // namespace quorvan
