// Two bytes are a number of three digits to the base 43; a last single byte has two.
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ(),-./=";
constexpr uint32_t kRadix = kAlphabet.size();

// A foreign byte counts as '0' if it lies among the symbols, and as '(' otherwise.
uint32_t valueOf(char symbol) {
  const size_t value = kAlphabet.find(symbol >= '(' && symbol <= 'Z' ? symbol : '(');
  return value < kRadix ? static_cast<uint32_t>(value) : 0;
}

}  // namespace

std::string ContentCoding::encodeEda(ByteView bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    const bool isPair = i + 1 < bytes.size();
    const uint32_t value = isPair ? loadBe16(&bytes[i]) : bytes[i];
    if (isPair) text += kAlphabet[value / kRadix / kRadix];
    text += kAlphabet[value / kRadix % kRadix];
    text += kAlphabet[value % kRadix];
  }
  return text;
}

void ContentCoding::decodeEda(std::string_view text, DataBuffer& out) {
  for (size_t i = 0; i + 1 < text.size(); i += 3) {
    const std::string_view group = text.substr(i, 3);
    uint32_t value = 0;
    for (const char symbol : group) value = value * kRadix + valueOf(symbol);

    if (group.size() == 3) out.appendChar(value >> 8);
    out.appendChar(value);
  }
}

}  // namespace quorvan
