#include "mime/field_syntax.h"

#include <algorithm>

#include "core/split.h"
#include "core/string_ops.h"

namespace quorvan {

bool isAmongNames(std::string_view name, std::span<const std::string_view> names) {
  return std::ranges::any_of(names, [&](std::string_view listed) { return equalsIgnoreCase(listed, name); });
}

bool hasEncodedWordMarker(std::string_view text) {
  return containsChar(text, '?') &&
         (containsSubstringNoCase(text, "?B?") || containsSubstringNoCase(text, "?Q?"));
}

bool hasTokenSpecials(std::string_view value) {
  return containsAnyOf(value, " \t()<>@,;:\\\"/[]?=");
}

std::string toQuotedString(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

std::string fromQuotedString(std::string_view text) {
  const bool isQuoted = text.starts_with('"');
  if (isQuoted) text.remove_prefix(1);
  if (text.ends_with('"')) text.remove_suffix(1);
  if (!isQuoted) return std::string{text};

  std::string content;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && containsChar("\"\\", text[i + 1])) ++i;
    content += text[i];
  }
  return content;
}

std::string_view mainValueOf(std::string_view fieldValue) {
  return trimmed(getBefore(fieldValue, ";"));
}

std::vector<StringPair> parametersOf(std::string_view fieldValue) {
  std::vector<StringPair> parameters;
  const TextPieces items = split(fieldValue, ';', quotesAndEscapes);
  for (size_t i = 1; i < items.size(); ++i) {
    const auto item = separateAt(items[i], "=");
    if (!item || isWhitespaceOnly(item->before)) continue;
    parameters.push_back({std::string{trimmed(item->before)}, fromQuotedString(trimmed(item->after))});
  }
  return parameters;
}

}  // namespace quorvan
