#pragma once

#include <cstdint>
#include <string_view>

namespace quorvan {

// The glyph name of a byte from 128 to 255 in a Windows code page from 1250 to 1258; any other code page
// counts as 1252. ".notdef" for a byte that the code page leaves unassigned, and empty below 128.
std::string_view pdfGlyphName(uint32_t codePage, uint8_t byte);

}  // namespace quorvan
