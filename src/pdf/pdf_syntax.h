#pragma once

#include "core/bytes.h"
#include "pdf/pdf_object.h"

namespace quorvan {

class LogBase;

// The byte classes of PDF syntax. NUL and form feed are white space too.
bool isPdfWhite(uint8_t c);
bool isPdfDelimiter(uint8_t c);

// Reads PDF objects from bytes: direct objects, and the frame of an indirect object up to "stream" or
// "endobj". Nesting is limited, and every failure is logged.
class PdfScanner {
public:
  static constexpr int maxDepth = 256;

  PdfScanner(ByteView bytes, size_t position = 0) : m_bytes{bytes}, m_pos{position} {}

  size_t position() const { return m_pos; }
  void seek(size_t position) { m_pos = position; }
  bool atEnd() const { return m_pos >= m_bytes.size(); }

  // Passes over white space and comments.
  void skipWhite();
  // Whether the next token is `keyword` as a whole word; it is consumed when it is.
  bool acceptKeyword(std::string_view keyword);
  // An unsigned integer token; the position stays put when there is none.
  std::optional<uint64_t> readUnsigned();

  // One direct object; "n g R" becomes a reference.
  [[nodiscard]] std::optional<PdfObject> parseObject(LogBase& log) { return parseValue(0, log); }

  // "n g obj" and the value after it; `number` and `generation` receive the header's numbers. The scanner
  // stops after the value, before "stream" or "endobj".
  [[nodiscard]] std::optional<PdfObject> parseIndirectHeader(uint32_t& number, uint16_t& generation,
                                                             LogBase& log);

  // After a stream dictionary: consumes "stream" and one line end, and returns where the data starts.
  [[nodiscard]] std::optional<size_t> streamDataStart();

private:
  std::optional<PdfObject> parseValue(int depth, LogBase& log);
  std::optional<PdfObject> parseLiteralString(LogBase& log);
  std::optional<PdfObject> parseHexString(LogBase& log);
  std::optional<PdfObject> parseName(LogBase& log);
  std::optional<PdfObject> parseArray(int depth, LogBase& log);
  std::optional<PdfObject> parseDictionary(int depth, LogBase& log);
  std::optional<PdfObject> parseNumberOrReference(LogBase& log);
  std::string_view regularRun() const;

  ByteView m_bytes;
  size_t m_pos;
};

}  // namespace quorvan
