#pragma once

#include <algorithm>
#include <concepts>
#include <string_view>

#include "core/ascii.h"

namespace quorvan {

// The cursor of the XML and JSON parsers. Unlike ParseEngine it reads through zero bytes, and is inlined
// whole because the parsers spend their time in it. A search that finds nothing takes all that is left.
class TextScanner {
public:
  explicit TextScanner(std::string_view text) : m_rest{text} {}

  bool atEnd() const { return m_rest.empty(); }

  // NUL at the end.
  char peek() const { return atEnd() ? '\0' : m_rest.front(); }

  std::string_view rest() const { return m_rest; }

  // What has been taken since rest() gave `earlier`.
  std::string_view since(std::string_view earlier) const {
    return {earlier.data(), earlier.size() - m_rest.size()};
  }

  // Each steps over what is expected, if it comes next.
  bool skip(char expected) {
    if (atEnd() || m_rest.front() != expected) return false;
    m_rest.remove_prefix(1);
    return true;
  }

  bool skip(std::string_view expected) {
    if (!m_rest.starts_with(expected)) return false;
    m_rest.remove_prefix(expected.size());
    return true;
  }

  std::string_view take(size_t count) {
    const std::string_view taken{m_rest.data(), std::min(count, m_rest.size())};
    m_rest.remove_prefix(taken.size());
    return taken;
  }

  std::string_view takeUntil(char stop) { return take(m_rest.find(stop)); }

  std::string_view takeUntil(std::string_view stop) { return take(m_rest.find(stop)); }

  std::string_view takeUntil(const std::predicate<char> auto& isStop) {
    size_t count = 0;
    while (count < m_rest.size() && !isStop(m_rest[count])) ++count;
    return take(count);
  }

  std::string_view takeUntil(const ByteSet& stops) {
    return takeUntil([&](char c) { return stops.contains(c); });
  }

  std::string_view takeWhile(const ByteSet& members) {
    return takeUntil([&](char c) { return !members.contains(c); });
  }

  std::string_view skipWhitespace() { return take(leadingRun(m_rest, isWhitespace).size()); }

  // Moves behind the next occurrence; false, at the end of the text, when there is none.
  bool skipPast(std::string_view marker) {
    takeUntil(marker);
    return skip(marker);
  }

private:
  std::string_view m_rest;
};

}  // namespace quorvan
