#include "net/rest/rest_body.h"

#include "core/string_ops.h"
#include "mime/mime_message.h"
#include "net/http/body_text.h"
#include "net/http/http_fields.h"
#include "text/codecs/content_coding.h"
#include "text/strings/charset_detection.h"

namespace quorvan {

std::optional<Framing> compressionOf(const HttpFields& header) {
  const std::string coding = toLowerAscii(trimmed(header.get("Content-Encoding")));
  if (coding == "gzip") return Framing::Gzip;
  if (coding == "deflate") return Framing::Zlib;
  return std::nullopt;
}

std::optional<DataBuffer> textToBytes(const HttpFields& header, const XString& text, LogBase& log) {
  const std::string_view contentType = header.get("Content-Type");
  std::string charset{trimmed(getFieldParameter(contentType, "charset").value_or(""))};
  if (charset.empty() && containsSubstring(toLowerAscii(contentType), "xml"))
    charset = getXmlCharset(text).value_or("");

  DataBuffer bytes;
  if (charset.empty() || equalsIgnoreCase(charset, "utf-8")) {
    bytes.append(text.bytes());
  } else if (!text.getConvertedByName(charset, bytes)) {
    return failCharsetLacks(charset, "The body", charsetRemedy, log);
  }
  return bytes;
}

bool codeBody(const HttpFields& header, ByteView body, bool mayEncode, DataBuffer& coded) {
  bool changed = false;
  if (const auto compression = compressionOf(header)) {
    coded = deflateBytes(body, *compression, 6);
    changed = true;
  }
  const std::string transfer = transferEncodingToken(header.get("Content-Transfer-Encoding"));
  if (mayEncode && (transfer == "base64" || transfer.starts_with("quot"))) {
    const ByteView bytes = changed ? coded.view() : body;
    const std::string encoded = transfer == "base64" ? ContentCoding::encodeBase64Mime(bytes)
                                                     : ContentCoding::encodeQuotedPrintable(bytes);
    coded = DataBuffer{asBytes(encoded)};
    changed = true;
  }
  return changed;
}

}  // namespace quorvan
