#include "core/placeholders.h"

#include <cstdlib>

#include "core/string_ops.h"

namespace quorvan {
namespace {

std::string fillPlaceholders(std::string_view text, std::string_view opening, std::string_view closing,
                             const VariableLookup& lookup) {
  std::string filled;
  while (const auto aroundOpening = separateAt(text, opening)) {
    const auto aroundClosing = separateAt(aroundOpening->after, closing);
    if (!aroundClosing) break;
    filled.append(aroundOpening->before).append(lookup(aroundClosing->before));
    text = aroundClosing->after;
  }
  return filled.append(text);
}

}  // namespace

std::string substituteVars(std::string_view text, const VariableLookup& lookup) {
  return fillPlaceholders(text, "{$", "}", [&](std::string_view name) {
    const bool hasTypePrefix = name.size() >= 2 && name[1] == '.';
    return lookup(hasTypePrefix ? name.substr(2) : name);
  });
}

std::string expandEnvVars(std::string_view text) {
  return fillPlaceholders(text, "%", "%", [](std::string_view name) -> std::string {
    const char* const value = std::getenv(std::string{name}.c_str());
    return value ? value : "";
  });
}

}  // namespace quorvan
