/*
 * Holds the small conversions that the JOSE formats share: unpadded Base64url, secrets in secure
 * buffers, text to and from a named charset, and a writer that builds a JSON object by appending
 * text. Conversions that can fail return an empty optional, never a partial result.
 */
#include "pki/jose/jose_common.h"

#include "core/ascii.h"
#include "runtime/cls_base.h"
#include "text/codecs/cls_encode.h"
#include "text/codecs/content_coding.h"
#include "text/strings/text_bytes.h"

namespace quorvan::jose {

bool checkIndex(uint32_t index, LogBase& log) {
  // Index 1000 passes and 1001 is refused, so there can be 1001 entries.
  return index <= maxIndex || log.fail("invalid index", "index", static_cast<int32_t>(index));
}

std::string encodeBase64Url(ByteView bytes) {
  return ContentCoding::encodeBase64UrlUnpadded(bytes);
}

std::optional<DataBuffer> decodeBase64Url(std::string_view text, LogBase& log) {
  static constexpr ByteSet alphabet = ByteSet::alnumAnd("-_");
  const std::string_view digits = trimmedRight(text, "=");
  // Four digits carry three bytes, and a rest of two or three digits carries one or two. A single
  // digit left over has only six bits, too few for a byte, so lengths such as 5 are refused.
  // Trailing "=" signs are gone by now and do not count.
  if (digits.size() % 4 == 1 || !consistsOf(digits, [](char c) { return alphabet.contains(c); })) {
    return log.fail("Failed to base64url decode.");
  }
  return ContentCoding::decodeBase64Url(digits);
}

DataBuffer secretCopy(ByteView bytes) {
  DataBuffer copy = DataBuffer::secure();
  copy.append(bytes);
  return copy;
}

std::optional<DataBuffer> decodeSecret(std::string_view text, std::string_view encoding, LogBase& log) {
  DataBuffer secret = DataBuffer::secure();
  if (!_clsEncode{encoding}.decode(text, secret, log)) return std::nullopt;
  return secret;
}

std::optional<DataBuffer> textInCharset(const XString& text, std::string_view charset, bool withBom,
                                        LogBase& log) {
  DataBuffer bytes;
  // No name is UTF-8, as `textFromCharset` reads it and as JSON must be.
  if (!text.getConvertedByName(charset, bytes, withBom, codepage::kUtf8)) {
    return log.fail("Failed to convert input string to charset", "charset", charset);
  }
  return bytes;
}

std::optional<XString> textFromCharset(ByteView bytes, std::string_view charset, LogBase& log) {
  return ClsBase::charsetBytesToText(charsetOrUtf8(charset), bytes, log);
}

void ObjectWriter::json(std::string_view name, std::string_view json) {
  begin(name);
  m_text += json;
}

void ObjectWriter::encoded(std::string_view name, std::string_view text) {
  begin(name);
  m_text.append("\"").append(text).append("\"");
}

void ObjectWriter::begin(std::string_view name) {
  // The text starts as a lone brace, so a length above 1 means that a member is already there and
  // a comma is due. The name is written without escapes, so it must not need them.
  m_text.append(m_text.size() > 1 ? ",\"" : "\"").append(name).append("\":");
}

}  // namespace quorvan::jose
