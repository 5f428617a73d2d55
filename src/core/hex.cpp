#include "core/hex.h"

#include "core/ascii.h"

namespace quorvan {
namespace {

// Both directions compute their digits instead of looking them up: the loops become vector instructions,
// and no key byte picks a cache line.

constexpr char digitFor(uint8_t value, char firstLetter) {
  return static_cast<char>(value + (value < 10 ? '0' : firstLetter - 10));
}

constexpr uint8_t valueOrZero(char digit) {
  const auto asNumber = static_cast<uint8_t>(digit - '0');
  const auto asLetter = static_cast<uint8_t>((digit | ('a' - 'A')) - 'a');
  return (asNumber < 10 ? asNumber : 0) | (asLetter < 6 ? asLetter + 10 : 0);
}

}  // namespace

void appendHex(std::string& out, ByteView bytes, HexCase letters) {
  const char firstLetter = letters == HexCase::Upper ? 'A' : 'a';
  const size_t start = out.size();
  out.resize(start + 2 * bytes.size());

  char* const digits = out.data() + start;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t byte = bytes[i];
    digits[2 * i] = digitFor(byte >> 4, firstLetter);
    digits[2 * i + 1] = digitFor(byte & 0x0F, firstLetter);
  }
}

std::string toHex(ByteView bytes) {
  std::string text;
  appendHex(text, bytes);
  return text;
}

std::string toHexLower(ByteView bytes) {
  std::string text;
  appendHex(text, bytes, HexCase::Lower);
  return text;
}

std::string toHexSeparated(ByteView bytes, char separator, HexCase letters) {
  std::string text;
  text.reserve(3 * bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += separator;
    appendHex(text, bytes.subspan(i, 1), letters);
  }
  return text;
}

void appendHexDump(std::string& out, ByteView bytes) {
  constexpr size_t bytesPerGroup = 2;
  constexpr size_t bytesPerLine = 16;
  size_t written = 0;
  for (const uint8_t byte : bytes) {
    appendHexByte(out, byte);
    if (++written % bytesPerGroup == 0) out += written % bytesPerLine == 0 ? '\n' : ' ';
  }
}

void appendHexLines(std::string& out, ByteView bytes, size_t bytesPerLine) {
  if (bytes.empty()) return;

  for (; bytesPerLine > 0 && bytes.size() >= bytesPerLine; bytes = bytes.subspan(bytesPerLine)) {
    appendHex(out, bytes.first(bytesPerLine));
    out += "\r\n";
  }
  appendHex(out, bytes);
  out += "\r\n";
}

void hexDecodeToDb(std::string_view text, DataBuffer& out) {
  if (text.size() % 2 != 0) {
    out.appendChar(valueOrZero(text.front()));
    text.remove_prefix(1);
  }

  const MutableBytes bytes = out.extend(text.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>(valueOrZero(text[2 * i]) << 4 | valueOrZero(text[2 * i + 1]));
}

DataBuffer hexDecode(std::string_view text) {
  DataBuffer bytes;
  hexDecodeToDb(text, bytes);
  return bytes;
}

}  // namespace quorvan
