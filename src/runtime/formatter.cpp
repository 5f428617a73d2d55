#include "runtime/formatter.h"

#include "core/numbers.h"
#include "core/parse_engine.h"

namespace quorvan {
namespace {

constexpr size_t noWidth = std::string_view::npos;

struct Directive {
  bool zeroFill;
  size_t width;
};

// Leaves the cursor on the conversion letter.
Directive readDirective(ParseEngine& format) {
  const bool zeroFill = format.peek() == '0';
  const int width = format.captureInteger().value_or(0);
  return {zeroFill && width > 0, width > 0 ? static_cast<size_t>(width) : noWidth};
}

std::optional<std::string> numberText(char conversion, int64_t value, size_t minDigits) {
  switch (conversion) {
    case 'd':
      if (value < 0) return '-' + uintToStr(0 - static_cast<uint64_t>(value), 10, minDigits - 1);
      return uintToStr(value, 10, minDigits);
    case 'u': return uintToStr(static_cast<uint32_t>(value), 10, minDigits);
    case 'w': return uintToStr(static_cast<uint16_t>(value), 10, minDigits);
    case 'b': return uintToStr(static_cast<uint8_t>(value), 10, minDigits);
    case 'x': return uintToStr(static_cast<uint32_t>(value), 16, minDigits);
    case 'X': return toUpperAscii(uintToStr(static_cast<uint32_t>(value), 16, minDigits));
    default: return std::nullopt;
  }
}

// A letter that does not suit the argument is left in the format, and so comes out as text.
void fmtFormatDirective(std::string& out, ParseEngine& format, const FormatArgument& argument) {
  const auto [zeroFill, width] = readDirective(format);
  std::optional<std::string> text;
  if (const auto* number = std::get_if<int64_t>(&argument)) {
    text = numberText(format.peek(), *number, zeroFill ? width : 1);
  } else if (format.peek() == 's') {
    text = std::get<std::string_view>(argument);
  }
  if (!text) return;

  out.append(*text, 0, width);
  format.consumeChar();
}

// As much of the input as a number may take. Blanks and a sign do not count towards the width.
std::string_view numberField(std::string_view input, size_t width) {
  if (width == noWidth) return input;
  std::string_view digits = trimmedLeft(input, blankChars);
  if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
  return input.substr(0, input.size() - digits.size() + width);
}

std::optional<uint32_t> scanNumber(ParseEngine& input, char conversion, size_t width) {
  const std::string_view field = numberField(input.rest(), width);
  size_t length = 0;
  uint32_t value = 0;
  if (conversion == 'd') value = parseDecimalInt(field, &length);
  if (conversion == 'u' || conversion == 'b') value = parseUnsignedDecimal(field, &length);
  if (conversion == 'x' || conversion == 'X') value = parseHexUInt32(field, &length);
  if (conversion == 'o' && width == noWidth) value = parseOctalUInt32(field, &length);

  const bool hadDigits = length > 0 && isHexDigit(field[length - 1]);
  if (!hadDigits) return std::nullopt;
  input.capture(length);
  return value;
}

template <class Integer>
bool scanInto(Integer* output, ParseEngine& input, char conversion, size_t width) {
  const auto value = scanNumber(input, conversion, width);
  if (value) *output = static_cast<Integer>(*value);
  return value.has_value();
}

bool scanInto(std::string* output, ParseEngine& input, char conversion, size_t width) {
  if (conversion != 's') return false;
  *output = input.capture(width == noWidth ? leadingToken(input.rest()).size() : width);
  return !output->empty();
}

bool fmtScanDirective(ParseEngine& input, ParseEngine& format, const ScanOutput& output) {
  const size_t width = readDirective(format).width;
  const char conversion = format.consumeChar();
  return std::visit([&](auto* target) { return scanInto(target, input, conversion, width); }, output);
}

// Matches the format up to and including its next '%'.
bool matchLiteralText(ParseEngine& input, ParseEngine& format) {
  for (const char expected : format.captureToNextChar('%')) {
    if (isWhitespace(expected)) {
      input.skipWhitespace();
    } else if (input.consumeChar() != expected) {
      return false;
    }
  }
  return format.consume("%");
}

}  // namespace

std::string fmtPrintfArgs(std::string_view formatText, std::initializer_list<FormatArgument> arguments) {
  ParseEngine format{formatText};
  std::string out;
  for (const FormatArgument& argument : arguments) {
    out += format.captureToNextChar('%');
    if (format.consume("%")) fmtFormatDirective(out, format, argument);
  }
  return out.append(format.captureToNextChar('%'));
}

int fmtScanfArgs(std::string_view inputText, std::string_view formatText,
                 std::initializer_list<ScanOutput> outputs) {
  ParseEngine input{inputText};
  ParseEngine format{formatText};
  int filled = 0;
  for (const ScanOutput& output : outputs) {
    if (!matchLiteralText(input, format) || !fmtScanDirective(input, format, output)) break;
    ++filled;
  }
  return filled;
}

}  // namespace quorvan
