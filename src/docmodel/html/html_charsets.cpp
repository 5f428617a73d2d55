// Bringing a page, or a text with character references, into another charset.
#include "core/log_base.h"
#include "core/numbers.h"
#include "core/string_ops.h"
#include "core/text_rewriter.h"
#include "core/utf8.h"
#include "docmodel/html/html_help.h"
#include "text/convert/charset.h"
#include "text/convert/charset_naming.h"
#include "text/convert/encoding_convert.h"
#include "text/convert/stream_converter.h"

namespace quorvan {
namespace {

constexpr size_t kNotFound = std::string_view::npos;

std::string sourceCharsetOf(std::string_view html, std::string_view defaultCharset, LogBase& log) {
  if (std::string declared = _qvHtmlHelp::getDocumentCharset(html); !declared.empty()) {
    // FF FE 00 00 is read as UTF-16LE's mark and a NUL only where nothing says the page is UTF-32: a caller
    // who names UTF-32 has it read as UTF-32LE's, and bytes after it that are not its text fail.
    if (declared == "utf-16le" && html.starts_with(codepage::byteOrderMark(codepage::kUtf32Le)) &&
        codepage::usualNumber(_qvCharset{defaultCharset}.getCodePage()) == codepage::kUtf32Le)
      declared = "utf-32le";
    log.logData("charsetIndicatedInHtml", declared);
    return declared;
  }
  if (defaultCharset.empty()) {
    log.logInfo("Assuming the from charset is utf-8");
    return "utf-8";
  }
  log.logData("defaultFromCharset", defaultCharset);
  return toLowerAscii(trimmed(defaultCharset));
}

void redeclare(std::string& html, std::string_view charset, LogBase& log) {
  _qvHtmlHelp::removeCharsetMetaTags(html);
  _qvHtmlHelp::addCharsetMetaTag(html, charset, log);
}

void decodeNumericReferences(std::string& text, bool keepsZero) {
  TextRewriter rewriter{text};
  for (size_t at = text.find("&#"); at != kNotFound; at = text.find("&#", at + 1)) {
    const bool isHex = toLowerAscii(text[at + 2]) == 'x';
    const size_t start = at + (isHex ? 3 : 2);
    const std::string_view digits =
        leadingRun(std::string_view{text}.substr(start), isHex ? isHexDigit : isDigit);
    const size_t end = start + digits.size();

    const auto value = digits.empty() ? 0 : parseNumber<uint32_t>(digits, isHex ? 16 : 10);
    if (text[end] != ';' || !value || *value > maxCodePoint) continue;

    std::string character;
    if (*value != 0 || (keepsZero && !digits.empty())) appendUtf8CodePoint(character, *value);
    rewriter.replace(at, end + 1 - at, character);
  }
  rewriter.finish();
}

// Some writers give each half of a surrogate pair a reference of its own.
void joinSurrogatePairs(std::string& text) {
  constexpr char kSurrogateLead = '\xED';
  TextRewriter rewriter{text};
  for (size_t at = text.find(kSurrogateLead); at != kNotFound; at = text.find(kSurrogateLead, at + 1)) {
    size_t end = at;
    const char32_t high = decodeUtf8Char(text, end).value_or(0);
    if (!isHighSurrogate(high) || end == text.size()) continue;
    const char32_t low = decodeUtf8Char(text, end).value_or(0);
    if (!isLowSurrogate(low)) continue;

    std::string character;
    appendUtf8CodePoint(character, joinSurrogates(high, low));
    rewriter.replace(at, end - at, character);
  }
  rewriter.finish();
}

std::string withReferencesDecoded(std::string_view text, int codePage) {
  std::string decoded{text};
  decodeNumericReferences(decoded, codePage != codepage::kUtf8);
  joinSurrogatePairs(decoded);
  return decoded;
}

}  // namespace

std::string _qvHtmlHelp::declaredLabel(std::string_view name, ByteView bytes) {
  const int codePage = CharsetNaming::charsetToCodePage(name);
  if (!CharsetNaming::labelDependsOnBytes(codePage) || CharsetNaming::keepsLabel(name, codePage, bytes))
    return std::string{name};
  return std::string{CharsetNaming::labelFor(codePage, bytes)};
}

std::optional<_qvHtmlHelp::ConvertedHtml> _qvHtmlHelp::convertHtml(ByteView html, std::string_view toCharset,
                                                                   std::string_view defaultFromCharset,
                                                                   LogBase& log) {
  LogContextExitor context{log, "convertHtml"};

  const std::string fromCharset = sourceCharsetOf(asText(html), defaultFromCharset, log);
  const int from = CharsetNaming::charsetToCodePage(fromCharset);
  const int to = _qvCharset{toCharset}.getCodePage();

  // Bytes in an unknown charset are taken to be right as they are, and so are valid ones in the target's.
  std::string text;
  const bool copies = from == codepage::kNone || (from == to && conformsTo(from, html));
  if (copies && !codepage::isWide(to)) {
    // UTF-8 is written in the ordinary form and without its mark, as the converter writes it.
    text = std::string{asText(html)};
    if (from == codepage::kUtf8) text = std::string{withoutUtf8Bom(asText(asUtf8Text(html)))};
    redeclare(text, declaredLabel(toCharset, asBytes(text)), log);
    return ConvertedHtml{DataBuffer{asBytes(text)}, fromCharset};
  }

  if (!isConvertible(to)) return log.fail("ToCharset is not valid.", "ToCharset", toCharset);
  if (from != codepage::kNone && !isConvertible(from)) {
    return log.fail("There is no conversion from the charset of the HTML.", "fromCharset", fromCharset);
  }

  // The page goes whole or not at all: bytes that are no text in its charset, or a character that the target
  // cannot carry, fail the conversion.
  if (log.isVerbose()) log.logInfo("First converting to utf-8...");
  std::optional<std::string> decoded = wholeBytesToText(html, from, log);
  if (!decoded) return log.fail("The page is not all text in its charset.", "fromCharset", fromCharset);
  text = std::move(*decoded);
  redeclare(text, toCharset, log);

  if (log.isVerbose()) log.logInfo("Converting from utf-8 to final charset...");
  // The declaration is ASCII, so naming another label does not change which label the bytes take.
  std::optional<DataBuffer> bytes = wholeTextToBytes(text, to, log);
  if (!bytes) return log.fail("The target charset cannot carry the page.", "toCharset", toCharset);
  if (const std::string label = declaredLabel(toCharset, bytes->view()); label != toCharset) {
    redeclare(text, label, log);
    bytes = wholeTextToBytes(text, to, log);
    if (!bytes) return std::nullopt;
  }
  return ConvertedHtml{std::move(*bytes), fromCharset};
}

void _qvHtmlHelp::logBytesNotText(std::string_view bytes, int codePage, LogBase& log) {
  if (codePage == codepage::kNone) return;
  // UTF-8 is judged as the text is given out: an encoded surrogate, a pair of them (CESU-8) too, is no text.
  const size_t textEnd = codePage == codepage::kUtf8 ? utf8TextLength(bytes) : bytes.size();
  if (textEnd == bytes.size() && conformsTo(codePage, asBytes(bytes))) return;
  log.logError("The document holds bytes that are invalid in its charset.");
  log.logData("charset", CharsetNaming::codePageToCharset(codePage));
  if (textEnd == bytes.size()) return logFirstInvalid(asBytes(bytes), codePage, log);
  log.logDataLong("offset", static_cast<int64_t>(textEnd));
  log.logData("byte", "0x" + toUpperAscii(uintToStr(static_cast<uint8_t>(bytes[textEnd]), 16, 2)));
}

std::optional<std::string> _qvHtmlHelp::markedText(std::string_view bytes, LogBase& log) {
  const std::optional<int> marked = markedCodePage(bytes);
  if (!marked) return std::nullopt;
  // The mark is text in its own charset, so an offset counts from the document's first byte.
  logBytesNotText(bytes, *marked, log);
  // The converter skips the mark itself: the bytes after it may begin with another, which is a character.
  if (*marked != codepage::kUtf8) return bytesToText(asBytes(bytes), *marked);
  bytes.remove_prefix(codepage::byteOrderMark(*marked).size());
  return std::string{bytes};
}

void _qvHtmlHelp::logDropped(std::string_view fromCharset, std::string_view toCharset, bool invalidSource,
                             bool targetLacks, LogBase& log) {
  log.logData("fromCharset", fromCharset);
  log.logData("toCharset", toCharset);
  if (invalidSource)
    log.logError("The document holds bytes that are invalid in its charset: they were dropped.");
  if (targetLacks) log.logError("Characters that the target charset lacks were dropped.");
}

DataBuffer _qvHtmlHelp::htmlEntityDecodeToBytes(std::string_view text, int codePage, LogBase& log,
                                                std::string_view fromCharset) {
  const std::string decoded = withReferencesDecoded(text, codePage);
  DataBuffer bytes;
  if (!EncodingConvert{}.EncConvert(codepage::kUtf8, codePage, asBytes(decoded), bytes, log)) {
    logDropped(fromCharset, CharsetNaming::codePageToCharset(codePage), false, true, log);
  }
  return bytes;
}

std::optional<DataBuffer> _qvHtmlHelp::htmlEntityDecodeToWholeBytes(std::string_view text, int codePage,
                                                                    LogBase& log) {
  return wholeTextToBytes(withReferencesDecoded(text, codePage), codePage, log);
}

void _qvHtmlHelp::latin1ToUtf8IfNeeded(std::string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if ((text[i] == '\xC2' || text[i] == '\xC3') && !isAscii(text[i + 1])) return;
  }
  if (is7bit(text)) return;

  std::string converted = bytesToText(asBytes(text), codepage::kLatin1);
  if (!converted.empty()) text = std::move(converted);
}

}  // namespace quorvan
