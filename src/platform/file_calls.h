#pragma once

#include <cerrno>
#include <string>

#include "platform/file.h"

// What the implementations of file.h and file_system.h share. Nothing outside this folder includes it.
namespace quorvan::platform {

inline std::error_code lastError() {
  return {errno, std::generic_category()};
}

// The outcome of a call that answers a negative number on failure.
inline std::error_code outcomeOf(int64_t result) {
  return result < 0 ? lastError() : std::error_code{};
}

template <class Call>
auto uninterrupted(Call call) {
  auto result = call();
  while (result < 0 && errno == EINTR) {
    result = call();
  }
  return result;
}

// The system would cut a path at a NUL and so reach another file. The empty path names none.
inline std::string systemPath(std::string_view path) {
  return path.find('\0') == std::string_view::npos ? std::string{path} : std::string{};
}

std::error_code statusAt(int directory, const char* name, int flags, FileStatus& status);

}  // namespace quorvan::platform
