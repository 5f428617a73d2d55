// "=E9" and "%E9": a byte as a marker and two hexadecimal digits.
#pragma once

#include <optional>
#include <string>

#include "core/ascii.h"
#include "core/hex.h"

namespace quorvan {

inline constexpr size_t kHexEscapeLength = 3;

inline void appendHexEscape(std::string& out, char marker, uint8_t byte) {
  out += marker;
  appendHexByte(out, byte);
}

// The byte that the two digits at the start of the text stand for.
constexpr std::optional<uint8_t> leadingHexPair(std::string_view text) {
  if (text.size() < 2 || !isHexDigit(text[0]) || !isHexDigit(text[1])) return std::nullopt;
  return hexDigitValue(text[0]) << 4 | hexDigitValue(text[1]);
}

// Calls `onEscape(byte)` for each escape and `onOther(c)` for every other byte, a stray marker included.
template <class OnEscape, class OnOther>
void scanHexEscapes(std::string_view text, char marker, OnEscape onEscape, OnOther onOther) {
  for (size_t i = 0; i < text.size();) {
    if (const auto byte = text[i] == marker ? leadingHexPair(text.substr(i + 1)) : std::nullopt) {
      onEscape(*byte);
      i += kHexEscapeLength;
    } else {
      onOther(text[i++]);
    }
  }
}

}  // namespace quorvan
