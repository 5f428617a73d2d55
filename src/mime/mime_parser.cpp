#include "mime/mime_parser.h"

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

// Each run of blanks between words becomes one space, and trailing ones go. The line never grows.
void appendRelaxedBodyLine(std::string& out, std::string_view line) {
  const size_t start = out.size();
  out.resize(start + line.size());
  char* write = out.data() + start;
  bool blankIsDue = false;
  for (const char c : line) {
    if (isBlank(c)) {
      blankIsDue = true;
      continue;
    }
    if (blankIsDue) *write++ = ' ';
    blankIsDue = false;
    *write++ = c;
  }
  out.resize(static_cast<size_t>(write - out.data()));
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
  canonRelaxedBody(body, [&](std::string_view piece) { canonical += piece; });
  return canonical;
}

void MimeParser::canonRelaxedBody(std::string_view body, const std::function<void(std::string_view)>& sink) {
  constexpr size_t kPieceSize = 64 * 1024;
  std::string piece;
  piece.reserve(kPieceSize + 1024);
  std::string heldBack;  // the line ends of blank lines, which count only when text follows them
  while (!body.empty()) {
    std::string_view line = takeLine(body);
    const bool endsInBareLf = line.ends_with('\n') && !line.ends_with(kCrLf);
    const std::string_view lineEnd = endsInBareLf ? "\n" : kCrLf;
    if (line.ends_with(lineEnd)) line.remove_suffix(lineEnd.size());

    if (consistsOf(line, isBlank)) {
      heldBack += lineEnd;
      continue;
    }
    piece += heldBack;
    heldBack.clear();
    appendRelaxedBodyLine(piece, line);
    piece += lineEnd;
    if (piece.size() >= kPieceSize) {
      sink(piece);
      piece.clear();
    }
  }
  if (!piece.empty()) sink(piece);
}

size_t MimeParser::countTrailingEmptyLines(std::string_view body) {
  const size_t size = body.size();
  while (body.ends_with(kEmptyLine)) body.remove_suffix(kCrLf.size());
  return size - body.size();
}

}  // namespace quorvan
