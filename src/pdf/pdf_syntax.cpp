#include "pdf/pdf_syntax.h"

#include "core/log_base.h"

namespace quorvan {

namespace {

int hexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isDigit(uint8_t c) {
  return c >= '0' && c <= '9';
}

bool isNumberText(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  bool digits = false, dot = false;
  for (; i < text.size(); ++i) {
    if (isDigit(text[i]))
      digits = true;
    else if (text[i] == '.' && !dot)
      dot = true;
    else
      return false;
  }
  return digits;
}

bool isUnsignedText(std::string_view text) {
  if (text.empty() || text.size() > 10) return false;
  for (const char c : text)
    if (!isDigit(c)) return false;
  return true;
}

}  // namespace

bool isPdfWhite(uint8_t c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0;
}

bool isPdfDelimiter(uint8_t c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
         c == '/' || c == '%';
}

void PdfScanner::skipWhite() {
  while (m_pos < m_bytes.size()) {
    const uint8_t c = m_bytes[m_pos];
    if (isPdfWhite(c)) {
      ++m_pos;
    } else if (c == '%') {
      while (m_pos < m_bytes.size() && m_bytes[m_pos] != '\n' && m_bytes[m_pos] != '\r') ++m_pos;
    } else {
      return;
    }
  }
}

std::string_view PdfScanner::regularRun() const {
  size_t end = m_pos;
  while (end < m_bytes.size() && !isPdfWhite(m_bytes[end]) && !isPdfDelimiter(m_bytes[end])) ++end;
  return asText(m_bytes.subspan(m_pos, end - m_pos));
}

bool PdfScanner::acceptKeyword(std::string_view keyword) {
  skipWhite();
  if (regularRun() != keyword) return false;
  m_pos += keyword.size();
  return true;
}

std::optional<uint64_t> PdfScanner::readUnsigned() {
  skipWhite();
  const std::string_view run = regularRun();
  if (run.empty() || run.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (const char c : run) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  m_pos += run.size();
  return value;
}

std::optional<PdfObject> PdfScanner::parseValue(int depth, LogBase& log) {
  if (depth > maxDepth) return log.fail("PDF objects are nested too deeply.");
  skipWhite();
  if (atEnd()) return log.fail("A PDF object is cut short.");
  const size_t start = m_pos;
  std::optional<PdfObject> value;
  switch (m_bytes[m_pos]) {
    case '(': value = parseLiteralString(log); break;
    case '<':
      value = m_pos + 1 < m_bytes.size() && m_bytes[m_pos + 1] == '<' ? parseDictionary(depth, log)
                                                                      : parseHexString(log);
      break;
    case '/': value = parseName(log); break;
    case '[': value = parseArray(depth, log); break;
    default: {
      const std::string_view run = regularRun();
      if (run == "true" || run == "false") {
        value.emplace();
        value->kind = PdfKind::Boolean;
        value->boolean = run == "true";
        m_pos += run.size();
      } else if (run == "null") {
        value.emplace();
        value->kind = PdfKind::Null;
        m_pos += run.size();
      } else if (isNumberText(run)) {
        value = parseNumberOrReference(log);
      } else {
        return log.fail("Unexpected bytes where a PDF object should start.", "offset",
                        static_cast<int64_t>(start));
      }
    }
  }
  if (value) {
    value->start = start;
    value->end = m_pos;
  }
  return value;
}

std::optional<PdfObject> PdfScanner::parseNumberOrReference(LogBase&) {
  PdfObject number;
  number.kind = PdfKind::Number;
  number.text = regularRun();
  m_pos += number.text.size();
  if (!isUnsignedText(number.text)) return number;

  // "n g R" is a reference: look ahead, and go back when it is not one.
  const size_t after = m_pos;
  skipWhite();
  const std::string_view generation = regularRun();
  if (isUnsignedText(generation) && generation.size() <= 5) {
    m_pos += generation.size();
    skipWhite();
    if (regularRun() == "R") {
      ++m_pos;
      PdfObject reference;
      reference.kind = PdfKind::Reference;
      reference.refNumber = static_cast<uint32_t>(std::stoul(number.text));
      reference.refGeneration = static_cast<uint16_t>(std::stoul(std::string{generation}));
      if (std::stoull(number.text) > UINT32_MAX || std::stoul(std::string{generation}) > UINT16_MAX) {
        m_pos = after;
        return number;
      }
      return reference;
    }
  }
  m_pos = after;
  return number;
}

std::optional<PdfObject> PdfScanner::parseLiteralString(LogBase& log) {
  PdfObject value;
  value.kind = PdfKind::String;
  ++m_pos;
  int open = 1;
  while (m_pos < m_bytes.size()) {
    const uint8_t c = m_bytes[m_pos++];
    if (c == '(') {
      ++open;
    } else if (c == ')') {
      if (--open == 0) return value;
    } else if (c == '\\') {
      if (m_pos >= m_bytes.size()) break;
      const uint8_t e = m_bytes[m_pos++];
      switch (e) {
        case 'n': value.text += '\n'; continue;
        case 'r': value.text += '\r'; continue;
        case 't': value.text += '\t'; continue;
        case 'b': value.text += '\b'; continue;
        case 'f': value.text += '\f'; continue;
        case '\r':  // A backslash before a line end continues the string on the next line.
          if (m_pos < m_bytes.size() && m_bytes[m_pos] == '\n') ++m_pos;
          continue;
        case '\n': continue;
        default: break;
      }
      if (e >= '0' && e <= '7') {
        int octal = e - '0';
        for (int i = 0; i < 2 && m_pos < m_bytes.size() && m_bytes[m_pos] >= '0' && m_bytes[m_pos] <= '7';
             ++i)
          octal = octal * 8 + (m_bytes[m_pos++] - '0');
        value.text += static_cast<char>(octal & 0xFF);
        continue;
      }
      value.text += static_cast<char>(e);
      continue;
    } else if (c == '\r') {
      // A line end in a string is read as one line feed.
      if (m_pos < m_bytes.size() && m_bytes[m_pos] == '\n') ++m_pos;
      value.text += '\n';
      continue;
    }
    value.text += static_cast<char>(c);
  }
  return log.fail("A PDF string is not closed.");
}

std::optional<PdfObject> PdfScanner::parseHexString(LogBase& log) {
  PdfObject value;
  value.kind = PdfKind::String;
  value.isHex = true;
  ++m_pos;
  int high = -1;
  while (m_pos < m_bytes.size()) {
    const uint8_t c = m_bytes[m_pos++];
    if (c == '>') {
      if (high >= 0) value.text += static_cast<char>(high << 4);
      return value;
    }
    if (isPdfWhite(c)) continue;
    const int digit = hexValue(c);
    if (digit < 0) return log.fail("A PDF hexadecimal string holds a byte that is no hex digit.");
    if (high < 0) {
      high = digit;
    } else {
      value.text += static_cast<char>((high << 4) | digit);
      high = -1;
    }
  }
  return log.fail("A PDF hexadecimal string is not closed.");
}

std::optional<PdfObject> PdfScanner::parseName(LogBase& log) {
  PdfObject value;
  value.kind = PdfKind::Name;
  value.text = "/";
  ++m_pos;
  while (m_pos < m_bytes.size() && !isPdfWhite(m_bytes[m_pos]) && !isPdfDelimiter(m_bytes[m_pos])) {
    const uint8_t c = m_bytes[m_pos++];
    if (c == '#' && m_pos + 1 < m_bytes.size() && hexValue(m_bytes[m_pos]) >= 0 &&
        hexValue(m_bytes[m_pos + 1]) >= 0) {
      const int decoded = hexValue(m_bytes[m_pos]) * 16 + hexValue(m_bytes[m_pos + 1]);
      m_pos += 2;
      if (decoded == 0) return log.fail("A PDF name holds a NUL byte.");
      value.text += static_cast<char>(decoded);
    } else {
      value.text += static_cast<char>(c);
    }
  }
  return value;
}

std::optional<PdfObject> PdfScanner::parseArray(int depth, LogBase& log) {
  PdfObject value;
  value.kind = PdfKind::Array;
  ++m_pos;
  for (;;) {
    skipWhite();
    if (atEnd()) return log.fail("A PDF array is not closed.");
    if (m_bytes[m_pos] == ']') {
      ++m_pos;
      return value;
    }
    auto item = parseValue(depth + 1, log);
    if (!item) return std::nullopt;
    value.items.push_back(std::move(*item));
  }
}

std::optional<PdfObject> PdfScanner::parseDictionary(int depth, LogBase& log) {
  PdfObject value;
  value.kind = PdfKind::Dictionary;
  m_pos += 2;
  for (;;) {
    skipWhite();
    if (atEnd()) return log.fail("A PDF dictionary is not closed.");
    if (m_bytes[m_pos] == '>') {
      if (m_pos + 1 >= m_bytes.size() || m_bytes[m_pos + 1] != '>')
        return log.fail("A PDF dictionary ends with a single '>'.");
      m_pos += 2;
      return value;
    }
    if (m_bytes[m_pos] != '/') return log.fail("A key of a PDF dictionary is not a name.");
    auto key = parseName(log);
    if (!key) return std::nullopt;
    auto item = parseValue(depth + 1, log);
    if (!item) return std::nullopt;
    // A repeated key: the first one counts.
    if (!value.get(key->text)) value.entries.push_back({std::move(key->text), std::move(*item)});
  }
}

std::optional<PdfObject> PdfScanner::parseIndirectHeader(uint32_t& number, uint16_t& generation,
                                                         LogBase& log) {
  const auto n = readUnsigned();
  const auto g = readUnsigned();
  if (!n || !g || *n > UINT32_MAX || *g > UINT16_MAX || !acceptKeyword("obj"))
    return log.fail("An indirect object does not start with \"n g obj\".", "offset",
                    static_cast<int64_t>(m_pos));
  number = static_cast<uint32_t>(*n);
  generation = static_cast<uint16_t>(*g);
  return parseObject(log);
}

std::optional<size_t> PdfScanner::streamDataStart() {
  if (!acceptKeyword("stream")) return std::nullopt;
  // Exactly one line end follows the keyword; more would be data.
  if (m_pos < m_bytes.size() && m_bytes[m_pos] == '\r') ++m_pos;
  if (m_pos < m_bytes.size() && m_bytes[m_pos] == '\n') ++m_pos;
  return m_pos;
}

}  // namespace quorvan
