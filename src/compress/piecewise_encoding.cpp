/*
 * Carries the bytes or characters that do not fill a Base64 group from one call to the next, and
 * releases them when `isLast` is set. That call leaves nothing behind, so the object can then
 * begin another text.
 */
#include "compress/piecewise_encoding.h"

#include "core/ascii.h"

namespace quorvan {
namespace {

constexpr size_t bytesPerGroup = 3;
constexpr size_t charactersPerGroup = 4;

bool isUrlSafeBase64(Encoding code) {
  return code == Encoding::ModBase64 || code == Encoding::Base64Url;
}

bool isBase64Family(Encoding code) {
  return code == Encoding::Base64 || code == Encoding::Base64Mime || isUrlSafeBase64(code);
}

}  // namespace

std::string PiecewiseEncoding::encode(ByteView piece, bool isLast, const _clsEncode& encoding) {
  const Encoding code = encoding.getEncodingCode();
  if (!isBase64Family(code)) return piece.empty() ? std::string{} : encoding.encode(piece);

  m_bytes.append(piece);
  // Pieces of 4 and 5 bytes give 3 ready with 1 kept, then 6 ready. Padding can thus arise only at
  // the end.
  const size_t ready = m_bytes.size() - (isLast ? 0 : m_bytes.size() % bytesPerGroup);
  // MIME line breaks would be counted anew in each piece.
  const _clsEncode unbroken{code == Encoding::Base64Mime ? Encoding::Base64 : code};
  std::string text = unbroken.encode(m_bytes.view().first(ready));
  m_bytes.removeHead(ready);
  return text;
}

DataBuffer PiecewiseEncoding::decode(std::string_view piece, bool isLast, _clsEncode& encoding,
                                     LogBase& log) {
  const auto decoded = [&](std::string_view text) {
    return text.empty() ? DataBuffer{} : encoding.decode(text, log).value_or(DataBuffer{});
  };
  const Encoding code = encoding.getEncodingCode();
  if (!isBase64Family(code)) return decoded(piece);

  const std::string_view symbols = isUrlSafeBase64(code) ? "-_=" : "+/=";
  // Line breaks and other foreign characters must go first, or they would upset the count of four.
  for (const char c : piece) {
    if (isAlnum(c) || containsChar(symbols, c)) m_characters += c;
  }

  const size_t ready = m_characters.size() - (isLast ? 0 : m_characters.size() % charactersPerGroup);
  DataBuffer bytes = decoded(std::string_view{m_characters}.substr(0, ready));
  m_characters.erase(0, ready);
  return bytes;
}

}  // namespace quorvan
