#include "text/codecs/cls_encode.h"

#include "core/hex.h"
#include "core/json_escape.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "core/windows1252.h"
#include "text/codecs/content_coding.h"
#include "text/codecs/url_encode.h"
#include "text/codecs/uu.h"
#include "text/convert/charset.h"
#include "text/strings/text_bytes.h"

namespace quorvan {
namespace {

bool decodeFingerprint(std::string_view text, DataBuffer& out, LogBase& log) {
  std::string digits{text};
  removeAnyOf(digits, ":");
  return ContentCoding::decodeHex(digits, out, log);
}

std::string decodeWords(std::string_view text) {
  LogNull quiet;
  return ContentCoding::QB_DecodeToUtf8(text, quiet);
}

}  // namespace

void _clsEncode::logEncodingMode(LogBase& log) const {
  log.logData("EncodingMode", getEncodingModeStr());
}

std::string _clsEncode::encode(ByteView bytes) const {
  using enum Encoding;
  switch (m_encoding) {
    case Base64: break;
    case Base64Mime: return ContentCoding::encodeBase64Mime(bytes);
    case ModBase64: return ContentCoding::encodeBase64Url(bytes);
    case Base64Url: return ContentCoding::encodeBase64UrlUnpadded(bytes);
    case Base32: return ContentCoding::encodeBase32(bytes);
    case Base58: return ContentCoding::encodeBase58(bytes);
    case Ascii85: return ContentCoding::encodeAscii85(bytes);
    case Eda: return ContentCoding::encodeEda(bytes);
    case Hex: return toHex(bytes);
    case HexLower: return toHexLower(bytes);
    case Fingerprint: return toHexSeparated(bytes, ':', HexCase::Lower);
    case Decimal: return ContentCoding::encodeDecimal(bytes);
    case DecList: return ContentCoding::encodeDecimalList(bytes);
    case QuotedPrintable: return ContentCoding::encodeQuotedPrintable(bytes);
    case QWord: return ContentCoding::encodeQEncodedWord(bytes, m_wordCharset, ContentCoding::Commas::Escape);
    case BWord: return ContentCoding::encodeBEncodedWord(bytes, m_wordCharset);
    case Url:
    case UrlRfc3986:
    case UrlOAuth: return _qvUrlEncode::urlEncodeRfc3986(asText(bytes));
    case UrlRfc1738: return _qvUrlEncode::urlEncodeRfc1738(asText(bytes));
    case UrlRfc2396: return _qvUrlEncode::urlEncodeRfc2396(asText(bytes));
    case Uu: return Uu::uuEncode(bytes, m_uuMode, m_uuFilename);
    case Json: return jsonEscape(asText(bytes));
    case Ansi: return std::string{withoutUtf8Bom(asText(bytes))};
  }
  return ContentCoding::encodeBase64(bytes);
}

// An encoded text read from a file may begin with the file's byte-order mark, which encodes nothing.
bool _clsEncode::decode(std::string_view text, DataBuffer& out, LogBase& log) {
  using enum Encoding;
  text = withoutUtf8Bom(text);
  switch (m_encoding) {
    case Base32: return ContentCoding::decodeBase32(text, out, log);
    case Base58: return ContentCoding::decodeBase58(trimmed(text), out, log);
    case Ascii85: return ContentCoding::decodeAscii85(text, out, log);
    case Hex:
    case HexLower: return ContentCoding::decodeHex(text, out, log);
    case Fingerprint: return decodeFingerprint(text, out, log);
    case DecList: return ContentCoding::decodeDecimalList(text, out, log);
    case Uu: return decodeUu(text, out, log);

    // The rest accept any text.
    case Base64:
    case Base64Mime: ContentCoding::decodeBase64(text, out); break;
    case ModBase64:
    case Base64Url: ContentCoding::decodeBase64Url(text, out); break;
    case Eda: ContentCoding::decodeEda(text, out); break;
    case Decimal: ContentCoding::decodeDecimal(text, out); break;
    case QuotedPrintable: ContentCoding::decodeQuotedPrintable(text, out); break;
    case QWord:
    case BWord: out.appendStr(decodeWords(text)); break;
    case Url:
    case UrlRfc1738:
    case UrlRfc2396:
    case UrlRfc3986:
    case UrlOAuth: out.appendStr(_qvUrlEncode::urlDecode(text)); break;
    case Json: out.appendStr(jsonUnescape(text)); break;
    case Ansi: out.appendStr(utf8ToAnsi(text)); break;
  }
  return true;
}

std::optional<DataBuffer> _clsEncode::decode(std::string_view text, LogBase& log) {
  DataBuffer bytes;
  if (!decode(text, bytes, log)) return std::nullopt;
  return bytes;
}

bool _clsEncode::decodeUu(std::string_view text, DataBuffer& out, LogBase& log) {
  bool unreadable = false;
  const auto file = Uu::uuDecode(text, &unreadable);
  m_uuMode = file ? file->mode : "";
  m_uuFilename = file ? file->name : "";
  if (unreadable) return log.fail("Invalid uuencoded input: a line of the block is not uuencode.");
  if (!file) return log.fail("Invalid uuencoded input: no begin line with a mode and a file name.");

  Uu::logLinesCut(*file, log);
  out.append(file->data);
  return true;
}

std::optional<std::string> _clsEncode::encodeString(std::string_view text, std::string_view charset) const {
  _qvCharset named;
  // A name that no converter knows would leave the text in UTF-8 under that name.
  if (!named.setByName(charset)) return std::nullopt;
  DataBuffer bytes;
  if (!appendTextAsBytes(text, named.getCodePage(), bytes)) return std::nullopt;

  // An encoded word must name the charset that its bytes are in.
  const bool isWord = m_encoding == Encoding::QWord || m_encoding == Encoding::BWord;
  if (!isWord || named.getName().empty() || codepage::isEncodingCode(named.getCodePage()))
    return encode(bytes);

  _clsEncode words{*this};
  words.setCharset(named.getName());
  return words.encode(bytes);
}

std::optional<std::string> _clsEncode::decodeString(std::string_view encoded, std::string_view charset,
                                                    LogBase& log) {
  // As for `encodeString`: no bytes are read as UTF-8 under a name that no converter knows.
  _qvCharset named;
  if (!named.setByName(charset)) {
    return log.fail("No text can be read in an unknown charset.", "charset", charset);
  }
  const auto bytes = decode(encoded, log);
  if (!bytes) return std::nullopt;

  XString text;
  if (!appendWholeNamedText(*bytes, charset, named.getCodePage(), text)) {
    return log.fail("The bytes cannot be converted from this charset.", "charset", charset);
  }
  return text.getUtf8();
}

}  // namespace quorvan
