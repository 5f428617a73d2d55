// The answer to one command as it is held, and its text as the logs and LastResponse show it.
#include "mail/imap/imap_engine.h"

#include <algorithm>
#include <cstring>

#include "core/ascii.h"

namespace quorvan {

std::string_view ImapResponse::status() const {
  const size_t space = tagged.find(' ');
  if (space == std::string::npos) return {};
  std::string_view rest = std::string_view{tagged}.substr(space + 1);
  const size_t end = rest.find(' ');
  rest = rest.substr(0, end);
  if (equalsIgnoreCase(rest, "OK")) return "OK";
  if (equalsIgnoreCase(rest, "NO")) return "NO";
  if (equalsIgnoreCase(rest, "BAD")) return "BAD";
  return {};
}

void ImapResponse::addUntagged(std::string&& line) {
  // The first is moved, not copied: a message fetched whole is often the only one.
  if (m_text.empty()) {
    m_text = std::move(line);
  } else {
    m_text += line;
  }
  m_ends.push_back(m_text.size());
}

std::string ImapResponse::text() const {
  std::string out;
  out.reserve(m_text.size() + 2 * m_ends.size() + tagged.size() + 2);
  for (const std::string_view line : lines()) {
    out += line;
    out += "\r\n";
  }
  out += tagged;
  out += "\r\n";
  return out;
}

namespace {

// A literal's announcement "{n}" or "{n+}" followed by CRLF, at `at`; its count, and where its bytes begin.
std::optional<std::pair<uint64_t, size_t>> literalAt(std::string_view line, size_t at) {
  size_t i = at + 1;
  uint64_t n = 0;
  const size_t digits = i;
  while (i < line.size() && isDigit(line[i]) && i - digits < 19)
    n = n * 10 + static_cast<uint64_t>(line[i++] - '0');
  if (i == digits) return std::nullopt;
  if (i < line.size() && line[i] == '+') ++i;
  if (line.substr(i, 3) != "}\r\n") return std::nullopt;
  return std::pair{n, i + 3};
}

}  // namespace

std::string ImapResponse::shownText() const {
  std::string out;
  const auto add = [&](std::string_view line) {
    // A quoted string holds no CRLF, so the first "{n}" CRLF outside a literal announces one.
    size_t pos = 0;
    for (size_t brace = line.find('{'); brace != std::string_view::npos; brace = line.find('{', brace + 1)) {
      const std::optional<std::pair<uint64_t, size_t>> literal = literalAt(line, brace);
      if (!literal) continue;
      out.append(line.substr(pos, literal->second - 2 - pos));
      out += " ... ";
      pos = std::min<uint64_t>(literal->second + literal->first, line.size());
      brace = pos == 0 ? 0 : pos - 1;
    }
    out.append(line.substr(pos));
    out += "\r\n";
  };
  // At most the bytes of the lines: reserved once, so that the text is never copied as it grows.
  out.reserve(m_text.size() + 2 * m_ends.size() + tagged.size() + 2);
  for (const std::string_view line : lines()) add(line);
  add(tagged);
  return out;
}

namespace {

// A line without a literal is shown as it stands.
bool holdsLiteral(std::string_view line) {
  for (size_t brace = line.find('{'); brace != std::string_view::npos; brace = line.find('{', brace + 1))
    if (literalAt(line, brace)) return true;
  return false;
}

}  // namespace

void ImapResponse::makeRoomForShownText() {
  m_text.reserve(m_text.size() + 2 * m_ends.size() + tagged.size() + 2);
}

std::string ImapResponse::takeShownText() {
  bool literals = false;
  for (const std::string_view line : lines()) literals = literals || holdsLiteral(line);
  // The completion line is short and has room of its own: it is shown apart and added at the end.
  ImapResponse completion;
  completion.tagged = std::move(tagged);
  std::string shownCompletion = completion.shownText();
  size_t markers = 0;
  if (literals) {
    // The bytes of each literal go first, from the front, so that every line moves down or stays; the CRLF
    // after its announcement is left as a mark of where " ... " goes. Outside a literal a line holds no
    // CRLF, so the marks are the only ones.
    size_t to = 0;
    size_t start = 0;
    for (size_t& end : m_ends) {
      const std::string_view line = std::string_view{m_text}.substr(start, end - start);
      size_t pos = 0;
      const auto keep = [&](size_t from, size_t length) {
        std::memmove(m_text.data() + to, m_text.data() + start + from, length);
        to += length;
      };
      for (size_t brace = line.find('{'); brace != std::string_view::npos;
           brace = line.find('{', brace + 1)) {
        const std::optional<std::pair<uint64_t, size_t>> literal = literalAt(line, brace);
        if (!literal) continue;
        keep(pos, literal->second - pos);
        ++markers;
        pos = std::min<uint64_t>(literal->second + literal->first, line.size());
        brace = pos == 0 ? 0 : pos - 1;
      }
      keep(pos, line.size() - pos);
      start = end;
      end = to;
    }
    m_text.resize(to);
  }
  // Each line moves up by what the lines before it gain, its CRLF and three bytes for each mark, so moving
  // them from the last keeps every byte in place until it has moved.
  const size_t count = m_ends.size();
  std::string shown = std::move(m_text);
  const size_t lineBytes = shown.size();
  shown.resize(lineBytes + 2 * count + 3 * markers);
  char* const text = shown.data();
  size_t to = shown.size();
  for (size_t i = count; i-- > 0;) {
    const size_t start = i == 0 ? 0 : m_ends[i - 1];
    size_t from = m_ends[i];
    text[--to] = '\n';
    text[--to] = '\r';
    while (from > start) {
      size_t mark = from;
      while (mark - start >= 2 && !(text[mark - 2] == '\r' && text[mark - 1] == '\n')) --mark;
      if (mark - start < 2) mark = start;
      const size_t length = from - mark;
      to -= length;
      std::memmove(text + to, text + mark, length);
      if (mark == start) break;
      to -= 5;
      std::memcpy(text + to, " ... ", 5);
      from = mark - 2;
    }
  }
  shown += shownCompletion;
  *this = {};
  return shown;
}

}  // namespace quorvan
