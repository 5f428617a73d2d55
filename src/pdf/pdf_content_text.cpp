/*
 * Walks a page's drawing operators and collects the text they show. Bytes of a string first go on
 * deck, then join the raw codes, which the current CMap turns into UTF-16 and which finally become
 * trimmed UTF-8 paragraphs. takeString compares the position of the string on deck with that of
 * the string before it, so that a break lands between the two. Raw codes have to be converted
 * before the CMap changes or a space or break is added, since those go straight into the UTF-16
 * buffer.
 */
#include "pdf/pdf_content_text.h"

#include <charconv>
#include <cmath>

#include "core/log_base.h"
#include "core/utf8.h"
#include "pdf/pdf_cmap.h"

namespace quorvan {

namespace {

constexpr size_t maxArgs = 12, maxArgSize = 120;

bool isBlank(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string utf16ToText(std::string_view utf16) {
  std::u16string units;
  for (size_t i = 0; i + 1 < utf16.size(); i += 2)
    units += static_cast<char16_t>(static_cast<uint8_t>(utf16[i]) << 8 | static_cast<uint8_t>(utf16[i + 1]));
  return utf16ToUtf8(units);
}

}  // namespace

// Logs up to 40 bytes on either side of the current one, which stands between the arrows, and
// returns false so that a caller can return the result directly.
bool PdfContentStream::failHere(std::string_view message, LogBase& log) const {
  const size_t from = m_pos > 40 ? m_pos - 40 : 0;
  std::string context{asText(m_content.subspan(from, m_pos - from))};
  context += "-->";
  if (m_pos < m_content.size()) context += static_cast<char>(m_content[m_pos]);
  context += "<--";
  if (m_pos + 1 < m_content.size())
    context += asText(m_content.subspan(m_pos + 1, std::min<size_t>(40, m_content.size() - m_pos - 1)));
  log.logError(message);
  log.logData("error", context);
  return false;
}

// Nothing for a missing argument, but 0 for one that is not a finite number, such as a name.
// Callers that dereference the result have checked the count first.
std::optional<double> PdfContentStream::number(size_t index) const {
  if (index >= m_args.size()) return std::nullopt;
  const std::string& text = m_args[index];
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || !std::isfinite(value)) return 0.0;
  return value;
}

bool PdfContentStream::pushArg(LogBase& log) {
  size_t end = m_pos + 1;
  while (end < m_content.size() && !isBlank(m_content[end]) && m_content[end] != '(' &&
         m_content[end] != ')' && m_content[end] != '[' && m_content[end] != ']' &&
         !(m_content[m_pos] == '/' && m_content[end] == '/'))
    ++end;
  const std::string_view arg = asText(m_content.subspan(m_pos, end - m_pos));
  if (arg.size() >= maxArgSize) return log.fail("Arg too long", "arg", arg);
  if (m_args.size() >= maxArgs) return log.fail("Arg stack overflow.");
  m_args.emplace_back(arg);
  m_pos = end;
  return true;
}

bool PdfContentStream::consumeLiteralString(LogBase& log) {
  size_t pos = m_pos + 1;
  // Counts the parentheses opened inside the string: (a(b)c) yields a(b)c, and only a closing one
  // met at depth 0 ends it.
  int depth = 0;
  const auto at = [&](size_t i) { return i < m_content.size() ? m_content[i] : 0; };
  while (pos < m_content.size()) {
    const uint8_t c = m_content[pos++];
    if (c == '(') {
      ++depth;
      m_onDeck += '(';
    } else if (c == ')') {
      if (depth == 0) {
        m_pos = pos;
        return true;
      }
      --depth;
      m_onDeck += ')';
    } else if (c == '\\') {
      const uint8_t e = at(pos);
      if (pos >= m_content.size()) break;
      ++pos;
      switch (e) {
        case 'n': m_onDeck += '\n'; break;
        case 'r': m_onDeck += '\r'; break;
        case 't': m_onDeck += '\t'; break;
        case 'b': m_onDeck += '\b'; break;
        case 'f': m_onDeck += '\f'; break;
        case '\r':
          if (at(pos) == '\n') ++pos;
          break;
        case '\n': break;
        default:
          // Up to three octal digits: \101 is 65, and \777 is 511, of which the low eight bits,
          // 255, are kept.
          if (e >= '0' && e <= '7') {
            int value = e - '0';
            for (int i = 0; i < 2 && at(pos) >= '0' && at(pos) <= '7'; ++i)
              value = value * 8 + (at(pos++) - '0');
            m_onDeck += static_cast<char>(value & 0xFF);
          } else {
            m_onDeck += static_cast<char>(e);
          }
      }
    } else if (c == '\r') {
      if (at(pos) == '\n') ++pos;
      m_onDeck += '\n';
    } else {
      m_onDeck += static_cast<char>(c);
    }
  }
  m_pos = m_content.size();
  return failHere("Failed to consume string in content stream.", log);
}

// Empty codes succeed even without a CMap. The codes are cleared on failure too, so that bytes
// that cannot be mapped are not tried again with the next string.
bool PdfContentStream::pushRawToUtf16(LogBase& log) {
  if (m_raw.empty()) return true;
  const bool ok = m_cmap && m_cmap->convertRawToUtf16(asBytes(m_raw), m_utf16, log);
  if (!ok) log.logError("Failed to convert raw to utf16");
  m_raw.clear();
  return ok;
}

void PdfContentStream::pushUtf16ToNewParagraph(LogBase&) {
  std::string text = utf16ToText(m_utf16);
  m_utf16.clear();
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return;
  text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  m_paragraphs.push_back(std::move(text));
}

// Runs while the new string is still on deck, so that the raw and UTF-16 buffers hold only what
// came before it and a break goes in front of it.
void PdfContentStream::checkNewParagraph(LogBase& log) {
  const TextState& p = m_previous;
  const TextState& c = m_current;
  // Why a paragraph or line ends is logged only when asked for: there is a decision for every string.
  const bool verbose = log.isVerbose();
  const char* reason = nullptr;
  uint32_t breaks = c.lineBreaks;
  const double dy = std::fabs(c.tm[5] - p.tm[5]);
  // With a leading of 12, a move of 18 or more up or down starts a paragraph.
  if (p.tl != 0 && dy / std::fabs(p.tl) >= 1.5)
    reason = "New paragraph because the Ty is sufficiently different.";
  // Measured against both sizes, as the font may have changed in between: at size 10 a move of 10
  // breaks the line and one of 19 starts a paragraph. A size of 0, as before the first string, is
  // passed over.
  for (const double size : {p.fontSize, c.fontSize}) {
    if (size == 0) continue;
    const double ratio = dy / size;
    if (ratio >= 1.85)
      reason = "New paragraph because change in Ty is sufficiently larger than the font size.";
    else if (ratio >= 1.0)
      ++breaks;
  }
  if (c.matrixChanges) {
    // Both scales have to change by more than a tenth: 12 to 14 gives 1.17 and counts, 12 to 13
    // gives 1.08 and does not.
    const double sa = p.tm[0] != 0 ? c.tm[0] / p.tm[0] : 1.0;
    const double sd = p.tm[3] != 0 ? c.tm[3] / p.tm[3] : 1.0;
    if ((sa < 0.9 || sa > 1.1) && (sd < 0.9 || sd > 1.1))
      reason = "New paragraph because scale is sufficiently different and new text matrix specified.";
  }
  if (!reason && p.fontSize != 0 && std::fabs(c.tm[4] - p.tm[4]) / p.fontSize >= 40.0) {
    if (verbose) log.logInfo("New line because change in Tx is sufficiently larger than the font size.");
    ++breaks;
  }
  if (reason && verbose) log.logInfo(reason);
  if (reason && m_cmap) {
    if (verbose) log.logInfo("Pushing new paragraph...");
    (void)pushRawToUtf16(log);
    pushUtf16ToNewParagraph(log);
  }
  // The count serves only as a flag, so several breaks add one line end. After a new paragraph
  // that line end leads the next text and is trimmed off later.
  if (breaks && m_cmap) {
    (void)pushRawToUtf16(log);
    // Drops blanks before the line end, two bytes at a time, as a space is 00 20 here.
    while (m_utf16.size() >= 2 && m_utf16[m_utf16.size() - 2] == 0 &&
           (m_utf16.back() == ' ' || m_utf16.back() == '\t'))
      m_utf16.resize(m_utf16.size() - 2);
    m_utf16 += std::string_view{"\0\n", 2};
  }
}

bool PdfContentStream::takeString(LogBase& log) {
  if (!m_cmap) log.logError("No CMap!");
  // The order matters: the break is decided and written before the string joins the raw codes, and
  // only then does its position become the one that the next string is compared with.
  checkNewParagraph(log);
  m_raw += m_onDeck;
  m_onDeck.clear();
  m_previous = m_current;
  m_current.matrixChanges = m_current.lineBreaks = 0;
  return true;
}

void PdfContentStream::forceNewParagraph(LogBase& log) {
  if (m_cmap) {
    if (log.isVerbose()) log.logInfo("Forced push of new paragraph...");
    (void)pushRawToUtf16(log);
    pushUtf16ToNewParagraph(log);
  }
  m_raw += m_onDeck;
  m_onDeck.clear();
  m_previous = m_current;
  m_current.matrixChanges = m_current.lineBreaks = 0;
}

// The string on deck and the raw codes go first, so that the space follows everything shown so
// far. Without a CMap no space is added.
bool PdfContentStream::injectSpace(LogBase& log) {
  if (!m_onDeck.empty()) (void)takeString(log);
  if (!m_cmap) return true;
  if (!pushRawToUtf16(log)) return false;
  m_utf16 += std::string_view{"\0 ", 2};
  return true;
}

// Moves from the start of the line, not from the current matrix. From y 700, 0 -14 Td gives 686
// and counts a line break; a move with ty 0 stays on the line.
void PdfContentStream::moveTextPosition(double tx, double ty) {
  m_current.tlm[4] += tx;
  m_current.tlm[5] += ty;
  std::copy(std::begin(m_current.tlm), std::end(m_current.tlm), m_current.tm);
  if (ty != 0) ++m_current.lineBreaks;
}

// False ends the whole pass. A wrong argument count is only logged for Tm, Tc, Tw, Tz and TL, but
// ends the pass for Tf, Td and TD.
bool PdfContentStream::textOperator(char second, const CmapFinder& findCmap, LogBase& log) {
  const size_t count = m_args.size();
  switch (second) {
    case 'm': {
      if (count != 6) {
        failHere("Invalid num args for text matrix", log);
        return true;
      }
      double values[6];
      for (size_t i = 0; i < 6; ++i) values[i] = *number(i);
      const double oldE = m_current.tm[4], oldF = m_current.tm[5];
      if (!std::equal(std::begin(values), std::end(values), m_current.tm)) {
        ++m_current.matrixChanges;
        // An absolute position replaces earlier line moves, so the distance to the previous string
        // decides about a break instead.
        m_current.lineBreaks = 0;
      }
      std::copy(std::begin(values), std::end(values), m_current.tm);
      std::copy(std::begin(values), std::end(values), m_current.tlm);
      // A jump to the right by more than 8 that hardly rises stands for a word gap. If the next
      // string turns out to start a new line, checkNewParagraph removes the space again.
      if (values[4] - oldE > 8.0 && values[5] - oldF < 0.1) return injectSpace(log);
      return true;
    }
    case 'c':
    case 'w':
    case 'z':
    case 'L': {
      if (count != 1) {
        failHere("Invalid num args for text state update", log);
        return true;
      }
      const double value = *number(0);
      (second == 'c'   ? m_current.tc
       : second == 'w' ? m_current.tw
       : second == 'z' ? m_current.tz
                       : m_current.tl) = value;
      return true;
    }
    case 'f': {
      if (count != 2) return failHere("Invalid number of operands for Tf.", log);
      m_current.fontSize = *number(1);
      // Codes collected so far belong to the old font and must be converted before its CMap is
      // replaced.
      if (m_cmap && !pushRawToUtf16(log)) return failHere("Failed to convert raw bytes to utf-16", log);
      m_cmap = findCmap(m_args[0], log);
      m_lastTag.clear();
      return m_cmap || failHere("Failed to load the Cmap.", log);
    }
    case '*': moveTextPosition(0, -m_current.tl); return true;
    case 'd':
    case 'D': {
      if (count != 2) return failHere("TD/Td does not have 2 args.", log);
      // 0 -14 TD sets the leading to 14, so that a later T* moves down by 14 as well.
      if (second == 'D') m_current.tl = -*number(1);
      moveTextPosition(*number(0), *number(1));
      return true;
    }
    case 'j':
    case 'J':
    case 'r':
    case 's': return true;
    default: return failHere("Unrecognized operator in content stream.", log);
  }
}

bool PdfContentStream::run(ByteView content, const CmapFinder& findCmap, LogBase& log) {
  // Position and buffers are not reset, so an object reads one content stream.
  m_content = content;
  const auto at = [&](size_t i) -> uint8_t { return i < m_content.size() ? m_content[i] : ' '; };
  const auto skip = [&](size_t n) {
    m_args.clear();
    m_pos += n;
    return true;
  };
  while (m_pos < m_content.size()) {
    const uint8_t c = at(m_pos), n = at(m_pos + 1);
    if (isBlank(c)) {
      ++m_pos;
    } else if (c == '(') {
      // Clearing here keeps the spacing numbers between the strings of a long TJ array from
      // filling the argument stack.
      m_args.clear();
      if (!consumeLiteralString(log)) return false;
      if (m_arrayDepth == 0) (void)takeString(log);
    } else if (c == '[') {
      ++m_arrayDepth;
      ++m_pos;
    } else if (c == ']') {
      m_arrayDepth = std::max(0, m_arrayDepth - 1);
      ++m_pos;
      // A dash array such as [3 2] leaves nothing on deck and is no text.
      if (m_arrayDepth == 0 && !m_onDeck.empty()) (void)takeString(log);
    } else if (c == 'r' && n == 'e') {
      ++m_rectangles;
      skip(2);
    } else if (c == 'r' && n == 'g') {
      skip(2);
    } else if (std::string_view{"mlvyFGJKQghijknqw"}.find(static_cast<char>(c)) != std::string_view::npos) {
      skip(1);
    } else if (c == '-' || c == '.' || (c >= '0' && c <= '9')) {
      if (!pushArg(log)) return failHere("Failed to consume numeric value.", log);
      // In [(Hello) -250 (World)] TJ the number puts a space between the words; the limit applies
      // to its size without the sign.
      if (m_textObjects > 0 && m_arrayDepth > 0 && std::fabs(*number(m_args.size() - 1)) >= 200) {
        if (!injectSpace(log)) return false;
      }
    } else if (c == 'T') {
      const bool shows = n == 'j' || n == 'J';
      const bool known =
          std::string_view{"mcwzLf*DdjJrs"}.find(static_cast<char>(n)) != std::string_view::npos;
      if (!known) return failHere("Unrecognized operator in content stream.", log);
      // Tj and TJ have nothing left to do: their string was taken at its closing bracket.
      if (!shows && !textOperator(static_cast<char>(n), findCmap, log)) return false;
      skip(2);
    } else if (c == 'c') {
      skip(n == 'm' || n == 's' ? 2 : 1);
    } else if ((c == 'C' && n == 'S') || (c == 'R' && n == 'G')) {
      skip(2);
    } else if (c == '/') {
      if (!pushArg(log)) return failHere("Failed to consume name value.", log);
      m_lastTag = m_args.back();
    } else if (c == '<' && n == '<') {
      return failHere(
          m_lastTag.empty() ? "No tag exists for these properties." : "Failed to parse tag property list.",
          log);
    } else if (c == '<') {
      // A hexadecimal string is shown like a literal one, so that it breaks lines and paragraphs too.
      size_t pos = m_pos + 1;
      int high = -1;
      while (pos < m_content.size() && m_content[pos] != '>') {
        const char d = static_cast<char>(m_content[pos++]);
        const int v = d >= '0' && d <= '9'   ? d - '0'
                      : d >= 'a' && d <= 'f' ? d - 'a' + 10
                      : d >= 'A' && d <= 'F' ? d - 'A' + 10
                                             : -1;
        if (v < 0) continue;
        if (high < 0) {
          high = v;
        } else {
          m_onDeck += static_cast<char>(high << 4 | v);
          high = -1;
        }
      }
      // A missing last digit counts as 0: 414 gives the bytes 41 and 40.
      if (high >= 0) m_onDeck += static_cast<char>(high << 4);
      m_pos = pos + 1;
      m_args.clear();
      if (m_arrayDepth == 0) (void)takeString(log);
    } else if (c == 'd') {
      skip(n == '0' || n == '1' ? 2 : 1);
    } else if (c == 'W' || c == 'b' || c == 'f') {
      skip(n == '*' ? 2 : 1);
    } else if (c == 's') {
      skip(n == 'h' ? 2 : n == 'c' ? (at(m_pos + 2) == 'n' ? 3 : 2) : 1);
    } else if (c == 'S') {
      skip(n == 'C' ? (at(m_pos + 2) == 'N' ? 3 : 2) : 1);
    } else if (c == 'B') {
      if (n == 'T') {
        if (m_rectangles > 0) {
          if (!m_raw.empty() && !m_cmap)
            return failHere("End-of-text object (ET) found without an active CMap installed", log);
          // Converted first, so that the test for earlier text below sees all of it.
          if (m_cmap && !pushRawToUtf16(log)) return failHere("Failed to convert raw bytes to utf-16", log);
          if (!m_onDeck.empty() || !m_utf16.empty()) forceNewParagraph(log);
        }
        ++m_textObjects;
        m_rectangles = 0;
        skip(2);
      } else if (n == 'I') {
        return failHere("Need to implement BI", log);
      } else if (n == 'M' && at(m_pos + 2) == 'C') {
        ++m_markedContent;
        skip(3);
      } else if (n == 'D' && at(m_pos + 2) == 'C') {
        return failHere("BDC encountered without preceding property list.", log);
      } else if (n == 'X') {
        return failHere("Need to implement BX", log);
      } else {
        skip(n == '*' ? 2 : 1);
      }
    } else if (c == 'E') {
      if (n == 'l' || n == 'X') {
        skip(2);
      } else if (n == 'T') {
        // Nested BT operators are noticed only here, where the count is then above 1.
        if (m_textObjects != 1)
          return failHere("End-text (ET) marker encountered without being within a BT.", log);
        m_textObjects = 0;
        skip(2);
      } else if (n == 'M' && at(m_pos + 2) == 'C') {
        if (m_markedContent == 0) return failHere("EMC without matching BDC or BMC.", log);
        --m_markedContent;
        skip(3);
      } else {
        return failHere("Unrecognized token beginning with 'E' in PDF content stream", log);
      }
    } else if (c == 'M') {
      skip(n == 'P' ? 2 : 1);
    } else if (c == 'D' && n == 'o') {
      skip(2);
    } else if (c == 'D') {
      return failHere(n == 'P' ? "DP encountered without preceding property list."
                               : "Unrecognized token beginning with 'D' in PDF content stream",
                      log);
    } else if (c == 'I' && n == 'D') {
      skip(2);
    } else {
      return failHere("Unrecognized token in PDF content stream", log);
    }
  }
  return true;
}

bool PdfContentStream::loadContentStream(ByteView content, const CmapFinder& findCmap, LogBase& log) {
  LogContextExitor context{log, "loadContentStream"};
  if (content.empty()) {
    log.logInfo("The content stream is empty.");
    return true;
  }
  const bool ok = run(content, findCmap, log);
  // Done even after a failure, so that text taken before the stop still becomes a paragraph. The
  // result tells only whether the pass itself reached the end.
  if (m_cmap) (void)pushRawToUtf16(log);
  pushUtf16ToNewParagraph(log);
  return ok;
}

}  // namespace quorvan
