/*
 * Splits the text of an IMAP response into values and turns mailbox names from UTF-8 into modified
 * UTF-7 and back. The tokenizer moves one position forward through text that it only views, so
 * that text must outlive the tokenizer and each list value read from it. The first malformed value
 * clears `m_ok`, after which `next` and `skip` yield nothing more. A list comes back unread, and
 * `item` runs a new tokenizer over its inside. The two name functions belong together: decoding
 * encodes each shifted run again and refuses one that differs.
 */
#include "mail/imap/imap_value.h"

#include "core/ascii.h"
#include "core/utf8.h"

namespace quorvan {

bool ImapValue::isAtom(std::string_view name) const {
  return kind == Kind::Atom && text.size() == name.size() && equalsIgnoreCase(text, name);
}

void ImapTokenizer::skipSpaces() {
  while (m_pos < m_text.size() && m_text[m_pos] == ' ') ++m_pos;
}

// One CRLF as the last two bytes counts as the end; a lone CR or LF, or a CRLF with text after it,
// does not.
bool ImapTokenizer::atEnd() {
  skipSpaces();
  return m_pos >= m_text.size() || m_text.substr(m_pos) == "\r\n";
}

std::string_view ImapTokenizer::rest() {
  skipSpaces();
  std::string_view left = m_text.substr(std::min(m_pos, m_text.size()));
  m_pos = m_text.size();
  while (!left.empty() && (left.back() == '\r' || left.back() == '\n')) left.remove_suffix(1);
  return left;
}

bool ImapTokenizer::quoted(std::string* out) {
  ++m_pos;
  while (m_pos < m_text.size()) {
    const char c = m_text[m_pos++];
    if (c == '"') return true;
    if (c == '\r' || c == '\n') return false;
    if (c == '\\') {
      if (m_pos >= m_text.size()) return false;
      if (out) *out += m_text[m_pos];
      ++m_pos;
      continue;
    }
    if (out) *out += c;
  }
  return false;
}

bool ImapTokenizer::literalAt(size_t at) const {
  return m_text[at] == '{' || (m_text[at] == '~' && at + 1 < m_text.size() && m_text[at + 1] == '{');
}

bool ImapTokenizer::literal(std::string* out) {
  // {n}, the non-synchronising {n+} or the literal8 ~{n} of RFC 3516, then CRLF, then n bytes.
  size_t i = m_pos + (m_text[m_pos] == '~' ? 2 : 1);
  uint64_t count = 0;
  const size_t digitsStart = i;
  while (i < m_text.size() && isDigit(m_text[i])) {
    count = count * 10 + static_cast<uint64_t>(m_text[i] - '0');
    // Checked after each digit, so `count` never exceeds the text size before it is multiplied by
    // ten and cannot wrap, however many digits follow.
    if (count > m_text.size()) return false;
    ++i;
  }
  if (i == digitsStart) return false;
  if (i < m_text.size() && m_text[i] == '+') ++i;
  if (m_text.substr(i, 3) != "}\r\n") return false;
  i += 3;
  if (m_text.size() - i < count) return false;
  if (out) out->assign(m_text.substr(i, count));
  m_pos = i + count;
  return true;
}

bool ImapTokenizer::skipList() {
  // Counted, not recursed: strings and literals may hold parentheses of their own.
  size_t open = 0;
  while (m_pos < m_text.size()) {
    const char c = m_text[m_pos];
    if (c == '"') {
      if (!quoted(nullptr)) return false;
      continue;
    }
    if (literalAt(m_pos)) {
      const size_t start = m_pos;
      // A brace that opens no valid literal is an ordinary byte inside a list, whereas `next`
      // treats one at the start of a value as malformed.
      if (!literal(nullptr)) m_pos = start + 1;
      continue;
    }
    ++m_pos;
    // The caller stands on '(', so `open` is at least 1 before a ')' is met: for (a (b) c) it runs
    // 1, 2, 1, 0 and stops at the last parenthesis.
    if (c == '(') {
      ++open;
    } else if (c == ')' && --open == 0) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> ImapTokenizer::atom() {
  skipSpaces();
  const size_t start = m_pos;
  // Inside brackets a space or parenthesis belongs to the word; CR and LF end it in either case,
  // so an unclosed bracket cannot run past the line.
  int brackets = 0;
  while (m_pos < m_text.size()) {
    const char c = m_text[m_pos];
    if (c == '[')
      ++brackets;
    else if (c == ']' && brackets > 0)
      --brackets;
    else if (brackets == 0 && (c == ' ' || c == '(' || c == ')' || c == '\r' || c == '\n'))
      break;
    else if (c == '\r' || c == '\n')
      break;
    ++m_pos;
  }
  if (m_pos == start) return std::nullopt;
  return std::string{m_text.substr(start, m_pos - start)};
}

std::optional<ImapValue> ImapTokenizer::next() {
  if (!m_ok) return std::nullopt;
  skipSpaces();
  if (m_pos >= m_text.size()) return std::nullopt;
  ImapValue v;
  const char c = m_text[m_pos];
  if (c == '(') {
    const size_t start = m_pos;
    if (!skipList()) {
      m_ok = false;
      return std::nullopt;
    }
    v.kind = ImapValue::Kind::List;
    // The position is now one past the ')': for (a b) at 0 it is 5, and 5 - 0 - 2 leaves the three
    // bytes between the parentheses.
    v.inside = m_text.substr(start + 1, m_pos - start - 2);
    return v;
  }
  if (c == ')' || c == '\r' || c == '\n') {
    // A ')' with no list open is malformed, while CR or LF ends the values with `ok` still true;
    // `atEnd` then tells a final CRLF from one in the middle.
    if (c == ')') m_ok = false;
    return std::nullopt;
  }
  if (c == '"' || literalAt(m_pos)) {
    v.kind = ImapValue::Kind::String;
    if (!(c == '"' ? quoted(&v.text) : literal(&v.text))) {
      m_ok = false;
      return std::nullopt;
    }
    return v;
  }
  std::optional<std::string> word = atom();
  if (!word) {
    m_ok = false;
    return std::nullopt;
  }
  v.text = std::move(*word);
  if (equalsIgnoreCase(v.text, "NIL")) {
    v.kind = ImapValue::Kind::Nil;
    v.text.clear();
  }
  return v;
}

// Takes the same branches as `next`, so both must change together or they would stop at different
// places.
bool ImapTokenizer::skip() {
  if (!m_ok) return false;
  skipSpaces();
  if (m_pos >= m_text.size()) return false;
  const char c = m_text[m_pos];
  bool read = true;
  if (c == '(') {
    read = skipList();
  } else if (c == ')' || c == '\r' || c == '\n') {
    if (c != ')') return false;
    read = false;
  } else if (c == '"') {
    read = quoted(nullptr);
  } else if (literalAt(m_pos)) {
    read = literal(nullptr);
  } else {
    read = atom().has_value();
  }
  if (!read) m_ok = false;
  return read;
}

std::optional<ImapValue> ImapValue::item(size_t index) const {
  if (!isList()) return std::nullopt;
  ImapTokenizer in{inside};
  for (size_t i = 0;; ++i) {
    std::optional<ImapValue> v = in.next();
    if (!v || i == index) return v;
  }
}

std::optional<std::vector<ImapValue>> tokenizeImap(std::string_view text) {
  ImapTokenizer in{text};
  std::vector<ImapValue> values;
  while (std::optional<ImapValue> v = in.next()) values.push_back(std::move(*v));
  if (!in.ok() || !in.atEnd()) return std::nullopt;
  return values;
}

namespace {

constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int base64Index(char c) {
  const size_t at = kBase64.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Writes 16-bit units as 6-bit digits, highest bits first. For U+00E9 the bits 000000 001110 1001
// give A and O, and the last four are filled with two zeros to 100100, which is k: the result is
// &AOk-.
void flushShifted(std::u16string_view units, std::string& out) {
  out += '&';
  uint32_t bits = 0;
  int count = 0;
  for (const char16_t unit : units) {
    // At most 4 bits are left over from the unit before, so no more than 20 count here; older bits
    // shifted out at the top are already written.
    bits = (bits << 16) | unit;
    count += 16;
    while (count >= 6) {
      count -= 6;
      out += kBase64[(bits >> count) & 0x3F];
    }
  }
  if (count > 0) out += kBase64[(bits << (6 - count)) & 0x3F];
  out += '-';
}

}  // namespace

std::string encodeMailboxName(std::string_view utf8) {
  const std::u16string units = utf8ToUtf16(utf8);
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < units.size()) {
    const char16_t unit = units[i];
    if (unit >= 0x20 && unit <= 0x7E) {
      out += static_cast<char>(unit);
      if (unit == '&') out += '-';
      ++i;
      continue;
    }
    // Takes the whole run up to the next printable character, so that two shifted runs never stand
    // side by side, which decoding refuses.
    size_t end = i;
    while (end < units.size() && !(units[end] >= 0x20 && units[end] <= 0x7E)) ++end;
    flushShifted(std::u16string_view{units}.substr(i, end - i), out);
    i = end;
  }
  return out;
}

std::optional<std::string> decodeMailboxName(std::string_view encoded) {
  // Printable ASCII stands for itself; only a shifted run is decoded through UTF-16, one run at a time, so
  // that a long name takes no more than its own bytes.
  std::string name;
  name.reserve(encoded.size());
  std::u16string units;
  // Where the last shifted run ended: a run right after it could have been one with it.
  size_t runEnd = std::string_view::npos;
  size_t i = 0;
  while (i < encoded.size()) {
    const char c = encoded[i];
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return std::nullopt;
    if (c != '&') {
      name += c;
      ++i;
      continue;
    }
    const size_t end = encoded.find('-', i + 1);
    if (end == std::string_view::npos) return std::nullopt;
    // Tested before the adjacency rule, because a written ampersand may follow a run directly:
    // &AOk-&- is U+00E9 and then '&'.
    if (end == i + 1) {
      name += '&';
      i = end + 1;
      continue;
    }
    if (runEnd == i) return std::nullopt;
    units.clear();
    uint32_t bits = 0;
    int count = 0;
    for (size_t k = i + 1; k < end; ++k) {
      const int index = base64Index(encoded[k]);
      if (index < 0) return std::nullopt;
      bits = (bits << 6) | static_cast<uint32_t>(index);
      count += 6;
      if (count >= 16) {
        count -= 16;
        units += static_cast<char16_t>((bits >> count) & 0xFFFF);
      }
    }
    // The leftover bits are padding and must be zero.
    if (count >= 6 || (bits & ((1u << count) - 1)) != 0) return std::nullopt;
    const std::string_view shifted = encoded.substr(i, end + 1 - i);
    i = end + 1;
    runEnd = i;
    // Only the one form that the name is written in names it: a NUL, half a surrogate pair, printable
    // characters in a shifted run or runs that could be one would read as a name that the server does not
    // know by these bytes. Printable ASCII outside a run is its own form, and each run is checked alone.
    for (size_t k = 0; k < units.size(); ++k) {
      const char16_t unit = units[k];
      if (unit == 0) return std::nullopt;
      if (isHighSurrogate(unit) && k + 1 < units.size() && isLowSurrogate(units[k + 1])) {
        ++k;
      } else if (isSurrogate(unit)) {
        return std::nullopt;
      }
    }
    const std::optional<std::string> run = utf16ToUtf8(units);
    // Example: &AGE- decodes to the letter a, which encodes as plain a and not as &AGE-, so the
    // name is refused.
    if (!run || encodeMailboxName(*run) != shifted) return std::nullopt;
    name += *run;
  }
  return name;
}

std::optional<std::string> imapQuoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') return std::nullopt;
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Looks for bytes of 0x80 and above only. False is no promise that `imapQuoted` succeeds, as that
// refuses CR, LF and NUL.
bool needsLiteral(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

}  // namespace quorvan
