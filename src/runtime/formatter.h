// A small printf and scanf for dates, versions and the like. A directive is '%', a width if wanted, and one
// of
//
//   s  text     d  signed decimal   u  unsigned decimal   x, X  hexadecimal
//   b  8 bits   w  16 bits (printing only)                o     octal (scanning only, without a width)
//
// A width is a maximum: it cuts numbers too, and fills them only when it starts with '0'.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace quorvan {

using FormatArgument = std::variant<int64_t, std::string_view>;
using ScanOutput = std::variant<int32_t*, uint32_t*, uint8_t*, std::string*>;

std::string fmtPrintfArgs(std::string_view format, std::initializer_list<FormatArgument> arguments);
int fmtScanfArgs(std::string_view input, std::string_view format, std::initializer_list<ScanOutput> outputs);

// A format that does not compile unless it has `count` directives.
template <size_t count>
struct CheckedFormat {
  consteval CheckedFormat(const char* format) : text{format} {
    if (std::count(text.begin(), text.end(), '%') != count)
      throw "The format needs one argument for each '%'.";
  }

  std::string_view text;
};

template <class Value>
FormatArgument formatArgument(const Value& value) {
  if constexpr (std::is_integral_v<Value>) {
    return static_cast<int64_t>(value);
  } else {
    return std::string_view{value};
  }
}

template <class... Values>
std::string fmtPrintf(CheckedFormat<sizeof...(Values)> format, const Values&... values) {
  return fmtPrintfArgs(format.text, {formatArgument(values)...});
}

// Returns the number of outputs that were filled before the first mismatch. White space in the format
// stands for any amount of it.
template <class... Outputs>
int fmtScanf(std::string_view input, std::string_view format, Outputs&... outputs) {
  return fmtScanfArgs(input, format, {&outputs...});
}

}  // namespace quorvan
