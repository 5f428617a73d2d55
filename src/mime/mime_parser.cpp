#include "mime/mime_parser.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/string_ops.h"

namespace quorvan {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kEmptyLine = "\r\n\r\n";

// Removes the first line from the text, and returns it with its line feed.
std::string_view takeLine(std::string_view& text) {
  const size_t lineFeed = text.find('\n');
  const std::string_view line = text.substr(0, lineFeed == text.npos ? lineFeed : lineFeed + 1);
  text.remove_prefix(line.size());
  return line;
}

TextPieces fieldsNamed(std::string_view message, std::string_view name) {
  const std::string start = std::string{name} + ':';
  TextPieces fields = MimeParser::splitHeaderLines(message);
  std::erase_if(fields, [&](std::string_view field) { return !beginsWithIgnoreCase(field, start); });
  return fields;
}

// Eight bytes at a time: the high bit of each byte of `word` that equals `c`, and no other bit.
uint64_t bytesEqual(uint64_t word, char c) {
  constexpr uint64_t ones = 0x0101010101010101;
  constexpr uint64_t low7 = 0x7f7f7f7f7f7f7f7f;
  const uint64_t differ = word ^ (ones * static_cast<uint8_t>(c));
  return ~(((differ & low7) + low7) | differ | low7);
}

uint64_t wordAt(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The index in the word of the first byte whose high bit `marks` has.
size_t firstMarked(uint64_t marks) {
  if constexpr (std::endian::native == std::endian::little) return std::countr_zero(marks) / 8;
  return std::countl_zero(marks) / 8;
}

// Where the relaxed form first differs from the line at or after `at`: a tab, a blank before a blank, or a
// blank that ends the line. A single space between words stays as it is.
size_t plainUntil(std::string_view line, size_t at) {
  const char* const text = line.data();
  for (; at + 8 < line.size(); at += 8) {
    const uint64_t word = wordAt(text + at);
    const uint64_t next = wordAt(text + at + 1);
    const uint64_t tabs = bytesEqual(word, '\t');
    const uint64_t blanks = tabs | bytesEqual(word, ' ');
    const uint64_t nextBlanks = bytesEqual(next, '\t') | bytesEqual(next, ' ');
    if (const uint64_t marks = tabs | (blanks & nextBlanks)) return at + firstMarked(marks);
  }
  for (; at < line.size(); ++at) {
    if (line[at] == '\t') return at;
    if (line[at] == ' ' && (at + 1 == line.size() || isBlank(line[at + 1]))) return at;
  }
  return line.size();
}

// Writes the line with each run of blanks between words made one space and trailing ones left out, and
// returns the size written, which is never more than the line's. Between the runs the text is copied whole.
size_t writeRelaxedBodyLine(char* out, std::string_view line) {
  char* write = out;
  for (size_t at = 0; at < line.size();) {
    const size_t plain = plainUntil(line, at);
    std::memcpy(write, line.data() + at, plain - at);
    write += plain - at;
    for (at = plain; at < line.size() && isBlank(line[at]);) ++at;
    if (at > plain && at < line.size()) *write++ = ' ';
  }
  return static_cast<size_t>(write - out);
}

}  // namespace

std::string_view MimeParser::headerOf(std::string_view message) {
  std::string_view rest = message;
  while (!rest.empty() && !containsChar(lineBreakChars, rest.front())) takeLine(rest);
  const std::string_view header = message.substr(0, message.size() - rest.size());

  // Old Macintosh files end their lines with a bare CR.
  const size_t end = header.find("\r\r");
  const bool endsAtBareCr = end != header.npos && !header.substr(end).starts_with("\r\r\n");
  return endsAtBareCr ? header.substr(0, end + 1) : header;
}

std::optional<std::string_view> MimeParser::getBodyAfterHeader(std::string_view message) {
  const auto halves = separateAt(message, kEmptyLine);
  if (!halves || containsChar(halves->before, '\0')) return std::nullopt;
  return halves->after;
}

TextPieces MimeParser::splitHeaderLines(std::string_view message) {
  TextPieces fields;
  for (std::string_view rest = headerOf(message); !rest.empty();) {
    const std::string_view start = rest;
    do {
      takeLine(rest);
    } while (!rest.empty() && isBlank(rest.front()));
    fields.push_back(start.substr(0, start.size() - rest.size()));
  }
  return fields;
}

std::optional<std::string_view> MimeParser::getHeaderField(bool first, std::string_view message,
                                                           std::string_view name) {
  const TextPieces fields = fieldsNamed(message, name);
  if (fields.empty()) return std::nullopt;
  return first ? fields.front() : fields.back();
}

std::optional<std::string_view> MimeParser::getHeaderFieldValue(std::string_view message,
                                                                std::string_view name) {
  return getNthHeaderFieldValue(0, message, name);
}

std::optional<std::string_view> MimeParser::getNthHeaderFieldValue(size_t index, std::string_view message,
                                                                   std::string_view name) {
  const TextPieces fields = fieldsNamed(message, name);
  if (index >= fields.size()) return std::nullopt;

  const std::string_view value = fields[index].substr(name.size() + 1);
  return value.starts_with(' ') ? value.substr(1) : value;
}

size_t MimeParser::countHeaderFields(std::string_view message, std::string_view name) {
  return fieldsNamed(message, name).size();
}

std::optional<std::string> MimeParser::getHeaderFieldNames(std::string_view message) {
  if (!containsSubstring(message, kEmptyLine)) return std::nullopt;

  TextPieces names;
  for (const std::string_view field : splitHeaderLines(message)) {
    const auto halves = separateAt(firstLine(field), ":");
    if (!halves) break;
    names.push_back(halves->before);
  }
  return join(names, ":");
}

std::optional<std::string_view> MimeParser::getTagValue(std::string_view list, std::string_view tag) {
  while (const auto item = separateAt(list, "=")) {
    const std::string_view before = trimmedRight(item->before);
    const std::string_view name = before.substr(before.find_last_of(" \t\r\n;") + 1);

    const std::string_view rest = trimmedLeft(item->after);
    const bool isQuoted = rest.starts_with('"');
    const auto value = isQuoted ? getBetween(rest, "\"", "\"") : getBefore(rest, ";");
    if (!value || equalsIgnoreCase(name, tag)) return value;

    const size_t end = rest.find(';', value->size() + (isQuoted ? 2 : 0));
    if (end == rest.npos) break;
    list = rest.substr(end);
  }
  return std::nullopt;
}

std::string MimeParser::unfoldHeaderLine(std::string_view field) {
  std::string unfolded;
  for (const char c : field) {
    if (isBlank(c) && unfolded.ends_with('\n')) unfolded.pop_back();
    if (isBlank(c) && unfolded.ends_with('\r')) unfolded.pop_back();
    unfolded += c;
  }
  return unfolded;
}

std::string MimeParser::canonRelaxedHeaderLine(std::string_view field) {
  std::string line{field};
  collapseWhitespace(line);

  const auto halves = separateAt(line, ":");
  if (!halves) return toLowerAscii(trimmedRight(line)).append(kCrLf);
  return toLowerAscii(trimmedRight(halves->before)).append(":").append(trimmed(halves->after)).append(kCrLf);
}

std::string MimeParser::canonRelaxedHeader(std::string_view header) {
  std::string canonical;
  for (const std::string_view field : splitHeaderLines(header)) canonical += canonRelaxedHeaderLine(field);
  return canonical;
}

std::string MimeParser::canonRelaxedBody(std::string_view body) {
  std::string canonical;
  (void)canonRelaxedBody(body, [&](std::string_view piece) {
    canonical += piece;
    return true;
  });
  return canonical;
}

bool MimeParser::canonRelaxedBody(std::string_view body, const std::function<bool(std::string_view)>& sink) {
  // The canonical text goes to the sink in pieces of about this size, each line written straight into it.
  constexpr size_t kPieceSize = 64 * 1024;
  std::string piece(kPieceSize, '\0');
  size_t filled = 0;
  bool going = true;
  const auto room = [&](size_t count) {
    if (piece.size() - filled < count) {
      if (filled != 0) going = going && sink({piece.data(), filled});
      filled = 0;
      if (piece.size() < count) piece.resize(count);
    }
    return piece.data() + filled;
  };
  std::string heldBack;  // the line ends of blank lines, which count only when text follows them
  while (going && !body.empty()) {
    std::string_view line = takeLine(body);
    const bool endsInBareLf = line.ends_with('\n') && !line.ends_with(kCrLf);
    const std::string_view lineEnd = endsInBareLf ? "\n" : kCrLf;
    if (line.ends_with(lineEnd)) line.remove_suffix(lineEnd.size());

    if (consistsOf(line, isBlank)) {
      heldBack += lineEnd;
      continue;
    }
    if (!heldBack.empty()) {
      std::memcpy(room(heldBack.size()), heldBack.data(), heldBack.size());
      filled += heldBack.size();
      heldBack.clear();
    }
    char* const out = room(line.size() + lineEnd.size());
    const size_t written = writeRelaxedBodyLine(out, line);
    std::memcpy(out + written, lineEnd.data(), lineEnd.size());
    filled += written + lineEnd.size();
  }
  return going && (filled == 0 || sink({piece.data(), filled}));
}

size_t MimeParser::countTrailingEmptyLines(std::string_view body) {
  const size_t size = body.size();
  while (body.ends_with(kEmptyLine)) body.remove_suffix(kCrLf.size());
  return size - body.size();
}

}  // namespace quorvan
