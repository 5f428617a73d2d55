#include "net/http/body_decoding.h"

#include "compress/deflate/deflate.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "docmodel/html/html_help.h"
#include "runtime/cls_base.h"
#include "runtime/progress_monitor.h"
#include "text/convert/charset_naming.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/charset_detection.h"

namespace quorvan {
namespace {

constexpr size_t sniffedSize = 1024;

enum class BodyKind { Binary, Text, Html, Xml, Json };

BodyKind kindOf(std::string_view body, std::string_view contentType) {
  const std::string type = toLowerAscii(mediaTypeOf(contentType));
  if (type.empty()) {
    const std::string_view start = body.substr(0, sniffedSize);
    if (containsSubstring(start, "<?xml")) return BodyKind::Xml;
    return containsSubstring(start, "<!DOCTYPE HTML") ? BodyKind::Html : BodyKind::Binary;
  }

  const bool isText = type.starts_with("text/") || type == "application/xml" || type == "application/json" ||
                      type == "application/x-javascript" || getFieldParameter(contentType, "charset");
  if (!isText) return BodyKind::Binary;
  if (containsSubstring(type, "html")) return BodyKind::Html;
  if (containsSubstring(type, "xml")) return BodyKind::Xml;
  return containsSubstring(type, "json") ? BodyKind::Json : BodyKind::Text;
}

std::optional<std::string> decodeText(ByteView body, BodyKind kind, std::string charset, LogBase& log) {
  const std::string_view text = asText(body);
  const auto inCharset = [&](std::string_view name) -> std::optional<std::string> {
    std::optional<XString> read = responseTextInCharset(body, name, log);
    if (!read) return std::nullopt;
    return std::move(read->getUtf8Sb_rw());
  };
  // A byte-order mark decides, before the header's charset, a meta element or a declaration; the reader
  // takes the mark away.
  if (const std::optional<int> marked = _qvHtmlHelp::markedCodePage(text)) {
    if (*marked == codepage::kUtf8) log.logInfo("Response begins with utf-8 preamble.");
    return inCharset(CharsetNaming::codePageToCharset(*marked));
  }
  if (charset.empty() && (kind == BodyKind::Json || consistsOf(text, isAscii))) return inCharset("utf-8");

  // XML that its own mark, byte order or declaration names a charset of is held to that charset.
  if (charset.empty() && kind == BodyKind::Xml) {
    if (const std::optional<int> named = xmlCodePage(body, log))
      return inCharset(CharsetNaming::codePageToCharset(*named));
    return std::string{text};
  }
  if (charset.empty() && kind == BodyKind::Html) charset = _qvHtmlHelp::getCharset(text);
  if (charset.empty()) {
    // Nothing names a charset, so none can be held to: Windows-1252 is a guess, and reads what it can.
    log.logInfo("No charset specified, assuming Windows-1252");
    log.logInfo("Converting to utf-8 charset.");
    log.logDataLong("fromCodePage", codepage::kAnsi);
    const std::string converted = bytesToText(body, codepage::kAnsi);
    return converted.empty() ? std::string{text} : converted;
  }

  const int codePage = CharsetNaming::charsetToCodePage(charset);
  if (codepage::isEncodingCode(codePage)) return std::string{text};
  if (codePage != codepage::kUtf8 && codePage != codepage::kUsAscii) {
    log.logInfo("Converting to utf-8 charset.");
    log.logDataLong("fromCodePage", codePage);
  }
  return inCharset(charset);
}

}  // namespace

bool hasGzipMagic(ByteView bytes) {
  return asText(bytes).starts_with("\x1F\x8B");
}

bool appendHeldBody(DataBuffer& body, ByteView piece, uint64_t limit, LogBase& log) {
  if (piece.size() > limit - std::min<uint64_t>(limit, body.size())) {
    log.logDataLong("heldSoFar", static_cast<int64_t>(body.size()));
    return log.fail("Response is too large for memory.", "limit", static_cast<int64_t>(limit));
  }
  body.append(piece);
  return true;
}

std::optional<DataBuffer> inflateHeldBody(ByteView body, Framing framing, uint64_t limit, bool& tooLarge,
                                          LogBase& log) {
  tooLarge = false;
  DataBuffer out;
  const auto collect = [&](ByteView decoded) {
    tooLarge = !appendHeldBody(out, decoded, limit, log);
    return !tooLarge;
  };
  FramedInflater inflater{framing};
  if (!inflater.write(body, collect, log) || !inflater.finish(log)) {
    if (tooLarge) log.logError("The response body inflates past the limit.");
    return std::nullopt;
  }
  return out;
}

bool checkResponseSize(uint64_t size, uint64_t maxSize, LogBase& log) {
  return maxSize == 0 || size <= maxSize ||
         log.fail("Response body larger than MaxResponseSize property set by application.", "MaxResponseSize",
                  static_cast<int64_t>(maxSize));
}

bool checkUngzipResponse(DataBuffer& body, const HttpResponseHeader& header, uint64_t maxSize,
                         ProgressMonitor& monitor, LogBase& log) {
  const auto saysGzip = [&](std::string_view name) {
    return containsSubstringNoCase(header.fields.get(name), "gzip");
  };
  if (body.size() < minGzipSize || !hasGzipMagic(body)) return true;
  if (!saysGzip("Content-Encoding") && !saysGzip("Content-Type")) return true;

  log.logInfo("decompressing GZIP response...");
  monitor.progressInfo("HttpInfo", "UnGzipping response data");
  DataBuffer decoded;
  const auto keep = [&](ByteView piece) {
    return appendHeldBody(decoded, piece, maxBodyInMemory, log) &&
           checkResponseSize(decoded.size(), maxSize, log);
  };

  FramedInflater inflater{Framing::Gzip};
  if (!inflater.write(body, keep, log) || !inflater.finish(log))
    return log.fail("Failed to ungzip response data.");

  monitor.progressInfoInt64("UnGzippedLength", std::ssize(decoded));
  body = std::move(decoded);
  return true;
}

namespace {

// The name of a Unicode form that says its byte order, under which the bytes have no mark.
std::string_view byteOrderedName(int codePage) {
  switch (codePage) {
    case codepage::kUtf16Le: return "utf-16le";
    case codepage::kUtf16Be: return "utf-16be";
    case codepage::kUtf32Le: return "utf-32le";
    case codepage::kUtf32Be: return "utf-32be";
    default: return CharsetNaming::codePageToCharset(codePage);
  }
}

}  // namespace

std::optional<XString> responseTextInCharset(ByteView body, std::string_view charset, LogBase& log) {
  // A byte-order mark (UTF-8, UTF-16 or UTF-32) says what the bytes after it are, whatever charset the server
  // names; the mark is no part of the text.
  if (const std::optional<int> marked = _qvHtmlHelp::markedCodePage(asText(body))) {
    const std::string_view named = CharsetNaming::codePageToCharset(*marked);
    if (!equalsIgnoreCase(named, charset)) log.logData("byteOrderMarkCharset", named);
    // The one mark goes; a U+FEFF after it is a character of the text, as it is under the name of the byte
    // order that the mark gives.
    const size_t markSize = codepage::byteOrderMark(*marked).size();
    auto text = *marked == codepage::kUtf8
                    ? ClsBase::charsetBytesToText(named, body, log)
                    : ClsBase::charsetBytesToText(byteOrderedName(*marked), body.subspan(markSize), log);
    if (!text) {
      log.logError("The response body is not text in the charset that its byte-order mark names.");
      log.logData("responseCharset", named);
    }
    return text;
  }
  // No name means UTF-8. US-ASCII is read as the UTF-8 of which it is a part, as servers that name it often
  // send UTF-8.
  const int codePage = charset.empty() ? codepage::kUtf8 : CharsetNaming::charsetToCodePage(charset);
  const bool asUtf8 = codePage == codepage::kUtf8 || codePage == codepage::kUsAscii;
  auto text = ClsBase::charsetBytesToText(asUtf8 ? "utf-8" : charset, body, log);
  if (!text) {
    log.logError("The response body is not text in the charset that the server names.");
    log.logData("responseCharset", charset);
  }
  return text;
}

std::optional<XString> bodyTextInCallersCharset(ByteView body, std::string_view charset, LogBase& log) {
  // Under a name that says the byte order the body holds no mark: it is text from the first byte. Under
  // "utf-16" or "utf-32" only that form's mark counts, and gives the order; another form's is text.
  if (!codepage::isWide(CharsetNaming::charsetToCodePage(charset)) &&
      _qvHtmlHelp::markedCodePage(asText(body)))
    return responseTextInCharset(body, charset, log);
  return ClsBase::charsetBytesToText(charset, body, log);
}

std::optional<XString> convertResponseBodyToUtf8(ByteView body, const HttpResponseHeader& header,
                                                 LogBase& log) {
  if (body.empty()) return XString{};

  const BodyKind kind = kindOf(asText(body), header.fields.get("Content-Type"));
  if (kind == BodyKind::Binary) log.logError("HTTP response body was binary (not text)");

  std::optional<std::string> text = kind == BodyKind::Binary
                                        ? std::string{asText(body)}
                                        : decodeText(body, kind, std::string{header.getCharset()}, log);
  if (!text) return std::nullopt;
  replaceChar(*text, '\0', ' ');
  return XString{std::move(*text)};
}

}  // namespace quorvan
