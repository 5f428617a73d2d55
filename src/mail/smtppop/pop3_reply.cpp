#include "mail/smtppop/pop3_reply.h"

#include <charconv>
#include <cstring>

#include "core/ascii.h"

namespace quorvan::pop3 {

namespace {

// The next word of `rest`, which loses it and the blanks before and after.
std::string_view nextWord(std::string_view& rest) {
  rest = trimmedLeft(rest, " \t");
  const size_t end = std::min(rest.find_first_of(" \t"), rest.size());
  const std::string_view word = rest.substr(0, end);
  rest = trimmedLeft(rest.substr(end), " \t");
  return word;
}

template <class Number>
std::optional<Number> decimal(std::string_view word) {
  Number value{};
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc{} || end != word.data() + word.size() || word.empty()) return std::nullopt;
  return value;
}

}  // namespace

bool isPositive(std::string_view line) {
  return beginsWithIgnoreCase(line, "+OK");
}

bool isContinuation(std::string_view line) {
  return line.starts_with("+ ") || trimmedRight(line, "\r\n") == "+";
}

bool isStatusLine(std::string_view line) {
  return isPositive(line) || beginsWithIgnoreCase(line, "-ERR") || isContinuation(line);
}

std::optional<MailboxStat> parseStat(std::string_view reply) {
  std::string_view rest = trimmed(reply);
  (void)nextWord(rest);
  const auto count = decimal<int64_t>(nextWord(rest));
  const auto size = decimal<uint64_t>(nextWord(rest));
  if (!count || !size || *count < 0) return std::nullopt;
  return MailboxStat{*count, *size};
}

void parseListing(std::string_view text, const std::function<void(int, std::string_view)>& entry) {
  while (!text.empty()) {
    const size_t end = std::min(text.find_first_of("\r\n"), text.size());
    const std::string_view line = trimmed(text.substr(0, end));
    text.remove_prefix(end);
    text = trimmedLeft(text, "\r\n");
    if (line.empty() || line == "." || isPositive(line)) continue;
    std::string_view rest = line;
    const auto number = decimal<int>(nextWord(rest));
    const std::string_view value = nextWord(rest);
    if (!number || *number < 1 || *number > kMaxMessageNumber || value.empty()) continue;
    entry(*number, value);
  }
}

void parseCapabilities(std::string_view text, const std::function<void(std::string_view)>& line) {
  while (!text.empty()) {
    const size_t end = std::min(text.find_first_of("\r\n"), text.size());
    const std::string_view current = trimmed(text.substr(0, end));
    text = trimmedLeft(text.substr(end), "\r\n");
    if (!current.empty() && current != "." && !isPositive(current)) line(current);
  }
}

std::optional<uint64_t> parseSize(std::string_view word) {
  return decimal<uint64_t>(word);
}

std::optional<uint64_t> parseListOne(std::string_view reply) {
  std::string_view rest = trimmed(reply);
  (void)nextWord(rest);
  const auto number = decimal<int64_t>(nextWord(rest));
  const auto size = decimal<uint64_t>(nextWord(rest));
  if (!number || !size) return std::nullopt;
  return size;
}

std::optional<std::string> parseUidlOne(std::string_view reply) {
  std::string_view rest = trimmed(reply);
  (void)nextWord(rest);
  (void)nextWord(rest);
  const std::string_view uidl = trimmed(rest);
  if (uidl.empty()) return std::nullopt;
  return std::string{uidl};
}

size_t unstuffInPlace(MutableBytes bytes) {
  char* const text = reinterpret_cast<char*>(bytes.data());
  size_t size = bytes.size();
  // The terminator: "." CRLF after a line end, or alone for an empty message.
  const std::string_view whole{text, size};
  if (whole == ".\r\n" || whole == ".\n") return 0;
  for (const std::string_view end : {std::string_view{"\n.\r\n"}, std::string_view{"\n.\n"}}) {
    if (whole.ends_with(end)) {
      size -= end.size() - 1;
      break;
    }
  }
  // What is kept moves down over the dots taken out; until the first, nothing moves.
  size_t kept = 0;
  bool lineStart = true;
  for (size_t at = 0; at < size;) {
    // A line starts the text or follows CR LF, and its first "." is the stuffing. A bare LF ends no line of
    // the wire: after one, only a doubled "." was stuffed, and anything else is kept as sent.
    if (text[at] == '.' && (lineStart || (at + 1 < size && text[at + 1] == '.'))) ++at;
    const auto* const lineFeed = static_cast<const char*>(std::memchr(text + at, '\n', size - at));
    const size_t stop = lineFeed ? static_cast<size_t>(lineFeed - text) + 1 : size;
    // Read before the line moves: the byte before its LF, which is never one of those already overwritten.
    lineStart = lineFeed && stop - 1 > at && text[stop - 2] == '\r';
    if (kept != at) std::memmove(text + kept, text + at, stop - at);
    kept += stop - at;
    at = stop;
  }
  return kept;
}

std::string unstuffMessage(ByteView data) {
  std::string out{asText(data)};
  out.resize(unstuffInPlace({reinterpret_cast<uint8_t*>(out.data()), out.size()}));
  return out;
}

}  // namespace quorvan::pop3
