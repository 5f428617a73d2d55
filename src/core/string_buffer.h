#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace quorvan {

class LogBase;

// An 8-bit string that can be told to wipe every block it lets go of. Text that is never secret is just as
// well off in a std::string: what can be done to a text lives in free functions (ascii.h, string_ops.h,
// split.h, numbers.h and their neighbours), which take this as a view or through `str()`.
class StringBuffer {
public:
  StringBuffer() = default;
  explicit StringBuffer(const char* text) : m_text{text} {}
  explicit StringBuffer(std::string_view text) : m_text{text} {}
  explicit StringBuffer(std::string&& text) : m_text{std::move(text)} {}
  StringBuffer(const StringBuffer&) = default;
  StringBuffer(StringBuffer&&) noexcept = default;

  ~StringBuffer() {
    if (m_secure) secureClear();
  }

  // A secure string stays secure, whatever is assigned to it.
  StringBuffer& operator=(StringBuffer other) noexcept;

  static StringBuffer secure();
  void setSecureBuf(bool secure = true) { m_secure = secure; }
  bool isSecure() const { return m_secure; }

  operator std::string_view() const { return m_text; }
  std::string_view view() const { return m_text; }
  const char* getString() const { return m_text.c_str(); }
  size_t getSize() const { return m_text.size(); }
  bool isEmpty() const { return m_text.empty(); }
  size_t getMemoryUsage() const { return m_text.capacity(); }

  // The editing functions of string_ops.h and split.h keep a secret safe; std::string's own do not.
  std::string& str() { return m_text; }
  const std::string& str() const { return m_text; }

  template <std::convertible_to<std::string_view> Text>
  bool operator==(const Text& other) const {
    return view() == std::string_view{other};
  }

  // Arguments may point into this string.
  void setString(std::string_view text);
  void prepend(std::string_view text);
  void append(std::string_view text);
  void appendChar(char c) { append({&c, 1}); }
  void appendCharN(char c, size_t count);
  void appendInt(int64_t value);

  // For bytes from a fixed-width field or a C string: zero bytes at their end are dropped.
  void appendN(ByteView bytes);

  void expectNumBytes(size_t count);
  void shorten(size_t count);

  // `weakClear` keeps the memory for reuse; `secureClear` wipes it even when the string is not secure.
  void weakClear();
  void clear();
  void secureClear();

  // Defined in files/. Loading appends, drops a UTF-8 byte-order mark and converts UTF-16 that has one.
  [[nodiscard]] bool loadFromFile(std::string_view path, LogBase& log);
  [[nodiscard]] bool saveToFileUtf8(std::string_view path, LogBase& log) const;
  [[nodiscard]] bool equalsFileContent(std::string_view path) const;

private:
  std::string m_text;
  bool m_secure = false;
};

}  // namespace quorvan
