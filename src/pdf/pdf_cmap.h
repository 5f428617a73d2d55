#pragma once

#include <array>
#include <memory>
#include <string>

#include "core/bytes.h"

namespace quorvan {

class LogBase;

// The character codes of a font as UTF-16BE: mappings of one- and two-byte codes read from a ToUnicode
// CMap, or, for a simple encoding, the code page that the codes are in.
class _qvPdfCmap {
public:
  // Parses the bfchar and bfrange sections of a ToUnicode CMap. Mappings read before a failure stay.
  [[nodiscard]] bool loadPdfCmap(std::string_view cmapText, LogBase& log);
  // "/Identity-H" and "/Identity-V" (the codes are UTF-16BE), "/WinAnsiEncoding", "/MacRomanEncoding".
  [[nodiscard]] bool setEncodingCodePage(std::string_view encodingName, LogBase& log);
  // Appends the text of `codes`; what was converted before an unmapped code stays.
  [[nodiscard]] bool convertRawToUtf16(ByteView codes, std::string& out, LogBase& log) const;

private:
  using Page = std::array<std::string, 256>;  // An empty text is no mapping.
  std::string* getMappingEntry(bool oneByte, uint32_t code);
  void clearTables();

  uint32_t m_codePage = 0;
  std::unique_ptr<Page> m_oneByte;
  std::unique_ptr<std::array<std::unique_ptr<Page>, 256>> m_twoByte;
};

}  // namespace quorvan
