#pragma once

#include <deque>
#include <optional>

#include "core/hash_map.h"

namespace quorvan {

// Strings in order that can also tell at once whether they include a given one. The index for that is made
// when it is first needed.
class StringList {
public:
  size_t size() const { return m_strings.size(); }
  auto begin() const { return m_strings.begin(); }
  auto end() const { return m_strings.end(); }
  const std::string& operator[](size_t index) const { return m_strings[index]; }

  bool contains(std::string_view text) const;

  void insert(size_t index, std::string text);
  void replace(size_t index, std::string text);
  void erase(size_t index);

  // For changes to many strings. The reference must not be kept.
  std::deque<std::string>& edit();

private:
  void count(const std::string& text);
  void uncount(const std::string& text);

  std::deque<std::string> m_strings;
  mutable std::optional<TextMap<size_t>> m_counts;
};

}  // namespace quorvan
