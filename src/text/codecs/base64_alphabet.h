#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quorvan {

// The 64 symbols of a Base64 variant. Variants differ only in the last two.
class Base64Alphabet {
public:
  static constexpr uint8_t kForeign = 0xFF;

  constexpr Base64Alphabet(char symbol62, char symbol63) {
    std::string_view{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"}.copy(m_symbols.data(),
                                                                                            62);
    m_symbols[62] = symbol62;
    m_symbols[63] = symbol63;

    m_values.fill(kForeign);
    for (size_t value = 0; value < m_symbols.size(); ++value)
      m_values[m_symbols[value]] = static_cast<uint8_t>(value);
  }

  // The same alphabet, but one that reads the last two symbols of `other` as well as its own.
  constexpr Base64Alphabet alsoReading(const Base64Alphabet& other) const {
    Base64Alphabet both = *this;
    for (const uint8_t value : {62, 63}) both.m_values[other.symbolOf(value)] = value;
    return both;
  }

  // Of the lowest six bits.
  constexpr char symbolOf(uint32_t bits) const { return m_symbols[bits & 0x3F]; }
  constexpr uint8_t valueOf(uint8_t symbol) const { return m_values[symbol]; }

private:
  std::array<char, 64> m_symbols{};
  std::array<uint8_t, 256> m_values{};
};

}  // namespace quorvan
