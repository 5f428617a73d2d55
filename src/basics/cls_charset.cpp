#include "basics/cls_charset.h"

#include <algorithm>

#include "core/hex.h"
#include "core/windows1252.h"
#include "runtime/method_frame.h"
#include "text/codecs/content_coding.h"
#include "text/codecs/hex_escape.h"
#include "text/convert/case_mapping.h"
#include "text/convert/charset_naming.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/charset_detection.h"
#include "text/strings/text_bytes.h"

namespace quorvan {
namespace {

std::string hexDumpOf(ByteView bytes) {
  std::string dump;
  appendHexDump(dump, bytes);
  return dump;
}

std::string quotedPrintableOf(ByteView bytes) {
  constexpr size_t kEndlessLine = 9'999'999;
  return ContentCoding::encodeQuotedPrintable(bytes, kEndlessLine);
}

DataBuffer utf16Of(std::string_view text) {
  return textToBytes(text, codepage::kUtf16Le);
}

// A copy keeps the mark of its input and the byte order that the mark gives. For a target that has no mark,
// the mark is heeded instead: the bytes are read in the order it gives, and it goes.
ByteView heedMark(int& from, ByteView bytes) {
  const int other = codepage::withOtherByteOrder(from);
  if (other != from && asText(bytes).starts_with(codepage::byteOrderMark(other))) {
    // The converter from the other order skips its mark.
    from = other;
    return bytes;
  }
  const std::string_view mark = codepage::byteOrderMark(from);
  return asText(bytes).starts_with(mark) ? bytes.subspan(mark.size()) : bytes;
}

}  // namespace

void ClsCharset::Choice::set(std::string_view newName) {
  if (!CharsetNaming::isKnownCharset(newName)) {
    unknownName = newName;
    return;
  }
  unknownName.clear();
  name = newName;
  codePage = CharsetNaming::charsetToCodePage(newName);
}

bool ClsCharset::Choice::refuses(LogBase& log) const {
  if (unknownName.empty()) return false;
  log.logError("No text can be converted in an unknown charset.");
  log.logData("Charset", unknownName);
  return true;
}

XString ClsCharset::get_AltToCharset() const {
  return CharsetNaming::codePageToCharset(m_errors.altCodePage);
}

void ClsCharset::put_AltToCharset(const XString& name) {
  if (CharsetNaming::isKnownCharset(name)) m_errors.altCodePage = CharsetNaming::charsetToCodePage(name);
}

void ClsCharset::SetErrorBytes(ByteView bytes) {
  m_errors.replacement = asText(bytes).substr(0, ErrorPolicy::kMaxReplacementSize);
}

void ClsCharset::SetErrorString(const XString& text, const XString& charset) {
  DataBuffer bytes;
  LogNull quiet;
  // The text is the caller's: a U+FEFF that begins it is a character of the replacement, and a look-alike
  // is a character that the charset lacks.
  if (!EncodingConvert{ErrorPolicy{.writesLookAlikes = false}}.EncConvertText(
          CharsetNaming::charsetToCodePage(charset.view()), text.view(), bytes, quiet))
    bytes.clear();
  SetErrorBytes(bytes);
}

XString ClsCharset::get_LastInputAsHex() const {
  return hexDumpOf(m_lastInput);
}

XString ClsCharset::get_LastOutputAsHex() const {
  return hexDumpOf(m_lastOutput);
}

XString ClsCharset::get_LastInputAsQP() const {
  return quotedPrintableOf(m_lastInput);
}

XString ClsCharset::get_LastOutputAsQP() const {
  return quotedPrintableOf(m_lastOutput);
}

Partial<DataBuffer> ClsCharset::ConvertData(ByteView bytes) {
  MethodFrame call{*this, "ConvertData"};
  LogBase& log = call.log();
  if (m_from.refuses(log) || m_to.refuses(log)) return {};
  log.logDataLong("fromCodePage", m_from.codePage);
  log.logDataLong("toCodePage", m_to.codePage);

  DataBuffer narrowed;
  bytes = narrowSource(bytes, narrowed);
  log.logDataLong("numBytes", std::ssize(bytes));
  logErrorPolicy(log);

  saveInput(bytes);
  // A UTF-8 source's own mark is its mark whatever the target: the route to UTF-32, which alone keeps it as
  // a character, goes without it.
  if (m_from.codePage == codepage::kUtf8 && codepage::isUtf32(m_to.codePage))
    bytes = asBytes(withoutUtf8Bom(asText(bytes)));
  // Under a name that says the byte order the bytes hold no mark: they are text from the first byte on.
  const bool unmarked = sourceHasNoMark();
  int from = m_from.codePage;
  if (!unmarked && from == m_to.codePage && CharsetNaming::namesByteOrder(m_to.name, m_to.codePage))
    bytes = heedMark(from, bytes);
  Partial<DataBuffer> converted = convert(from, m_to.codePage, bytes, log, false, unmarked);
  // A copy keeps the source's mark, which is a character only under a name that says the byte order.
  if (m_from.codePage != m_to.codePage || unmarked) markLeadingFeff(converted.value);
  log.logDataLong("outSizeInBytes", std::ssize(converted.value));
  return converted;
}

Partial<DataBuffer> ClsCharset::ConvertFromUnicode(const XString& text) {
  MethodFrame call{*this, "ConvertFromUnicode"};
  // The string is text: a U+FEFF that begins it is a character to convert, not the mark of the UTF-16.
  return call.finish(convertFromUtf16(utf16Of(text), call.log(), true));
}

Partial<DataBuffer> ClsCharset::ConvertFromUtf16(ByteView utf16) {
  MethodFrame call{*this, "ConvertFromUtf16"};
  return call.finish(convertFromUtf16(utf16, call.log()));
}

Partial<DataBuffer> ClsCharset::ConvertToUtf16(ByteView bytes) {
  MethodFrame call{*this, "ConvertToUtf16"};
  return call.finish(convertToUtf16(bytes, call.log()));
}

std::optional<XString> ClsCharset::ConvertToUnicode(ByteView bytes) {
  MethodFrame call{*this, "ConvertToUnicode"};
  const Partial<DataBuffer> utf16 = convertToUtf16(bytes, call.log());
  if (!call.finish(utf16.succeeded)) return std::nullopt;
  // The one mark of the bytes is gone; a U+FEFF that now begins the UTF-16 is a character of the text.
  DataBuffer utf8;
  LogNull quiet;
  EncodingConvert{}.EncConvertText(codepage::kUtf16Le, codepage::kUtf8, utf16.value, utf8, quiet);
  return XString{std::string{utf8.text()}};
}

bool ClsCharset::VerifyData(const XString& charset, ByteView bytes) {
  constexpr size_t kSampleSize = 16;
  MethodFrame call{*this, "VerifyData"};
  LogBase& log = call.log();
  log.logData("charset", charset);
  m_lastInput = DataBuffer{m_saveLast ? bytes : ByteView{}};
  if (!bytes.empty()) log.logData("hexSample", hexDumpOf(bytes.first(std::min(bytes.size(), kSampleSize))));

  const int codePage = CharsetNaming::charsetToCodePage(charset);
  // A name that is no charset leaves nothing to check against: the call fails, as VerifyFile's does. Bytes
  // that the charset rejects are the answer.
  if (codePage == codepage::kNone) {
    (void)log.fail("Invalid charset name");
    return call.fail();
  }
  if (!conformsToNamed(bytes, charset.view(), codePage)) return log.fail("Data does not conform to charset");
  return call.finish(true);
}

int ClsCharset::CharsetToCodePage(const XString& name) {
  return CharsetNaming::charsetToCodePage(name);
}

std::optional<XString> ClsCharset::CodePageToCharset(int codePage) {
  const std::string_view name = CharsetNaming::codePageToCharset(codePage);
  if (name.empty()) return std::nullopt;
  return name;
}

XString ClsCharset::UpperCase(const XString& text) {
  return CaseMapping::toUpper(text.view());
}

XString ClsCharset::LowerCase(const XString& text) {
  return CaseMapping::toLower(text.view());
}

// An escape stands for a character of the ANSI code page.
XString ClsCharset::UrlDecodeStr(const XString& text) {
  std::string decoded;
  scanHexEscapes(
      text, '%', [&](uint8_t byte) { appendUtf8CodePoint(decoded, windows1252ToUnicode(byte)); },
      [&](char c) { decoded += c == '+' ? ' ' : c; });
  return decoded;
}

// Single-byte text that was handed over as UTF-16LE is taken for what it stands for.
ByteView ClsCharset::narrowIfWidened(ByteView bytes, DataBuffer& storage) {
  if (!isUtf16Latin1(bytes)) return bytes;

  for (size_t i = 0; i < bytes.size(); i += 2) storage.appendChar(bytes[i]);
  return storage;
}

// Only for these spellings of the source charset, so that another spelling turns the guess off.
ByteView ClsCharset::narrowSource(ByteView bytes, DataBuffer& storage) const {
  const std::string_view name = m_from.name;
  const bool isByteOriented = name.starts_with("iso-2022-") || name.starts_with("iso-8859-") ||
                              name.starts_with("windows-") || name == "utf-8" || name == "ascii" ||
                              name == "us-ascii";
  return isByteOriented ? narrowIfWidened(bytes, storage) : bytes;
}

void ClsCharset::saveInput(ByteView bytes) {
  m_lastInput = DataBuffer{m_saveLast ? bytes : ByteView{}};
  m_lastOutput.clearWithDeallocate();
}

void ClsCharset::saveOutput(ByteView bytes) {
  if (m_saveLast) m_lastOutput.append(bytes);
}

// A charset that a property names goes by the name that it was given; UTF-16, which the conversions from and
// to JavaScript's strings use, by its own.
void ClsCharset::logCharsets(int from, int to, LogBase& log) const {
  const auto nameOf = [](const Choice& choice, int codePage) -> std::string {
    if (choice.codePage == codePage) return choice.name;
    if (codePage == codepage::kUtf16Le) return "utf-16";
    return std::string{CharsetNaming::codePageToCharset(codePage)};
  };
  log.logData("from_charset", nameOf(m_from, from));
  log.logData("to_charset", nameOf(m_to, to));
}

void ClsCharset::logErrorPolicy(LogBase& log) const {
  log.logDataLong("errorAction", get_ErrorAction());
  log.logDataLong("altToCodePage", m_errors.altCodePage);
  if (m_errors.replacement.empty()) {
    log.logInfo("No default bytes");
  } else {
    log.logDataQpBytes("defaultBytesQP", asBytes(m_errors.replacement));
  }
}

void ClsCharset::logUnconvertible(LogBase& log) {
  log.logError("Non-convertable characters may have been dropped or substituted");
}

// Invalid input does not fail a conversion; the error action decides what stands in for it.
void ClsCharset::logInvalidInput(LogBase& log) const {
  log.logError(
      "The input holds bytes that are invalid in the source charset: they were dropped or substituted, as "
      "ErrorAction says.");
  log.logDataLong("errorAction", get_ErrorAction());
}

bool ClsCharset::checkConvertible(int from, int to, LogBase& log) const {
  if (from == to || (isConvertible(from) && isConvertible(to))) return true;
  logCharsets(from, to, log);
  return log.fail("There is no conversion between these charsets.");
}

Partial<DataBuffer> ClsCharset::convert(int from, int to, ByteView bytes, LogBase& log,
                                        bool writesEucJpExtensions, bool isText) {
  if (log.isVerbose()) log.logDataQpBytes("incomingBytesQP", bytes);

  Partial<DataBuffer> converted;
  ErrorPolicy policy = m_errors;
  policy.writesEucJpExtensions = writesEucJpExtensions;
  EncodingConvert converter{std::move(policy)};
  converted.succeeded = isText ? converter.EncConvertText(from, to, bytes, converted.value, log)
                               : converter.EncConvert(from, to, bytes, converted.value, log);
  saveOutput(converted.value);

  if (log.isVerbose()) log.logDataQpBytes("outputBytesQP", converted.value);
  // Every failed conversion names the two charsets, whichever member asked for it.
  if (!converted) {
    if (checkConvertible(from, to, log)) logCharsets(from, to, log);
    logUnconvertible(log);
  } else if (converter.hadInvalidInput()) {
    logCharsets(from, to, log);
    logInvalidInput(log);
  }
  return converted;
}

// UTF-16LE has no mark: a U+FEFF that begins it is a character of the text.
Partial<DataBuffer> ClsCharset::convertFromUtf16(ByteView utf16, LogBase& log, bool writesEucJpExtensions) {
  if (m_to.refuses(log)) return {};
  saveInput(utf16);
  if (log.isVerbose()) log.logDataLong("toCodePage", m_to.codePage);
  Partial<DataBuffer> converted =
      convert(codepage::kUtf16Le, m_to.codePage, utf16, log, writesEucJpExtensions, true);
  markLeadingFeff(converted.value);
  return converted;
}

bool ClsCharset::sourceHasNoMark() const {
  return CharsetNaming::namesByteOrder(m_from.name, m_from.codePage);
}

void ClsCharset::markLeadingFeff(DataBuffer& converted) {
  if (!needsMarkBefore(m_to.name, m_to.codePage, converted)) return;
  const ByteView mark = asBytes(codepage::byteOrderMark(m_to.codePage));
  converted.prepend(mark);
  if (m_saveLast) m_lastOutput.prepend(mark);
}

Partial<DataBuffer> ClsCharset::convertToUtf16(ByteView bytes, LogBase& log) {
  if (m_from.refuses(log)) return {};
  saveInput(bytes);

  // Under a name that says the byte order the bytes hold no mark: a U+FEFF first is a character.
  int from = m_from.codePage;
  if (sourceHasNoMark()) return convert(from, codepage::kUtf16Le, bytes, log, false, true);
  // From UTF-16 to itself is a copy.
  if (from == codepage::kUtf16Le) bytes = heedMark(from, bytes);
  return convert(from, codepage::kUtf16Le, bytes, log);
}

}  // namespace quorvan
