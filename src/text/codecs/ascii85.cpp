// Ascii85, as PostScript and PDF have it.
#include <algorithm>

#include "core/log_base.h"
#include "core/string_ops.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

constexpr uint32_t kRadix = 85;
constexpr char kLowestDigit = '!';
constexpr char kHighestDigit = 'u';
constexpr char kZeroGroup = 'z';
constexpr size_t kGroupBytes = 4;
constexpr size_t kGroupDigits = 5;

// A short last group is completed with the highest digit, and gives one byte less than it has digits.
bool decodeGroup(std::string_view digits, DataBuffer& out, LogBase& log) {
  if (containsChar(digits, kZeroGroup)) return log.fail("Invalid ascii85 input: 'z' inside a group.");

  // Five digits reach 85^5 - 1 = 4437053124, more than 32 bits hold, so the sum needs 64. For "5l"
  // the digits are 20, 75 and three times 84, which gives 1090685999, or 0x41028C2F: its first
  // byte, 0x41, is the one kept.
  uint64_t value = 0;
  for (size_t i = 0; i < kGroupDigits; ++i) {
    value = value * kRadix + ((i < digits.size() ? digits[i] : kHighestDigit) - kLowestDigit);
  }
  // The highest group that fits is "s8W-!", which is exactly UINT32_MAX.
  if (value > UINT32_MAX) {
    // A second full stop says that it was only the last digit that tipped the group over.
    std::string message = digits.size() == kGroupDigits
                              ? "Invalid ascii85 input: integer overflow."
                              : "Invalid ascii85 input in final chunk: integer overflow.";
    if (value / kRadix <= UINT32_MAX / kRadix) message += '.';
    return log.fail(message);
  }

  storeBe32(out.extend(kGroupBytes).data(), static_cast<uint32_t>(value));
  // All four bytes were written; a group of two digits takes three back, and a lone digit leaves
  // none.
  out.shorten(kGroupDigits - digits.size());
  return true;
}

bool decodeGroups(std::string_view digits, DataBuffer& out, LogBase& log) {
  while (!digits.empty()) {
    // 'z' is a group by itself, and only where a group begins; anywhere else `decodeGroup` refuses
    // it.
    const std::string_view group = digits.substr(0, digits[0] == kZeroGroup ? 1 : kGroupDigits);
    if (group[0] == kZeroGroup) {
      out.appendCharN(0, kGroupBytes);
    } else if (!decodeGroup(group, out, log)) {
      return false;
    }
    digits.remove_prefix(group.size());
  }
  return true;
}

}  // namespace

std::string ContentCoding::encodeAscii85(ByteView bytes) {
  std::string text;
  text.reserve((bytes.size() / kGroupBytes + 1) * kGroupDigits);

  for (size_t start = 0; start < bytes.size(); start += kGroupBytes) {
    const size_t count = std::min(kGroupBytes, bytes.size() - start);
    // Zeros fill up a short last group.
    uint8_t group[kGroupBytes] = {};
    copyBytes(bytes.subspan(start, count), group);

    uint32_t value = loadBe32(group);
    // A short group of zeros is written out, as 'z' would decode to four bytes: two zero bytes
    // give "!!!".
    if (value == 0 && count == kGroupBytes) {
      text += kZeroGroup;
      continue;
    }

    char digits[kGroupDigits];
    for (size_t i = kGroupDigits; i-- > 0; value /= kRadix)
      digits[i] = static_cast<char>(kLowestDigit + value % kRadix);
    // `count` bytes need `count + 1` digits. The decoder puts the highest digit for those dropped,
    // which makes up for the rounding down without changing the bytes kept.
    text.append(digits, count + 1);
  }
  return text;
}

bool ContentCoding::decodeAscii85(std::string_view text, DataBuffer& out, LogBase& log) {
  text = trimmedLeft(text);
  // The opening mark is optional.
  if (text.starts_with("<~")) text.remove_prefix(2);

  std::string digits{getBefore(text, "~>")};
  removeWhitespace(digits);
  if (!consistsOf(digits,
                  [](char c) { return (c >= kLowestDigit && c <= kHighestDigit) || c == kZeroGroup; })) {
    return log.fail("Invalid ascii85 input: char not in ascii85 alphabet.");
  }

  // Groups before a bad one are already in `out`, so a failure cuts it back to what the caller
  // had.
  const size_t oldSize = out.size();
  if (decodeGroups(digits, out, log)) return true;
  out.resize(oldSize);
  return false;
}

}  // namespace quorvan
