// The encodings that read all the bytes as one number: Base58 and decimal.
#include <algorithm>
#include <vector>

#include "core/ascii.h"
#include "core/log_base.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

constexpr std::string_view kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr std::string_view kDecimal = "0123456789";
constexpr uint64_t kByteRadix = 256;

// As many digits as one 64-bit limb holds.
struct LimbShape {
  explicit LimbShape(uint64_t radix) {
    for (; base <= UINT64_MAX / radix; base *= radix) ++digits;
  }

  size_t digits = 0;
  uint64_t base = 1;
};

// The limbs are in ascending order.
void multiplyAdd(std::vector<uint64_t>& limbs, uint64_t base, uint64_t factor, uint64_t addend) {
  __extension__ using Wide = unsigned __int128;

  uint64_t carry = addend;
  for (uint64_t& limb : limbs) {
    const Wide product = Wide{limb} * factor + carry;
    carry = static_cast<uint64_t>(product / base);
    limb = static_cast<uint64_t>(product - Wide{carry} * base);
  }
  for (; carry > 0; carry /= base) limbs.push_back(carry % base);
}

// Digits come and go with the most significant first, and the result has no leading zeros.
DataBuffer changeRadix(ByteView digits, uint64_t from, uint64_t to) {
  const LimbShape source{from};
  const LimbShape target{to};

  std::vector<uint64_t> limbs;
  for (size_t start = 0; start < digits.size(); start += source.digits) {
    uint64_t factor = 1;
    uint64_t value = 0;
    for (const uint8_t digit : digits.subspan(start, std::min(source.digits, digits.size() - start))) {
      factor *= from;
      value = value * from + digit;
    }
    multiplyAdd(limbs, target.base, factor, value);
  }

  DataBuffer result;
  for (uint64_t limb : limbs) {
    for (size_t i = 0; i < target.digits; ++i, limb /= to) result.appendChar(limb % to);
  }
  result.resize(result.text().find_last_not_of('\0') + 1);
  std::reverse(result.begin(), result.end());
  return result;
}

std::string writeNumber(ByteView bytes, std::string_view alphabet) {
  std::string text;
  for (const uint8_t digit : changeRadix(bytes, kByteRadix, alphabet.size())) text += alphabet[digit];
  return text;
}

DataBuffer readNumber(std::string_view text, std::string_view alphabet) {
  DataBuffer digits;
  for (const char symbol : text) digits.appendChar(alphabet.find(symbol));
  return changeRadix(digits, alphabet.size(), kByteRadix);
}

size_t countLeading(std::string_view text, char c) {
  return std::min(text.find_first_not_of(c), text.size());
}

}  // namespace

std::string ContentCoding::encodeBase58(ByteView bytes) {
  return std::string(countLeading(asText(bytes), '\0'), kBase58[0]) + writeNumber(bytes, kBase58);
}

bool ContentCoding::decodeBase58(std::string_view text, DataBuffer& out, LogBase& log) {
  if (const size_t foreign = text.find_first_not_of(kBase58); foreign != std::string_view::npos) {
    return log.fail(isAscii(text[foreign]) ? "base58 decode error 2" : "base58 decode error 1");
  }

  out.appendCharN(0, countLeading(text, kBase58[0]));
  out.append(readNumber(text, kBase58));
  return true;
}

std::string ContentCoding::encodeDecimal(ByteView bytes) {
  const std::string text = writeNumber(bytes, kDecimal);
  return text.empty() ? "0" : text;
}

void ContentCoding::decodeDecimal(std::string_view text, DataBuffer& out) {
  if (text.starts_with('-')) text.remove_prefix(1);
  out.append(readNumber(leadingRun(text, isDigit), kDecimal));
}

}  // namespace quorvan
