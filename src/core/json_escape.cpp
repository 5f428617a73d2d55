#include "core/json_escape.h"

#include "core/ascii.h"
#include "core/numbers.h"
#include "core/utf8.h"

namespace quorvan {
namespace {

constexpr size_t npos = std::string_view::npos;

// The characters with an escape of their own, and the letters that stand for them.
constexpr std::string_view shortEscaped = "\"\\/\n\r\t\f\b";
constexpr std::string_view shortEscapes = "\"\\/nrtfb";

constexpr std::string_view unitPrefix = "\\u";
constexpr size_t unitDigits = 4;
constexpr size_t unitEscapeLength = unitPrefix.size() + unitDigits;

constexpr bool needsNoEscape(char c) {
  return static_cast<unsigned char>(c) >= ' ' && c != '"' && c != '\\';
}

void appendEscape(std::string& out, char c) {
  if (const size_t index = shortEscaped.find(c); index != npos) {
    out += '\\';
    out += shortEscapes[index];
    return;
  }
  out += "\\u00";
  appendHexByte(out, static_cast<uint8_t>(c));
}

// The value of the "\uXXXX" that starts the text.
std::optional<char32_t> leadingUnit(std::string_view text) {
  if (text.size() < unitEscapeLength || !text.starts_with(unitPrefix)) return std::nullopt;
  return parseHexUInt32(leadingRun(text.substr(unitPrefix.size(), unitDigits), isHexDigit));
}

// Returns the length of the escape that starts the text.
size_t appendUnescaped(std::string& out, std::string_view text) {
  if (text.size() == 1) return 1;
  if (!text.starts_with(unitPrefix)) {
    if (const size_t index = shortEscapes.find(text[1]); index != npos) out += shortEscaped[index];
    return 2;
  }

  const auto unit = leadingUnit(text);
  if (!unit) return text.size();

  const auto next = isHighSurrogate(*unit) ? leadingUnit(text.substr(unitEscapeLength)) : std::nullopt;
  const bool isPair = next && isLowSurrogate(*next);
  appendUtf8CodePoint(out, isPair ? joinSurrogates(*unit, *next) : *unit);
  return isPair ? 2 * unitEscapeLength : unitEscapeLength;
}

}  // namespace

void appendJsonEscaped(std::string& out, std::string_view text) {
  for (;;) {
    const std::string_view plain = leadingRun(text, [](char c) { return needsNoEscape(c); });
    out += plain;
    if (plain.size() == text.size()) return;
    appendEscape(out, text[plain.size()]);
    text.remove_prefix(plain.size() + 1);
  }
}

std::string jsonEscape(std::string_view text) {
  std::string escaped;
  appendJsonEscaped(escaped, text);
  return escaped;
}

void appendJsonUnescaped(std::string& out, std::string_view text) {
  for (size_t backslash; (backslash = text.find('\\')) != npos;) {
    out += text.substr(0, backslash);
    text.remove_prefix(backslash);
    text.remove_prefix(appendUnescaped(out, text));
  }
  out += text;
}

std::string jsonUnescape(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  appendJsonUnescaped(plain, text);
  return plain;
}

void appendJsonStringMember(std::string& out, bool comma, std::string_view name, std::string_view value) {
  out += comma ? ",\"" : "\"";
  appendJsonEscaped(out, name);
  out += "\":\"";
  appendJsonEscaped(out, value);
  out += '"';
}

}  // namespace quorvan
