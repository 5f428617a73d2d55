// Base32 (RFC 4648, section 6).
#include "core/ascii.h"
#include "core/log_base.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr int kSymbolBits = 5;
constexpr size_t kGroupSymbols = 8;

// Either case; -1 for a foreign byte.
int valueOf(char symbol) {
  if (isAlpha(symbol)) return toUpperAscii(symbol) - 'A';
  // '2' to '7' give 26 to 31.
  return symbol >= '2' && symbol <= '7' ? symbol - '2' + 26 : -1;
}

}  // namespace

std::string ContentCoding::encodeBase32(ByteView bytes) {
  std::string text;
  // Five bytes make eight symbols; `kSymbolBits` serves here as that number of bytes.
  text.reserve((bytes.size() / kSymbolBits + 1) * kGroupSymbols);

  uint32_t bits = 0;
  int count = 0;
  for (const uint8_t byte : bytes) {
    // At most four bits wait from before, so twelve matter; older ones shift out or are masked off
    // by the remainder.
    bits = bits << 8 | byte;
    for (count += 8; count >= kSymbolBits; count -= kSymbolBits) {
      text += kAlphabet[(bits >> (count - kSymbolBits)) % kAlphabet.size()];
    }
  }
  // Zeros fill the last symbol: 0x66 gives 01100 and 110, then 11000, so "MY" and six '='.
  if (count > 0) text += kAlphabet[(bits << (kSymbolBits - count)) % kAlphabet.size()];
  while (text.size() % kGroupSymbols != 0) text += '=';
  return text;
}

bool ContentCoding::decodeBase32(std::string_view text, DataBuffer& out, LogBase& log) {
  // The whole text is checked first, so a foreign character leaves `out` untouched.
  if (!consistsOf(text, [](char c) { return valueOf(c) >= 0 || c == '=' || isWhitespace(c); })) {
    return log.fail("Invalid base32 input: char not in base32 alphabet.");
  }

  uint32_t bits = 0;
  int count = 0;
  for (const char symbol : text) {
    // Padding ends a group; another may follow.
    if (symbol == '=') count = 0;
    // Only whitespace and '=' get here without a value.
    if (valueOf(symbol) < 0) continue;

    bits = bits << kSymbolBits | valueOf(symbol);
    count += kSymbolBits;
    if (count < 8) continue;
    count -= 8;
    out.appendChar(bits >> count);
  }
  // Fewer than eight bits left over are dropped: "MY" holds ten, one byte and two spare.
  return true;
}

}  // namespace quorvan
