// Numbers in text.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan {

// The strict reading, for lengths and counts from outside: the whole text is one number that fits the type.
template <typename Integer>
std::optional<Integer> parseNumber(std::string_view text, int base = 10) {
  Integer value{};
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

// The lenient readings skip leading blanks, take a sign and stop at the first byte that is no digit. No
// digits give 0; decimal values wrap round. `consumed` receives the number of bytes passed over.

int32_t parseDecimalInt(std::string_view text, size_t* consumed = nullptr);
uint32_t parseUnsignedDecimal(std::string_view text, size_t* consumed = nullptr);

// Skips line breaks as well as blanks.
int64_t parseInt64(std::string_view text, size_t* consumed = nullptr);

// These take an optional "0x" where it applies, and saturate instead of wrapping.
uint32_t parseHexUInt32(std::string_view text, size_t* consumed = nullptr);
uint64_t hexStringToUint64(std::string_view text);
uint32_t parseOctalUInt32(std::string_view text, size_t* consumed = nullptr);
uint64_t parseOctalUInt64(std::string_view text);

double parseDouble(std::string_view text);

// Lower-case digits of any base from 2 to 36, with zeros in front up to `minDigits`.
std::string uintToStr(uint64_t value, int base = 10, size_t minDigits = 1);

inline std::string intToOctal(uint64_t value, size_t minDigits = 1) {
  return uintToStr(value, 8, minDigits);
}

// A fixed number of decimals (at most four), cut off and not rounded.
std::string doubleToStr(double value, int decimals);

}  // namespace quorvan
