/*
 * Rewrites percent-encodings so that different spellings of one URL compare as equal;
 * comparablePath builds on withUnreservedDecoded and also encodes what is not ASCII.
 */
#include "net/http/url_normal_form.h"

#include "core/ascii.h"

namespace quorvan {
namespace {

constexpr bool isUnreserved(char c) {
  return isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// The byte that "%XY" at `at` encodes, or -1 when none is there.
int encodedByteAt(std::string_view text, size_t at) {
  if (at + 2 >= text.size()) return -1;
  const int high = hexDigitValue(text[at + 1]);
  const int low = hexDigitValue(text[at + 2]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

}  // namespace

std::string withUnreservedDecoded(std::string_view text) {
  std::string normal;
  normal.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it is copied as it stands. Decoding is done once: "%2541"
    // stays "%2541", as its "%25" is not unreserved and the "41" after it is plain text.
    const int byte = text[i] == '%' ? encodedByteAt(text, i) : -1;
    if (byte < 0) {
      normal += text[i];
      continue;
    }
    if (isUnreserved(static_cast<char>(byte))) {
      normal += static_cast<char>(byte);
    } else {
      normal += '%';
      appendHexByte(normal, static_cast<uint8_t>(byte));
    }
    i += 2;
  }
  return normal;
}

std::string comparablePath(std::string_view path) {
  std::string comparable;
  // A raw "é" in UTF-8 and a written "%c3%a9" both come out as "%C3%A9".
  for (const char c : withUnreservedDecoded(path)) {
    if (isAscii(c)) {
      comparable += c;
    } else {
      comparable += '%';
      appendHexByte(comparable, static_cast<uint8_t>(c));
    }
  }
  return comparable;
}

}  // namespace quorvan
