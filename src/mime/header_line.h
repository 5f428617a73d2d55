#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/string_ops.h"

namespace quorvan {

// RFC 5322, section 2.2: a header field is a line of its own. A caller's value that holds a CR or LF would
// start another field where the break stands, and joined it would be another text than the caller's, so it
// is refused whole; a line end after the text, as a line read from a file has, is no part of it and goes.
// None when the value is refused.
inline std::optional<std::string_view> headerLineValue(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  if (text.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  return text;
}

// The reason a property gives when it refuses such a value.
inline constexpr std::string_view kHeaderLineBreakRefusal =
    "it holds a CR or LF before its end, which would end the header line.";

// Each file that takes this header has its own copy: the HTTP layer's function of the same name also drops a
// NUL, and must not be the one that the linker keeps.
namespace {

inline std::string withoutLineBreaks(std::string_view text) {
  std::string out{text};
  removeAnyOf(out, "\r\n");
  return out;
}

}  // namespace

}  // namespace quorvan
