#include "core/param_string.h"

#include "core/numbers.h"
#include "core/parse_engine.h"
#include "core/string_ops.h"

namespace quorvan {
namespace {

constexpr std::string_view opening = "<[[";
constexpr std::string_view closing = "]]>";

// Reads on past the closing quote.
std::string readPart(ParseEngine& in, bool honourBackslash) {
  std::string part;
  for (;;) {
    part += in.captureUntilInSet(honourBackslash ? "\"\r\n\\" : "\"\r\n");
    if (in.consumeChar() != '\\') return part;
    if (in.peek() != '"') part += '\\';
    part += in.capture(1);
  }
}

}  // namespace

ParamString::ParamString(std::string_view text, bool honourBackslash) {
  ParseEngine in{text};
  for (;;) {
    m_text += in.captureToNextChar('"');
    if (!in.consume("\"")) return;
    m_text.append(opening).append(std::to_string(m_parts.size())).append(closing);
    m_parts.push_back(readPart(in, honourBackslash));
  }
}

std::optional<std::string_view> ParamString::getParam(size_t index) const {
  if (index >= m_parts.size()) return std::nullopt;
  return m_parts[index];
}

// In one pass, so that a part whose text looks like a numbered mark is not taken for one.
std::string ParamString::restoreParams(std::string_view piece, bool withQuotes) const {
  const std::string_view quote = withQuotes ? "\"" : "";
  std::string restored;
  while (const auto halves = separateAt(piece, opening)) {
    restored += halves->before;
    piece = halves->after;

    const std::string_view digits = leadingRun(piece, isDigit);
    const auto part = getParam(parseNumber<size_t>(digits).value_or(m_parts.size()));
    if (part && piece.substr(digits.size()).starts_with(closing)) {
      restored.append(quote).append(*part).append(quote);
      piece.remove_prefix(digits.size() + closing.size());
    } else {
      restored += opening;
    }
  }
  return restored.append(piece);
}

}  // namespace quorvan
