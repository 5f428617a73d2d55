#pragma once

#include <string>
#include <string_view>

#include "core/wiping.h"

namespace quorvan {

// Makes any number of replacements, given from left to right, in one pass. The text stays as it is until
// `finish`, so it can be searched meanwhile and replacements may point into it. No copy is left behind
// unwiped.
class TextRewriter {
public:
  explicit TextRewriter(std::string& text) : m_text{text} {}

  void replace(size_t start, size_t length, std::string_view replacement) {
    if (m_count++ == 0) m_result.reserve(m_text.size());
    appendWiping(m_result, std::string_view{m_text}.substr(m_done, start - m_done));
    appendWiping(m_result, replacement);
    m_done = start + length;
  }

  // The position after the last replaced range.
  size_t done() const { return m_done; }

  // Returns the number of replacements.
  size_t finish() {
    if (m_count == 0) return 0;
    appendWiping(m_result, std::string_view{m_text}.substr(m_done));
    assignWiping(m_text, std::move(m_result));
    return m_count;
  }

private:
  std::string& m_text;
  std::string m_result;
  size_t m_done = 0;
  size_t m_count = 0;
};

}  // namespace quorvan
