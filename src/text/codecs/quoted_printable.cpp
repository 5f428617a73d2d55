#include <algorithm>

#include "core/numbers.h"
#include "text/codecs/content_coding.h"
#include "text/codecs/hex_escape.h"

namespace quorvan {
namespace {

using NumericReferences = ContentCoding::NumericReferences;

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kSoftBreak = "=\r\n";

// Some mailers print a byte as a sign-extended int: "=FFFFFFC3". The decoder knows this, so the encoders must
// not write it by accident.
constexpr std::string_view kSignExtended = "=FFFFFF";

constexpr bool isSafe(char c) {
  return c >= '!' && c <= '~' && c != '=';
}

// Encodes a text from start to end, in as many pieces as the caller likes.
class Encoder {
public:
  enum class Rules { Mime, Strict };

  Encoder(ByteView bytes, size_t lineLength, Rules rules)
      : m_text{asText(bytes)},
        m_limit{std::max(lineLength, ContentCoding::kMinLineLength) - 1},
        m_rules{rules} {}

  bool atEnd() const { return m_position == m_text.size(); }

  std::string encodeNext(size_t count = SIZE_MAX) {
    const size_t stop = m_position + std::min(count, m_text.size() - m_position);
    std::string out;
    out.reserve(stop - m_position);
    while (m_position < stop) {
      m_rules == Rules::Mime ? encodeMime(out) : encodeStrict(out);
      if (m_column >= m_limit && !comesAt(0, kLineEnd)) breakLine(out, kSoftBreak);
    }
    return out;
  }

private:
  void encodeMime(std::string& out) {
    const char c = m_text[m_position];
    if (c == '\r' && comesAt(0, kLineEnd)) {
      m_position += kLineEnd.size();
      return breakLine(out, kLineEnd);
    }

    const bool endsLine = isBlank(c) && (m_position + 1 == m_text.size() || comesAt(1, kLineEnd));
    const bool tripsTransports = m_column == 0 && (c == '.' || comesAt(0, "From "));
    if ((isSafe(c) || isBlank(c)) && !endsLine && !tripsTransports && !looksSignExtended()) return copy(out);

    if (m_column + 2 >= m_limit) breakLine(out, kSoftBreak);
    escape(out);
  }

  void encodeStrict(std::string& out) {
    const char c = m_text[m_position];
    isSafe(c) && c != ';' && !looksSignExtended() ? copy(out) : escape(out);
  }

  bool comesAt(size_t offset, std::string_view expected) const {
    return m_text.substr(m_position + offset).starts_with(expected);
  }

  bool looksSignExtended() const {
    return m_position > 0 && m_text[m_position - 1] == '\xFF' && comesAt(0, "FFFF");
  }

  void copy(std::string& out) {
    out += m_text[m_position++];
    ++m_column;
  }

  void escape(std::string& out) {
    appendHexEscape(out, '=', m_text[m_position++]);
    m_column += kHexEscapeLength;
  }

  void breakLine(std::string& out, std::string_view lineBreak) {
    out += lineBreak;
    m_column = 0;
  }

  std::string_view m_text;
  size_t m_limit;
  Rules m_rules;
  size_t m_position = 0;
  size_t m_column = 0;
};

// Decodes what starts with '=' and returns the number of bytes it took.
size_t decodeEscape(std::string_view text, DataBuffer& out, NumericReferences references) {
  if (text.starts_with(kSignExtended)) {
    if (const auto byte = leadingHexPair(text.substr(kSignExtended.size()))) {
      out.appendChar(*byte);
      return kSignExtended.size() + 2;
    }
  }

  constexpr std::string_view kReferenceShape = "=00XXXX;";
  if (references == NumericReferences::Rewrite && text.starts_with("=00") &&
      text.size() >= kReferenceShape.size() && text[kReferenceShape.size() - 1] == ';') {
    if (const auto unit = parseNumber<uint16_t>(text.substr(kHexEscapeLength, 4), 16)) {
      out.appendStr("&#" + std::to_string(*unit) + ";");
      return kReferenceShape.size();
    }
  }

  const auto byte = leadingHexPair(text.substr(1));
  out.appendChar(byte.value_or('='));
  return byte ? kHexEscapeLength : 1;
}

void decodeLine(std::string_view line, DataBuffer& out, NumericReferences references) {
  while (!line.empty()) {
    const std::string_view plain = line.substr(0, line.find('='));
    out.appendStr(plain);
    line.remove_prefix(plain.size());
    while (line.starts_with('=')) line.remove_prefix(decodeEscape(line, out, references));
  }
}

}  // namespace

std::string ContentCoding::encodeQuotedPrintable(ByteView bytes, size_t lineLength) {
  return Encoder{bytes, lineLength, Encoder::Rules::Mime}.encodeNext();
}

bool ContentCoding::encodeQuotedPrintableToOutput(ByteView bytes, const TextSink& write, size_t lineLength) {
  constexpr size_t kPieceSize = 65536;
  for (Encoder encoder{bytes, lineLength, Encoder::Rules::Mime}; !encoder.atEnd();) {
    if (!write(encoder.encodeNext(kPieceSize))) return false;
  }
  return true;
}

std::string ContentCoding::encodeQuotedPrintableStrict(ByteView bytes, size_t lineLength) {
  return Encoder{bytes, lineLength, Encoder::Rules::Strict}.encodeNext();
}

void ContentCoding::decodeQuotedPrintable(std::string_view text, DataBuffer& out,
                                          NumericReferences references) {
  while (!text.empty()) {
    const std::string_view whole = text.substr(0, text.find('\n'));
    const bool hasLineEnd = whole.size() < text.size();
    text.remove_prefix(whole.size() + (hasLineEnd ? 1 : 0));

    // Transports may have padded the line, but one that is nothing but blanks keeps them.
    std::string_view line = trimmedRight(whole, isWhitespaceOnly(whole) ? lineBreakChars : whitespaceChars);
    const bool isSoft = line.ends_with('=');
    if (isSoft) line.remove_suffix(1);

    decodeLine(line, out, references);
    if (hasLineEnd && !isSoft) out.appendStr(kLineEnd);
  }
}

DataBuffer ContentCoding::decodeQuotedPrintable(std::string_view text, NumericReferences references) {
  DataBuffer bytes;
  decodeQuotedPrintable(text, bytes, references);
  return bytes;
}

DataBuffer ContentCoding::decodeHexEscapes(std::string_view text) {
  DataBuffer bytes;
  scanHexEscapes(
      text, '=', [&](uint8_t byte) { bytes.appendChar(byte); },
      [&](char c) {
        if (!isWhitespace(c)) bytes.appendChar(c);
      });
  return bytes;
}

}  // namespace quorvan
