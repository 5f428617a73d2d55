#pragma once

#include <algorithm>
#include <array>
#include <optional>

#include "core/bytes.h"

namespace quorvan {

// The result of a hash or an HMAC, held by value. It passes wherever a ByteView does.
class Digest {
public:
  static constexpr size_t maxSize = 64;

  Digest() = default;
  explicit Digest(size_t size) : m_size{size} {}

  uint8_t* data() { return m_bytes.data(); }
  uint8_t* begin() { return data(); }
  uint8_t* end() { return data() + m_size; }
  const uint8_t* data() const { return m_bytes.data(); }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + m_size; }
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  uint8_t operator[](size_t index) const { return m_bytes[index]; }
  ByteView view() const { return {data(), m_size}; }

  void truncate(size_t size) { m_size = std::min(m_size, size); }
  std::optional<Digest> unlessEmpty() const { return empty() ? std::nullopt : std::optional{*this}; }

  // Compares in constant time. The empty digest, which stands for a failure, matches nothing.
  [[nodiscard]] bool matches(ByteView expected) const {
    return !empty() && constantTimeEqual(view(), expected);
  }

private:
  std::array<uint8_t, maxSize> m_bytes{};
  size_t m_size = 0;
};

}  // namespace quorvan
