#include "text/codecs/url_encode.h"

#include "core/percent_encoding.h"
#include "text/codecs/hex_escape.h"

namespace quorvan {
namespace {

constexpr ByteSet kKeptByRfc3986 = ByteSet::alnumAnd(",-._~");
constexpr ByteSet kKeptByRfc1738 = ByteSet::alnumAnd("!$'()*+,-._");
constexpr ByteSet kKeptByRfc2396 = ByteSet::alnumAnd("!'()*-._~");
constexpr ByteSet kKeptInForms = ByteSet::alnumAnd("=&");

std::string decode(std::string_view text, char meaningOfPlus) {
  std::string bytes;
  bytes.reserve(text.size());
  scanHexEscapes(
      text, '%', [&](uint8_t byte) { bytes += static_cast<char>(byte); },
      [&](char c) { bytes += c == '+' ? meaningOfPlus : c; });
  return bytes;
}

}  // namespace

std::string _qvUrlEncode::urlEncodeRfc3986(std::string_view bytes) {
  return percentEncode(bytes, kKeptByRfc3986);
}

std::string _qvUrlEncode::urlEncodeOAuth(std::string_view bytes) {
  return percentEncodeUnreserved(bytes);
}

std::string _qvUrlEncode::urlEncodeRfc1738(std::string_view bytes) {
  return percentEncode(bytes, kKeptByRfc1738);
}

std::string _qvUrlEncode::urlEncodeRfc2396(std::string_view bytes) {
  return percentEncode(bytes, kKeptByRfc2396);
}

std::string _qvUrlEncode::urlEncodeForm(std::string_view bytes) {
  return percentEncode(bytes, kKeptInForms, SpaceAs::Plus);
}

std::string _qvUrlEncode::urlDecode(std::string_view text) {
  return decode(text, ' ');
}

std::string _qvUrlEncode::percentDecode(std::string_view text) {
  return decode(text, '+');
}

}  // namespace quorvan
