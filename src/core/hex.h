// Bytes as hexadecimal digits, and back.
#pragma once

#include <string>
#include <string_view>

#include "core/data_buffer.h"
#include "core/vector_path.h"

namespace quorvan {

enum class HexCase { Upper, Lower };

void appendHex(std::string& out, ByteView bytes, HexCase letters = HexCase::Upper,
               VectorPath path = bestVectorPath());
std::string toHex(ByteView bytes);
std::string toHexLower(ByteView bytes);

// "AB:CD:EF"
std::string toHexSeparated(ByteView bytes, char separator, HexCase letters = HexCase::Upper);

// Lines of eight groups of four digits, each full line ended by a line feed.
void appendHexDump(std::string& out, ByteView bytes);

// Appends one byte for each pair of digits; an odd first digit is a byte of its own. Any other character
// counts as the digit 0, and makes the result false.
bool hexDecodeToDb(std::string_view text, DataBuffer& out, VectorPath path = bestVectorPath());
DataBuffer hexDecode(std::string_view text);

}  // namespace quorvan
