#include "text/strings/text_bytes.h"

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/numbers.h"
#include "text/codecs/cls_encode.h"
#include "text/codecs/content_coding.h"
#include "text/convert/charset.h"
#include "text/convert/charset_naming.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/charset_detection.h"

namespace quorvan {
namespace {

using namespace codepage;

struct EncodingName {
  std::string_view name;
  Encoding encoding;
};

constexpr EncodingName exactNames[] = {
    {"base64", Encoding::Base64},
    {"base-64", Encoding::Base64},
    {"base64_mime", Encoding::Base64Mime},
    {"base58", Encoding::Base58},
    {"modBase64", Encoding::ModBase64},
    {"base64url", Encoding::Base64Url},
    {"base32", Encoding::Base32},
    {"qp", Encoding::QuotedPrintable},
    {"quoted-printable", Encoding::QuotedPrintable},
    {"hex", Encoding::Hex},
    {"hexidecimal", Encoding::Hex},
    {"hexlower", Encoding::HexLower},
    {"hex_lower", Encoding::HexLower},
    {"hex-lower", Encoding::HexLower},
    {"declist", Encoding::DecList},
    {"asc", Encoding::Ansi},
    {"ascii", Encoding::Ansi},
    {"ansi", Encoding::Ansi},
    {"url", Encoding::Url},
    {"url_rfc3986", Encoding::UrlRfc3986},
    {"url_oauth", Encoding::UrlOAuth},
    {"url_rfc1738", Encoding::UrlRfc1738},
    {"url_rfc2396", Encoding::UrlRfc2396},
    {"uu", Encoding::Uu},
    {"B", Encoding::BWord},
    {"Q", Encoding::QWord},
    {"eda", Encoding::Eda},
    {"decimal", Encoding::Decimal},
    {"json", Encoding::Json},
};

std::optional<Encoding> encodingOfExactName(std::string_view name) {
  if (name.starts_with("finger") || name.starts_with("thumb")) return Encoding::Fingerprint;
  for (const EncodingName& known : exactNames) {
    if (equalsIgnoreCase(name, known.name)) return known.encoding;
  }
  return std::nullopt;
}

bool appendDecoded(std::string_view text, std::optional<Encoding> encoding, DataBuffer& out) {
  LogNull log;
  return encoding && _clsEncode{*encoding}.decode(text, out, log);
}

}  // namespace

bool namesUnknownCharset(std::string_view charset) {
  charset = trimmed(charset, " \t\r\n\"");
  return !charset.empty() && !_qvCharset{}.setByName(toLowerAscii(charset));
}

bool refusesUnknownCharset(std::string_view charset, LogBase& log) {
  if (!namesUnknownCharset(charset)) return false;
  log.logError("No text can be converted in an unknown charset.");
  log.logData("Charset", trimmed(charset));
  return true;
}

int codePageOrUtf8(std::string_view charset, int unnamed) {
  // No converter has a negative code page, so every conversion in it fails.
  constexpr int kNoConverter = -1;
  if (namesUnknownCharset(charset)) return kNoConverter;
  charset = trimmed(charset, " \t\r\n\"");
  if (charset.empty()) return unnamed;
  const int codePage = _qvCharset{charset}.getCodePage();
  return codePage == kNone ? kUtf8 : codePage;
}

std::optional<int> knownCodePage(std::string_view charset, int unnamed) {
  if (namesUnknownCharset(charset)) return std::nullopt;
  return codePageOrUtf8(charset, unnamed);
}

std::string_view charsetOrUtf8(std::string_view charset) {
  charset = trimmed(charset, " \t\r\n\"");
  return charset.empty() ? "utf-8" : charset;
}

bool appendTextAsBytes(std::string_view text, int codePage, DataBuffer& out, bool withBom) {
  if (isEncodingCode(codePage)) return appendDecoded(text, encodingFromCode(codePage), out);

  LogNull log;
  EncodingConvert converter;
  const size_t start = out.size();
  const bool converted = withBom ? converter.EncConvertWithBom(kUtf8, codePage, asBytes(text), out, log)
                                 : converter.EncConvertText(codePage, text, out, log);
  // A look-alike written for a character that the code page lacks is no more the text than a lost one.
  return converted && readsBackAs(out.view().subspan(start), codePage, text);
}

namespace {

// Bytes that begin with the text, no mark before it, in a code page that can be converted.
void appendUnmarkedText(ByteView bytes, int codePage, XString& out) {
  DataBuffer utf8;
  utf8.setSecure(out.isSecure());
  LogNull log;
  EncodingConvert{}.EncConvertText(codePage, kUtf8, bytes, utf8, log);
  out.appendVerbatim(utf8.text());
}

}  // namespace

bool needsMarkBefore(std::string_view name, int codePage, ByteView bytes) {
  // The bytes of a U+FEFF in a Unicode form are its mark; those of a U+FFFE in UTF-16 are the mark of the
  // other byte order.
  const std::string_view mark = byteOrderMark(codePage);
  if (mark.empty() || codePage == kUtf8 || CharsetNaming::namesByteOrder(name, codePage)) return false;
  const std::string reversed{mark.rbegin(), mark.rend()};
  return asText(bytes).starts_with(mark) || asText(bytes).starts_with(reversed);
}

bool appendNamedTextAsBytes(std::string_view text, std::string_view name, int codePage, DataBuffer& out,
                            bool withBom) {
  const size_t start = out.size();
  const bool converted = appendTextAsBytes(text, codePage, out, withBom);
  if (!withBom && needsMarkBefore(name, codePage, out.view().subspan(start)))
    out.insertAt(start, asBytes(byteOrderMark(codePage)));
  return converted;
}

bool appendNamedBytesAsText(ByteView bytes, std::string_view name, int codePage, XString& out) {
  if (!CharsetNaming::namesByteOrder(name, codePage) || !isConvertible(codePage))
    return appendBytesAsText(bytes, codePage, out);
  appendUnmarkedText(bytes, codePage, out);
  return true;
}

bool appendBytesAsText(ByteView bytes, int codePage, XString& out) {
  DataBuffer utf8;
  utf8.setSecure(out.isSecure());
  if (codePage != kUtf8 && codePage != kNone) {
    if (!isConvertible(codePage)) return false;
    LogNull log;
    // The converter skips the mark of the code page; a U+FEFF after it is a character of the text.
    EncodingConvert{}.EncConvert(codePage, kUtf8, bytes, utf8, log);
    out.appendVerbatim(utf8.text());
    return true;
  }
  if (asText(bytes).find('\xED') != std::string_view::npos && !isUtf8Text(asText(bytes))) {
    // An encoded surrogate starts with ED; only then can the text differ from the bytes.
    utf8 = asUtf8Text(bytes);
    bytes = utf8;
  }
  out.appendUtf8(asText(bytes));
  return true;
}

bool appendWholeText(ByteView bytes, int codePage, XString& out) {
  return conformsTo(codePage == kNone ? kUtf8 : codePage, bytes) && appendBytesAsText(bytes, codePage, out);
}

bool appendWholeUnmarkedText(ByteView bytes, int codePage, XString& out) {
  if (codePage == kNone) codePage = kUtf8;
  if (!conformsTo(codePage, bytes, true) || !isConvertible(codePage)) return false;
  appendUnmarkedText(bytes, codePage, out);
  return true;
}

bool conformsToNamed(ByteView bytes, std::string_view name, int codePage) {
  if (codePage == kNone) codePage = kUtf8;
  return conformsTo(codePage, bytes, CharsetNaming::namesByteOrder(name, codePage));
}

bool appendWholeNamedText(ByteView bytes, std::string_view name, int codePage, XString& out) {
  return CharsetNaming::namesByteOrder(name, codePage) ? appendWholeUnmarkedText(bytes, codePage, out)
                                                       : appendWholeText(bytes, codePage, out);
}

std::optional<std::string> encodeBinaryToSb(std::string_view encoding, ByteView bytes) {
  constexpr std::string_view qpWithLength = "qp-";
  encoding = trimmed(encoding);
  if (beginsWithIgnoreCase(encoding, qpWithLength)) {
    const uint32_t lineLength = parseUnsignedDecimal(encoding.substr(qpWithLength.size()));
    return ContentCoding::encodeQuotedPrintable(bytes,
                                                lineLength ? lineLength : ContentCoding::kMimeLineLength);
  }

  const auto known = encodingOfExactName(encoding);
  if (!known) return std::nullopt;
  if (known == Encoding::Ansi) return std::string{asText(bytes)};
  return _clsEncode{*known}.encode(bytes);
}

std::string qbDecodeIfEncoded(std::string_view text, LogBase& log) {
  std::string decoded{text};
  for (const std::string_view form : {"?B?", "?Q?"}) {
    if (containsSubstringNoCase(decoded, form)) decoded = ContentCoding::QB_DecodeToUtf8(decoded, log);
  }
  return decoded;
}

bool DataBuffer::appendEncoded(std::string_view text, std::string_view encoding) {
  if (text.empty()) return true;

  const auto known = encodingNameToCode(encoding);
  if (known == Encoding::Ansi) return appendTextAsBytes(text, kUtf8, *this);
  if (known) return appendDecoded(text, known, *this);
  return appendTextAsBytes(text, CharsetNaming::charsetToCodePage(encoding), *this);
}

bool DataBuffer::encodeToSb(std::string_view encoding, std::string& out) const {
  const auto encoded = encodeBinaryToSb(encoding, view());
  if (encoded) out += *encoded;
  return encoded.has_value();
}

bool XString::getConvertedByName(std::string_view charset, DataBuffer& out, bool withBom, int unnamed) const {
  const auto codePage = knownCodePage(charset, unnamed);
  return codePage && getConvertedByCodePage(*codePage, out, withBom);
}

bool XString::getReadableByName(std::string_view charset, DataBuffer& out, bool withBom, int unnamed) const {
  const auto codePage = knownCodePage(charset, unnamed);
  return codePage && appendNamedTextAsBytes(view(), charset, *codePage, out, withBom);
}

bool XString::getConvertedByCodePage(int codePage, DataBuffer& out, bool withBom) const {
  return appendTextAsBytes(view(), codePage, out, withBom);
}

void XString::appendFromCharset(ByteView bytes, std::string_view charset) {
  appendBytesAsText(bytes, codePageOrUtf8(charset), *this);
}

void XString::setFromCharset(ByteView bytes, std::string_view charset) {
  int codePage = _qvCharset{charset}.getCodePage();
  if (codePage == kNone) codePage = kAnsi;
  if (codePage == kUtf8) codePage = codePageOfMark(bytes).value_or(kUtf8);

  weakClear();
  appendNamedBytesAsText(bytes, charset, codePage, *this);
}

bool XString::encode(std::string_view encoding, std::string_view charset) {
  auto encoded = _clsEncode{encoding}.encodeString(view(), charset);
  if (!encoded) return false;
  *this = std::move(*encoded);
  return true;
}

bool XString::decode(std::string_view encoding, std::string_view charset) {
  LogNull log;
  DataBuffer bytes;
  bytes.setSecure(isSecure());
  XString decoded;
  decoded.setSecure(isSecure());
  // No name is the ANSI code page, in which `encode` writes the bytes.
  const auto codePage = knownCodePage(charset, kAnsi);
  if (!codePage || !_clsEncode{encoding}.decode(view(), bytes, log) ||
      !appendWholeNamedText(bytes, charset, *codePage, decoded))
    return false;

  *this = std::move(decoded);
  return true;
}

bool XString::changeEncoding(std::string_view from, std::string_view to) {
  const auto target = encodingNameToCode(to);
  DataBuffer bytes;
  if (!target || !appendDecoded(view(), encodingNameToCode(from), bytes)) return false;

  *this = _clsEncode{*target}.encode(bytes);
  return true;
}

}  // namespace quorvan
