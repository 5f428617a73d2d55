#include "core/numbers.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/ascii.h"

namespace quorvan {
namespace {

// The value modulo 2^64, so that each caller can narrow it to its own type.
uint64_t parseWrapping(std::string_view text, std::string_view skipped, std::string_view signs,
                       size_t* consumed) {
  std::string_view rest = trimmedLeft(text, skipped);
  bool negative = false;
  if (!rest.empty() && containsChar(signs, rest.front())) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }

  const std::string_view digits = leadingRun(rest, isDigit);
  uint64_t value = 0;
  for (const char digit : digits) value = value * 10 + static_cast<uint64_t>(digit - '0');

  if (consumed) *consumed = text.size() - rest.size() + digits.size();
  return negative ? 0 - value : value;
}

template <typename Unsigned>
Unsigned parseSaturating(std::string_view text, int base, size_t* consumed) {
  std::string_view rest = trimmedLeft(text);
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (base == 16 && beginsWithIgnoreCase(rest, "0x") && rest.size() > 2 && isHexDigit(rest[2]))
    rest.remove_prefix(2);

  Unsigned value = 0;
  const auto [stop, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value, base);
  if (consumed)
    *consumed = error == std::errc::invalid_argument ? 0 : static_cast<size_t>(stop - text.data());
  return error == std::errc::result_out_of_range ? std::numeric_limits<Unsigned>::max() : value;
}

}  // namespace

int32_t parseDecimalInt(std::string_view text, size_t* consumed) {
  return static_cast<int32_t>(parseWrapping(text, blankChars, "+-", consumed));
}

uint32_t parseUnsignedDecimal(std::string_view text, size_t* consumed) {
  return static_cast<uint32_t>(parseWrapping(text, blankChars, "+", consumed));
}

int64_t parseInt64(std::string_view text, size_t* consumed) {
  return static_cast<int64_t>(parseWrapping(text, whitespaceChars, "+-", consumed));
}

uint32_t parseHexUInt32(std::string_view text, size_t* consumed) {
  return parseSaturating<uint32_t>(text, 16, consumed);
}

uint64_t hexStringToUint64(std::string_view text) {
  return parseSaturating<uint64_t>(text, 16, nullptr);
}

uint32_t parseOctalUInt32(std::string_view text, size_t* consumed) {
  return parseSaturating<uint32_t>(text, 8, consumed);
}

uint64_t parseOctalUInt64(std::string_view text) {
  return parseSaturating<uint64_t>(text, 8, nullptr);
}

double parseDouble(std::string_view text) {
  text = trimmedLeft(text);
  if (text.starts_with('+')) text.remove_prefix(1);

  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::string uintToStr(uint64_t value, int base, size_t minDigits) {
  char digits[std::numeric_limits<uint64_t>::digits];
  const char* const end = std::to_chars(std::begin(digits), std::end(digits), value, base).ptr;
  const auto count = static_cast<size_t>(end - digits);
  return std::string(std::max(count, minDigits) - count, '0').append(digits, count);
}

std::string doubleToStr(double value, int decimals) {
  constexpr int maxDecimals = 4;
  constexpr double largestWhole = 1e19;
  decimals = std::clamp(decimals, 0, maxDecimals);

  double whole = 0;
  const double fraction = std::modf(std::fmin(std::fabs(value), largestWhole), &whole);
  const auto scaledFraction = static_cast<uint64_t>(fraction * std::pow(10, decimals));

  std::string text = value < 0 ? "-" : "";
  text += uintToStr(static_cast<uint64_t>(whole));
  text += '.';
  if (decimals > 0) text += uintToStr(scaledFraction, 10, static_cast<size_t>(decimals));
  return text;
}

}  // namespace quorvan
