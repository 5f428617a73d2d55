#pragma once

#include <string>
#include <string_view>

namespace quorvan {

// The string that crosses the API: UTF-8, not validated. It converts to and from std::string_view.
class XString {
public:
  XString() = default;
  XString(const char* utf8) : m_utf8{utf8} {}
  XString(std::string_view utf8) : m_utf8{utf8} {}
  XString(std::string utf8) : m_utf8{std::move(utf8)} {}

  operator std::string_view() const { return m_utf8; }
  const std::string& getUtf8() const { return m_utf8; }
  bool isEmpty() const { return m_utf8.empty(); }

private:
  std::string m_utf8;
};

}  // namespace quorvan
