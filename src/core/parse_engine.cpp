#include "core/parse_engine.h"

#include "core/iso2022_runs.h"
#include "core/numbers.h"

namespace quorvan {
namespace {

constexpr size_t npos = std::string_view::npos;

size_t findUnquoted(std::string_view text, char wanted, bool iso2022) {
  char openQuote = 0;
  bool doubleByte = false;
  bool justClosed = false;
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == wanted && !openQuote) return at;
    if (iso2022 && text.substr(at).starts_with(iso2022ToDoubleByte)) doubleByte = true;
    if (iso2022 && text.substr(at).starts_with(iso2022ToAscii)) doubleByte = false;

    const bool isQuote = !doubleByte && (c == '"' || c == '\'');
    if (!isQuote) {
      justClosed = false;
    } else if (c == openQuote) {
      openQuote = 0;
      justClosed = iso2022;
    } else if (!openQuote && !justClosed) {
      openQuote = c;
    }
  }
  return npos;
}

}  // namespace

bool ParseEngine::consume(std::string_view expected, Case rule) {
  if (!equalsText(rest().substr(0, expected.size()), expected, rule)) return false;
  m_cursor += expected.size();
  return true;
}

std::string_view ParseEngine::capture(size_t count) {
  const std::string_view captured = m_text.substr(m_cursor, count);
  m_cursor += captured.size();
  return captured;
}

std::optional<int> ParseEngine::captureInteger() {
  const std::string_view digits = capture(leadingRun(rest(), isDigit).size());
  if (digits.empty()) return std::nullopt;
  return parseDecimalInt(digits);
}

bool ParseEngine::seekCharBeforeStop(char target, char stop) {
  const char either[] = {target, stop};
  skipToCharInSet({either, sizeof either});
  return !atEnd() && peek() == target;
}

bool ParseEngine::findCharBeforeStopSet(char target, std::string_view stops) const {
  for (const char c : rest()) {
    if (containsChar(stops, c)) return false;
    if (c == target) return true;
  }
  return false;
}

size_t ParseEngine::seekMatchingParen() {
  const size_t stillOpen = skipNested('(', ')', 1);
  if (stillOpen == 0) --m_cursor;
  return stillOpen;
}

bool ParseEngine::seekToSubstring(std::string_view needle, Case rule) {
  const size_t found = indexOf(m_text, needle, m_cursor, rule);
  if (found == npos) return false;
  m_cursor = found;
  return true;
}

bool ParseEngine::seekPastSubstring(std::string_view needle, Case rule) {
  return captureThroughSubstring(needle, rule).has_value();
}

std::optional<std::string_view> ParseEngine::captureThroughSubstring(std::string_view needle, Case rule) {
  const size_t found = indexOf(rest(), needle, 0, rule);
  if (found == npos) return std::nullopt;
  return capture(found + needle.size());
}

std::string_view ParseEngine::captureUntilInSet(std::string_view set) {
  if (set.empty()) return {};
  const ByteSet stops{set};
  return capture(leadingRun(rest(), [&](char c) { return !stops.contains(c); }).size());
}

std::string_view ParseEngine::captureToNextUnescapedOneOf(std::string_view set) {
  if (set.empty()) return {};
  const std::string_view text = rest();
  size_t stop = text.find_first_of(set);
  while (stop != npos && stop > 0 && text[stop - 1] == '\\') stop = text.find_first_of(set, stop + 1);
  return capture(stop);
}

std::string_view ParseEngine::captureToNextUnescapedChar(char c) {
  const std::string_view text = rest();
  size_t stop = 0;
  while (stop < text.size() && text[stop] != c) stop += text[stop] == '\\' ? 2 : 1;
  return capture(stop);
}

std::optional<std::string_view> ParseEngine::captureBalanced(char open, char close, size_t depth) {
  const size_t start = m_cursor;
  if (skipNested(open, close, depth) > 0) return std::nullopt;
  return m_text.substr(start, m_cursor - start);
}

std::string_view ParseEngine::captureUnquoted(char c, bool iso2022) {
  const size_t stop = findUnquoted(rest(), c, iso2022);
  return stop == npos ? captureToNextChar(c) : capture(stop);
}

size_t ParseEngine::skipNested(char open, char close, size_t depth) {
  while (depth > 0 && !atEnd()) {
    const char c = consumeChar();
    if (c == close) {
      --depth;
    } else if (c == open) {
      ++depth;
    }
  }
  return depth;
}

}  // namespace quorvan
