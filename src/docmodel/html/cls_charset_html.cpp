// The members of ClsCharset that deal with HTML.
#include "basics/cls_charset.h"
#include "core/html_entities.h"
#include "core/numbers.h"
#include "core/string_ops.h"
#include "docmodel/html/html_help.h"
#include "files/fs/file_sys.h"
#include "runtime/method_frame.h"
#include "text/convert/charset.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {
namespace {

// A byte-order mark outranks the meta tags here: a page that begins with UTF-8's mark gives
// "utf-8" whatever its tags name. An empty name becomes no value, so callers can choose their own
// fallback.
std::optional<XString> declaredCharset(ByteView html) {
  std::string charset = _qvHtmlHelp::getDocumentCharset(asText(html));
  if (charset.empty()) return std::nullopt;
  return charset;
}

// Goes by code points and not by UTF-8 bytes, so a character gets one reference however many bytes
// it takes: U+0416 gives "&#1046;" in base 10 and "&#x416;" in base 16. ASCII passes unchanged,
// '&' and '<' included, so references already in the text stay as they are.
std::string encodeAsReferences(std::string_view text, std::string_view opening, int base) {
  std::string encoded;
  for (const char32_t character : utf8ToUtf32(text)) {
    if (character >= 0x80) {
      encoded.append(opening).append(uintToStr(character, base)).append(";");
    } else if (character != 0) {
      // Below 0x80 the code point is its own UTF-8 byte, so the cast loses nothing. A NUL reaches
      // neither branch and drops out.
      encoded += static_cast<char>(character);
    }
  }
  return encoded;
}

}  // namespace

std::optional<DataBuffer> ClsCharset::ConvertHtml(ByteView html) {
  MethodFrame call{*this, "ConvertHtml"};
  return call.finish(convertHtml(html, call.log()));
}

// The output is written only once the whole page has been converted, so a failed conversion leaves
// outPath untouched.
bool ClsCharset::ConvertHtmlFile(const XString& inPath, const XString& outPath) {
  MethodFrame call{*this, "ConvertHtmlFile"};
  LogBase& log = call.log();
  log.logData("inFilename", inPath);
  log.logData("outFilename", outPath);

  const auto html = FileSys::readEntireFile(inPath, log);
  if (!html) return log.fail("Failed to load input file");
  // An empty file is an error here, while ConvertHtml makes no such check of its bytes.
  if (html->empty()) return log.fail("HTML file is empty.", "html_file", inPath);

  const auto converted = convertHtml(*html, log);
  if (!converted) {
    log.logData("to_charset", m_to.name);
    return log.fail("ConvertHtmlFile method failed.", "filename", inPath);
  }
  if (!FileSys::writeEntireFile(outPath, *converted, log))
    return log.fail("Failed to write output file", "filename", outPath);
  return call.finish(true);
}

// Shared by ConvertHtml and ConvertHtmlFile. The source charset set on the object is only a
// default: a mark or a credible declaration in the page wins over it.
std::optional<DataBuffer> ClsCharset::convertHtml(ByteView html, LogBase& log) {
  if (m_from.refuses(log) || m_to.refuses(log)) return std::nullopt;
  // A UTF-32 page has zeros at every odd offset too, but was not widened.
  DataBuffer narrowed;
  if (!codepage::isUtf32(m_from.codePage)) html = narrowIfWidened(html, narrowed);
  // Saved after the narrowing, so the kept input is what the conversion reads, which may differ
  // from the caller's bytes.
  saveInput(html);
  log.logData("toCharset", m_to.name);

  // What has been narrowed is no longer UTF-16, and its bytes are the first 256 characters.
  const bool wasUtf16 = !narrowed.empty() && codepage::isUtf16(m_from.codePage);
  auto converted = _qvHtmlHelp::convertHtml(html, m_to.name, wasUtf16 ? "iso-8859-1" : m_from.name, log);
  if (!converted) return std::nullopt;

  // The charset really used, which may not be the one in m_from.
  log.logData("fromCharset", converted->fromCharset);
  saveOutput(converted->bytes);
  // The bytes are a member of a local, which a plain return would copy. Moving them empties the
  // member, so saveOutput has to come first.
  return std::move(converted->bytes);
}

std::optional<XString> ClsCharset::GetHtmlCharset(ByteView html) {
  MethodFrame call{*this, "GetHtmlCharset"};
  return declaredCharset(html);
}

// An unreadable file and a page that declares nothing both return no value; the log tells them
// apart.
std::optional<XString> ClsCharset::GetHtmlFileCharset(const XString& path) {
  MethodFrame call{*this, "GetHtmlFileCharset"};
  const auto html = FileSys::readEntireFile(path, call.log());
  if (!html) return call.log().fail("Failed to read HTML file");

  auto charset = declaredCharset(*html);
  call.log().logData("charset", charset.value_or(""));
  return charset;
}

// The object's charsets play no part, as the result is UTF-8. The second step takes the numeric
// references that the first left, and joins surrogate halves written as two references.
XString ClsCharset::HtmlDecodeToStr(const XString& text) {
  MethodFrame call{*this, "HtmlDecodeToStr"};
  std::string decoded = text.getUtf8();
  decodeHtmlEntitiesToUtf8(decoded);
  const DataBuffer bytes = _qvHtmlHelp::htmlEntityDecodeToBytes(decoded, codepage::kUtf8, call.log());
  call.finish(true);
  return bytes.text();
}

// Unlike HtmlEntityDecodeFile, this does not look at what the page declares: m_from decides.
std::optional<DataBuffer> ClsCharset::HtmlEntityDecode(ByteView html) {
  MethodFrame call{*this, "HtmlEntityDecode"};
  if (m_from.refuses(call.log()) || m_to.refuses(call.log())) return call.fail();
  DataBuffer narrowed;
  html = narrowSource(html, narrowed);
  saveInput(html);
  if (!checkConvertible(codepage::kUtf8, m_to.codePage, call.log())) return call.fail();

  // Bytes that do not fit m_from are read as ANSI instead of failing the call, such as a lone E9
  // where m_from is UTF-8.
  const int from = conformsTo(m_from.codePage, html) ? m_from.codePage : codepage::kAnsi;
  return call.finish(decodeEntities(bytesToText(html, from), from, call.log()));
}

// The page's own declaration comes before m_from, which serves only where the page has none.
bool ClsCharset::HtmlEntityDecodeFile(const XString& inPath, const XString& outPath) {
  MethodFrame call{*this, "HtmlEntityDecodeFile"};
  LogBase& log = call.log();
  if (m_from.refuses(log) || m_to.refuses(log)) return call.fail();
  if (!FileSys::fileSize64(inPath, log)) return call.fail("Failed to get file size.");
  log.logDataLong("toCodePage", m_to.codePage);

  const auto html = FileSys::readEntireFile(inPath, log);
  if (!html) return call.fail("Failed to load input file");
  saveInput(*html);

  int from = m_from.codePage;
  if (const auto declared = declaredCharset(*html)) {
    log.logData("HtmlCharset", *declared);
    from = _qvCharset{*declared}.getCodePage();
  } else {
    log.logInfo("No charset META tag found in HTML. Using FromCharset");
    log.logDataLong("fromCodePage", from);
  }
  // This also covers a declared name that yields no code page: it is read as UTF-8 and does not go
  // back to m_from.
  if (from == codepage::kNone) from = codepage::kUtf8;
  // The text passes through UTF-8, so both steps need a conversion. Checking them first avoids
  // decoding a page that could not be written.
  if (!checkConvertible(from, codepage::kUtf8, log) ||
      !checkConvertible(codepage::kUtf8, m_to.codePage, log)) {
    return call.fail();
  }

  // The page goes on without the bytes that are no text in its charset; the log says where the first was.
  _qvHtmlHelp::logBytesNotText(asText(*html), from, log);
  const std::optional<DataBuffer> decoded = decodeEntities(bytesToText(*html, from), from, log);
  if (!decoded) return call.fail();
  // The target's mark goes in front here because decodeEntities has removed the one the page came
  // with.
  if (!FileSys::writeFileWithHeader(outPath, asBytes(codepage::byteOrderMark(m_to.codePage)), *decoded,
                                    log)) {
    return call.fail("Failed to write output file");
  }
  return call.finish(true);
}

// What the target lacks fails the decoding, naming the charsets.
std::optional<DataBuffer> ClsCharset::decodeEntities(std::string_view text, int fromCodePage, LogBase& log) {
  // A mark left in place would be converted as a character of the text.
  std::string decoded{withoutUtf8Bom(text)};
  decodeHtmlEntitiesToUtf8(decoded);
  std::optional<DataBuffer> bytes = _qvHtmlHelp::htmlEntityDecodeToWholeBytes(decoded, m_to.codePage, log);
  if (!bytes) {
    log.logData("fromCharset", CharsetNaming::codePageToCharset(fromCodePage));
    return log.fail("The target charset cannot carry the decoded text.", "toCharset", m_to.name);
  }
  // Reached only on success, so a failed decoding does not save an output.
  saveOutput(*bytes);
  return bytes;
}

XString ClsCharset::EntityEncodeDec(const XString& text) {
  return encodeAsReferences(text, "&#", 10);
}

XString ClsCharset::EntityEncodeHex(const XString& text) {
  return encodeAsReferences(text, "&#x", 16);
}

}  // namespace quorvan
