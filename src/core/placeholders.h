// Filling in templates.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quorvan {

// Gives what stands for a name, already escaped for its place; nothing for an unknown name.
using VariableLookup = std::function<std::string(std::string_view name)>;

// Replaces each "{$name}". A one-letter type prefix, as in "{$i.name}", is no part of the name.
std::string substituteVars(std::string_view text, const VariableLookup& lookup);

// Replaces each "%NAME%" by the value of that environment variable.
std::string expandEnvVars(std::string_view text);

}  // namespace quorvan
