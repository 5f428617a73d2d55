#pragma once

#include <concepts>
#include <memory>
#include <optional>

#include "core/ref_counted_object.h"

namespace quorvan {

// What `LogBase::fail` returns. It becomes false, an empty optional or a null pointer, whichever the
// failing function returns, and never a number.
struct [[nodiscard]] Failure {
  template <std::same_as<bool> Bool>
  operator Bool() && {
    return false;
  }

  template <class T>
  operator std::optional<T>() && {
    return std::nullopt;
  }

  template <class T>
  operator T*() && {
    return nullptr;
  }

  template <class T>
  operator Ref<T>() && {
    return nullptr;
  }

  template <class T>
  operator std::unique_ptr<T>() && {
    return nullptr;
  }

  template <class T>
  operator std::shared_ptr<T>() && {
    return nullptr;
  }
};

// For a check whose result is an optional bool, where a failure means that it could not run and gives no
// answer: there the conversions above would be ambiguous, and false would be an answer.
inline std::optional<bool> noAnswer(Failure) {
  return std::nullopt;
}

}  // namespace quorvan
