// The encodings that write each byte as a number: hexadecimal and the decimal list.
#include "core/hex.h"
#include "core/log_base.h"
#include "core/numbers.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "text/codecs/content_coding.h"

namespace quorvan {

// A leading byte-order mark, which a hex file may begin with, is passed over as the blanks around it are.
bool ContentCoding::decodeHex(std::string_view text, DataBuffer& out, LogBase& log) {
  text = withoutUtf8Bom(trimmedLeft(text));
  const auto tryToDecode = [&out, oldSize = out.size()](std::string_view digits) {
    if (hexDecodeToDb(digits, out)) return true;
    out.resize(oldSize);
    return false;
  };
  if (tryToDecode(trimmed(text))) return true;

  std::string digits{text};
  removeWhitespace(digits);
  if (!tryToDecode(digits)) return log.fail("Invalid hex input: char is not a hexadecimal digit.");
  return true;
}

std::string ContentCoding::encodeDecimalList(ByteView bytes) {
  std::string text;
  for (const uint8_t byte : bytes) {
    if (!text.empty()) text += ',';
    text += std::to_string(byte);
  }
  return text;
}

bool ContentCoding::decodeDecimalList(std::string_view text, DataBuffer& out, LogBase& log) {
  DataBuffer bytes;
  for (const std::string_view number : splitOnAnyOf(text, ", \t\r\n")) {
    if (number.empty()) continue;

    const auto byte = parseNumber<uint8_t>(number.substr(number.starts_with('+') ? 1 : 0));
    if (!byte) return log.fail("Invalid declist input: not a number from 0 to 255.");
    bytes.appendChar(*byte);
  }
  out.append(bytes);
  return true;
}

}  // namespace quorvan
