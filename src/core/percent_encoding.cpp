#include "core/percent_encoding.h"

namespace quorvan {
namespace {

constexpr ByteSet unreserved = ByteSet::alnumAnd("-._~");
constexpr ByteSet keptInPath = ByteSet::alnumAnd("~!$%'()*+,-./:<=>@_");
constexpr ByteSet keptInQuery = ByteSet::alnumAnd("~!$%&'()-./:<=>?@_");
constexpr ByteSet keptInFormValue = ByteSet::alnumAnd("~!$%'()-./:<>?@_");
constexpr ByteSet keptInSignedPath = ByteSet::alnumAnd("-._~/:%");
constexpr ByteSet keptInSignedQuery = ByteSet::alnumAnd("-._~/%&=?");

}  // namespace

std::string percentEncode(std::string_view text, const ByteSet& kept, SpaceAs space) {
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    if (kept.contains(c)) {
      encoded += c;
    } else if (c == ' ' && space == SpaceAs::Plus) {
      encoded += '+';
    } else {
      encoded += '%';
      appendHexByte(encoded, static_cast<uint8_t>(c));
    }
  }
  return encoded;
}

std::string percentEncodeUnreserved(std::string_view text) {
  return percentEncode(text, unreserved);
}

std::string percentEncodePath(std::string_view path) {
  return percentEncode(path, keptInPath);
}

std::string percentEncodeQuery(std::string_view query) {
  return percentEncode(query, keptInQuery, SpaceAs::Plus);
}

std::string percentEncodeFormValue(std::string_view value) {
  return percentEncode(value, keptInFormValue, SpaceAs::Plus);
}

std::string uriEncodePath(std::string_view path) {
  return percentEncode(path, keptInSignedPath);
}

std::string uriEncodeQuery(std::string_view query) {
  return percentEncode(query, keptInSignedQuery);
}

}  // namespace quorvan
