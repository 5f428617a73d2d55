// The binary-to-text encodings that the API offers by name.
#pragma once

#include <optional>
#include <string_view>

namespace quorvan {

// Scripts see these numbers: they are what `CharsetToCodePage` gives for the name of an encoding.
enum class Encoding {
  Base64 = 1,
  QuotedPrintable = 2,
  Hex = 3,
  Url = 4,
  Ansi = 6,
  Base32 = 7,
  Uu = 8,
  ModBase64 = 10,
  UrlRfc1738 = 11,
  UrlRfc2396 = 12,
  UrlRfc3986 = 13,
  UrlOAuth = 14,
  QWord = 15,
  BWord = 16,
  Base58 = 17,
  Fingerprint = 18,
  Decimal = 19,
  Base64Url = 20,
  Eda = 21,
  Json = 22,
  DecList = 23,
  Base64Mime = 24,
  HexLower = 25,
  Ascii85 = 26,
};

constexpr int codeOf(Encoding encoding) {
  return static_cast<int>(encoding);
}

std::optional<Encoding> encodingFromCode(int code);

// Lenient: case, blanks and '-' do not matter, and for most names the start is enough.
std::optional<Encoding> encodingNameToCode(std::string_view name);
std::string_view encodingCodeToName(Encoding encoding);

}  // namespace quorvan
