#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvan {

// A parameter, an attribute or a header field.
struct StringPair {
  std::string key;
  std::string value;

  bool operator==(const StringPair&) const = default;
};

// The value of the first pair with exactly this key.
inline std::optional<std::string_view> findValueByKey(std::span<const StringPair> pairs,
                                                      std::string_view key) {
  for (const StringPair& pair : pairs) {
    if (pair.key == key) return pair.value;
  }
  return std::nullopt;
}

}  // namespace quorvan
