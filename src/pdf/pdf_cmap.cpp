/*
 * Turns the character codes of a PDF font into UTF-16BE text. loadPdfCmap strips the blanks from a
 * CMap, walks its bfchar and bfrange sections and stores one text per code in a one-byte or a
 * two-byte table, chosen by how many hex digits the code is written with. setEncodingCodePage
 * records a code page instead. convertRawToUtf16 tries the one-byte table, then the two-byte
 * table, and turns to the code page only when neither exists.
 */
#include "pdf/pdf_cmap.h"

#include "core/log_base.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a CMap with its blanks removed, as the format lets the parser look for its keywords.
class CmapScanner {
public:
  explicit CmapScanner(std::string text) : m_text{std::move(text)} {}

  size_t find(std::string_view word, size_t from) const { return m_text.find(word, from); }
  size_t size() const { return m_text.size(); }
  // Past the end this yields NUL, so the checks for the next bracket fail on truncated input
  // instead of reading outside the text.
  char at(size_t i) const { return i < m_text.size() ? m_text[i] : '\0'; }

  // At `pos`, just after a "<": the hexadecimal digits up to ">". Nothing without digits or a ">".
  std::optional<std::string> hexDigits(size_t& pos) const {
    std::string digits;
    while (pos < m_text.size() && m_text[pos] != '>') {
      if (hexDigit(m_text[pos]) >= 0) digits += m_text[pos];
      ++pos;
    }
    // An empty pair of brackets gives an empty string rather than nothing; callers that need
    // digits test for that themselves.
    if (pos >= m_text.size()) return std::nullopt;
    ++pos;
    return digits;
  }

private:
  std::string m_text;
};

// At most four digits, so a code fits in 16 bits: "0041" becomes 0x41.
std::optional<uint32_t> codeOf(const std::string& digits) {
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  uint32_t code = 0;
  for (const char c : digits) code = code << 4 | static_cast<uint32_t>(hexDigit(c));
  return code;
}

std::optional<std::string> bytesOf(const std::string& digits) {
  // Half a byte cannot be stored, so "004" is refused while "0041" gives the bytes 00 41.
  if (digits.size() % 2) return std::nullopt;
  std::string bytes;
  for (size_t i = 0; i < digits.size(); i += 2)
    bytes += static_cast<char>(hexDigit(digits[i]) << 4 | hexDigit(digits[i + 1]));
  return bytes;
}

}  // namespace

void _qvPdfCmap::clearTables() {
  m_oneByte.reset();
  m_twoByte.reset();
}

// Null when the code is outside the table or the table is absent. The 256 high-byte pages are
// created when first asked for, so a font with few codes stays small; code 0x2014 is entry 0x14 of
// page 0x20.
std::string* _qvPdfCmap::getMappingEntry(bool oneByte, uint32_t code) {
  if (oneByte) return code <= 0xFF && m_oneByte ? &(*m_oneByte)[code] : nullptr;
  if (code > 0xFFFF || !m_twoByte) return nullptr;
  auto& page = (*m_twoByte)[code >> 8];
  if (!page) page = std::make_unique<Page>();
  return &(*page)[code & 0xFF];
}

bool _qvPdfCmap::loadPdfCmap(std::string_view cmapText, LogBase& log) {
  LogContextExitor context{log, "loadPdfCmap"};
  clearTables();
  std::string compact;
  for (const char c : cmapText)
    if (c != ' ' && c != '\t') compact += c;
  const CmapScanner in{std::move(compact)};
  // The code tells which check failed: from 2000 on in a bfrange, from 3000 on in the array form
  // of one.
  const auto fail = [&](int code) {
    log.logDataLong("cmapParseError", code);
    if (log.isVerbose()) log.logData("cmap", cmapText);
    return false;
  };
  const size_t space = in.find("begincodespacerange", 0);
  if (space == std::string::npos) return fail(1000);
  const size_t spaceEnd = in.find("endcodespacerange", space);
  if (spaceEnd == std::string::npos) return fail(1001);
  // The codespace ranges themselves are not read; the digit count of each entry decides its code
  // length.
  if (in.find("<", space) == std::string::npos) return fail(1002);
  // Both tables exist while parsing, since one CMap may hold codes of both lengths.
  m_oneByte = std::make_unique<Page>();
  m_twoByte = std::make_unique<std::array<std::unique_ptr<Page>, 256>>();
  size_t oneByteCount = 0, twoByteCount = 0;

  // The next "<" of a section that ends at `end`, or npos at its end.
  const auto nextOpen = [&](size_t& pos, size_t end, int nulCode) -> std::optional<bool> {
    while (pos < end && in.at(pos) != '<') {
      if (in.at(pos) == '\0') return std::nullopt;
      // An 'e' before the next bracket also ends the section; the caller then moves on to `end`.
      if (in.at(pos) == 'e') return false;
      ++pos;
    }
    (void)nulCode;
    return pos < end;
  };

  size_t pos = spaceEnd + std::string_view{"endcodespacerange"}.size();
  for (size_t begin = in.find("begin", pos); begin != std::string::npos; begin = in.find("begin", pos)) {
    const bool chars = in.find("beginbfchar", begin) == begin;
    const bool ranges = in.find("beginbfrange", begin) == begin;
    // Only these two kinds of section are accepted after the codespace range; any other one that
    // begins ends the parse.
    if (!chars && !ranges) return fail(1004);
    const size_t end = in.find(chars ? "endbfchar" : "endbfrange", begin);
    if (end == std::string::npos) return fail(chars ? 1015 : 2015);
    // Lengths of "beginbfchar" and "beginbfrange".
    pos = begin + (chars ? 11 : 12);
    while (true) {
      const auto open = nextOpen(pos, end, chars ? 1005 : 2005);
      if (!open) return fail(chars ? 1005 : 2005);
      if (!*open) break;
      ++pos;
      const auto low = in.hexDigits(pos);
      if (!low || low->empty()) return fail(chars ? 1006 : 2006);
      const auto lowCode = codeOf(*low);
      if (!lowCode) return fail(chars ? 1007 : 2007);
      // Written 41 it is a one-byte code, written 0041 a two-byte one, though both have the value
      // 0x41.
      const bool oneByte = low->size() <= 2;
      ++(oneByte ? oneByteCount : twoByteCount);
      if (in.at(pos) != '<') return fail(chars ? 1008 : 2008);
      ++pos;
      if (chars) {
        std::string* entry = getMappingEntry(oneByte, *lowCode);
        if (!entry) return fail(1010);
        const auto digits = in.hexDigits(pos);
        if (!digits) return fail(1012);
        const auto text = bytesOf(*digits);
        if (!text) return fail(1013);
        *entry = *text;
        continue;
      }
      const auto high = in.hexDigits(pos);
      if (!high || high->empty()) return fail(2026);
      const auto highCode = codeOf(*high);
      if (!highCode) return fail(2027);
      if (in.at(pos) != '<' && in.at(pos) != '[') return fail(2208);
      if (*highCode < *lowCode) return fail(2209);
      if (in.at(pos) == '<') {
        ++pos;
        const auto digits = in.hexDigits(pos);
        if (!digits) return fail(2012);
        auto text = bytesOf(*digits);
        if (!text || text->empty()) return fail(2013);
        if (digits->size() > 512) return fail(2213);
        // The range 0041 to 0043 with the text 0061 maps 0x41, 0x42 and 0x43 to 0061, 0062 and
        // 0063. A one-byte range that runs past 0xFF fails when getMappingEntry returns null.
        for (uint32_t code = *lowCode; code <= *highCode; ++code) {
          std::string* entry = getMappingEntry(oneByte, code);
          if (!entry) return fail(2010);
          // Each further code adds one to the last byte, which does not carry into the one before it.
          if (code != *lowCode) text->back() = static_cast<char>(static_cast<uint8_t>(text->back()) + 1);
          *entry = *text;
        }
      } else {
        ++pos;
        // Array items take consecutive codes from the low one: with low code 10 and the items
        // 0041, 0042 and 0043, they fill 0x10, 0x11 and 0x12.
        uint32_t code = *lowCode;
        while (pos < in.size() && in.at(pos) != ']') {
          if (in.at(pos) != '<') {
            ++pos;
            continue;
          }
          ++pos;
          const auto digits = in.hexDigits(pos);
          if (!digits) return fail(3012);
          const auto text = bytesOf(*digits);
          if (!text) return fail(3013);
          std::string* entry = getMappingEntry(oneByte, code++);
          if (!entry) return fail(3010);
          *entry = *text;
        }
        if (in.at(pos) != ']') return fail(3033);
        ++pos;
      }
    }
    pos = std::max(pos, end);
  }
  // An unused table must go, because convertRawToUtf16 uses the one-byte table whenever it exists
  // and would then reject two-byte codes.
  if (oneByteCount == 0) m_oneByte.reset();
  if (twoByteCount == 0) m_twoByte.reset();
  return true;
}

bool _qvPdfCmap::setEncodingCodePage(std::string_view encodingName, LogBase& log) {
  if (encodingName == "/Identity-H" || encodingName == "/Identity-V")
    m_codePage = 1201;
  else if (encodingName == "/WinAnsiEncoding")
    m_codePage = 1252;
  else if (encodingName == "/MacRomanEncoding")
    m_codePage = 10000;
  else
    return log.fail("Unhandled CMap encoding.", "cmap_encoding", encodingName);
  return true;
}

bool _qvPdfCmap::convertRawToUtf16(ByteView codes, std::string& out, LogBase& log) const {
  // No codes is a success even when neither a table nor a code page is set.
  if (codes.empty()) return true;
  if (m_oneByte) {
    for (const uint8_t code : codes) {
      const std::string& text = (*m_oneByte)[code];
      if (text.empty()) return log.fail("No one-byte mapping from char code", "charCode", code);
      out += text;
    }
    return true;
  }
  if (m_twoByte) {
    // The high byte comes first; a single byte left over at the end is ignored.
    for (size_t i = 0; i + 1 < codes.size(); i += 2) {
      const auto& page = (*m_twoByte)[codes[i]];
      if (!page)
        return log.fail("No two-byte mapping for high-order byte in char code", "highOrderByte", codes[i]);
      const std::string& text = (*page)[codes[i + 1]];
      if (text.empty()) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X%02X", codes[i], codes[i + 1]);
        return log.fail("No two-byte mapping from char code", "charCode", std::string_view{hex});
      }
      out += text;
    }
    return true;
  }
  if (m_codePage == 1201) {
    out.append(asText(codes));
    return true;
  }
  if (m_codePage == 0) return log.fail("Invalid cmap.");
  DataBuffer converted;
  EncodingConvert converter;
  if (!converter.EncConvert(static_cast<int>(m_codePage), 1201, codes, converted, log)) return false;
  out.append(converted.text());
  return true;
}

}  // namespace quorvan
