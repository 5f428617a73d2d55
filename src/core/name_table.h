#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/ascii.h"

namespace quorvan {

// A table of names that a setting takes whole, in any case and with blanks around: `entries` is a range of
// records with a `name`; `field` picks what a name stands for. A text that holds a CR, LF or NUL names
// nothing: no break is trimmed off into a name.
template <typename Entries, typename Field>
auto namedIn(const Entries& entries, std::string_view name, Field field)
    -> std::optional<std::decay_t<decltype(std::begin(entries)->*field)>> {
  if (name.find_first_of(std::string_view{"\r\n\0", 3}) != std::string_view::npos) return std::nullopt;
  const std::string_view given = trimmed(name);
  for (const auto& entry : entries) {
    if (equalsIgnoreCase(entry.name, given)) return entry.*field;
  }
  return std::nullopt;
}

// "The names are "a", "b", in any case.", for the refusal of a name the table lacks.
template <typename Entries>
std::string namesTextOf(const Entries& entries) {
  std::string text = "The names are";
  const char* separator = " ";
  for (const auto& entry : entries) {
    text.append(separator).append(1, '"').append(entry.name).append(1, '"');
    separator = ", ";
  }
  return text + ", in any case.";
}

}  // namespace quorvan
