#include "basics/native/qv_string.h"

#include <algorithm>
#include <cerrno>

#include "core/hex.h"
#include "core/html_entities.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/wildcard.h"
#include "core/windows1252.h"
#include "core/xml_text.h"
#include "files/time/date_parser.h"
#include "runtime/settings.h"
#include "text/codecs/content_coding.h"
#include "text/codecs/punycode.h"
#include "text/convert/case_mapping.h"
#include "text/convert/unicode_info.h"
#include "text/strings/charset_detection.h"
#include "text/strings/text_bytes.h"
#include "text/strings/unicode_case.h"

namespace quorvan {
namespace {

std::atomic<int> hostLanguage = 0;
std::atomic<bool> modifiedUtf8 = false;

bool assignIfAny(XString& text, std::optional<std::string> result) {
  if (result) text = std::move(*result);
  return result.has_value();
}

}  // namespace

void QvObject::setHostLanguage(int language) {
  hostLanguage = language;
  if (language == hostJava) modifiedUtf8 = true;
}

bool QvObject::defaultsToUtf8() {
  return hostLanguage == hostJava || hostLanguage == hostPython3 || QvSettings::defaultUtf8;
}

bool QvObject::wantsModifiedUtf8() {
  return modifiedUtf8;
}

XString QvText::read(bool narrowIsUtf8) const {
  if (const auto* string = std::get_if<const QvString*>(&m_text)) return (*string)->text();
  if (const auto* wide = std::get_if<std::u16string_view>(&m_text)) return utf16ToUtf8(*wide);

  const std::string_view narrow = std::get<std::string_view>(m_text);
  if (!narrowIsUtf8) return ansiToUtf8(narrow);

  // The way through UTF-16 joins the surrogate pairs of CESU-8.
  return modifiedUtf8 ? XString{utf16ToUtf8(utf8ToUtf16(narrow))} : XString{narrow};
}

void QvString::appendCharW(char16_t unit) {
  // The unit may complete a pair whose first half came with the last call.
  const size_t lastStart = m_text.isEmpty() ? 0 : utf8CharStart(m_text, m_text.getSizeUtf8() - 1);
  const std::u16string tail = utf8ToUtf16(m_text.view().substr(lastStart)) + unit;
  replaceRange(utf8(), lastStart, m_text.getSizeUtf8() - lastStart, utf16ToUtf8(tail));
}

void QvString::appendFromCharset(std::string_view bytes, QvText charset) {
  m_text.appendFromCharset(asBytes(bytes), read(charset));
}

void QvString::appendHexDump(ByteView bytes) {
  std::string dump;
  quorvan::appendHexDump(dump, bytes);
  appendUtf8(trimmedRight(dump, "\n"));
}

void QvString::appendLastWindowsError() {
  appendUtf8(std::generic_category().message(errno));
}

void QvString::appendCurrentDateRfc822() {
  appendUtf8(_qvDateParser::generateCurrentDateRFC822());
}

void QvString::appendDateRfc822(const QuorvanSysTime& time) {
  appendUtf8(_qvDateParser::generateDateRFC822(time));
}

const char* QvString::getUtf8() {
  return (wantsModifiedUtf8() ? m_modifiedUtf8 = utf8ToModifiedUtf8(m_text) : utf8()).c_str();
}

const char* QvString::getAnsi() {
  return m_ansi.assign(m_text.getAnsi().c_str()).c_str();
}

const char16_t* QvString::getUtf16() {
  return m_utf16.assign(m_text.getUtf16().c_str()).c_str();
}

const char* QvString::getConverted(QvText charset) {
  DataBuffer bytes;
  m_text.getConvertedByName(read(charset), bytes);
  return m_converted.assign(bytes.text()).c_str();
}

char QvString::lastChar() const {
  const std::string ansi = m_text.getAnsi();
  return ansi.empty() ? '\0' : ansi.back();
}

size_t QvString::countCharOccurrences(char ansi) const {
  return std::ranges::count(m_text.getAnsi(), ansi);
}

size_t QvString::countScript(Script script) const {
  return UnicodeInfo{m_text}.getCount(script);
}

QvString QvString::substring(int start, int count) const {
  const std::u16string units = m_text.getUtf16();
  const size_t first = std::min<size_t>(std::max(start, 0), units.size());
  return QvString{utf16ToUtf8(units.substr(first, count < 0 ? units.size() : count))};
}

std::optional<QvString> QvString::afterBetween(QvText searchAfter, QvText beginMark, QvText endMark) const {
  const auto found = getTextAfterMarkers(m_text, read(searchAfter), read(beginMark), read(endMark));
  if (!found) return std::nullopt;
  return QvString{*found};
}

bool QvString::contains(QvText text, Case rule) const {
  return containsSubstringUtf8(m_text, read(text), rule);
}

bool QvString::containsAnyOf(QvText characters) const {
  return m_text.getUtf32().find_first_of(read(characters).getUtf32()) != std::u32string::npos;
}

bool QvString::equals(QvText text, Case rule) const {
  return equalsUtf8(m_text, read(text), rule);
}

bool QvString::matches(QvText pattern, Case rule) const {
  return wildcardMatch(m_text, read(pattern), rule);
}

int QvString::compare(QvText text) const {
  return std::clamp(m_text.getUtf16().compare(read(text).getUtf16()), -1, 1);
}

int QvString::indexOf(QvText text) const {
  const size_t found = quorvan::indexOf(m_text, read(text));
  return found == std::string_view::npos ? -1
                                         : static_cast<int>(countUtf16Units(m_text.view().substr(0, found)));
}

size_t QvString::replaceAll(QvText value, QvText replacement, Case rule) {
  return replaceAllOccurrencesUtf8(utf8(), read(value), read(replacement), rule);
}

bool QvString::replaceFirst(QvText value, QvText replacement, Case rule) {
  return replaceFirstOccurrenceUtf8(utf8(), read(value), read(replacement), rule);
}

size_t QvString::replaceBetween(QvText beginMark, QvText endMark, QvText value, QvText replacement) {
  return replaceWithinRegions(utf8(), read(beginMark), read(endMark), read(value), read(replacement));
}

void QvString::removeChunk(size_t start, size_t count) {
  std::u16string units = m_text.getUtf16();
  if (start < units.size()) m_text.setFromUtf16(units.erase(start, count));
}

void QvString::removeDelimited(QvText beginMark, QvText endMark, Case rule) {
  quorvan::removeDelimited(utf8(), read(beginMark), read(endMark), rule);
}

void QvString::chopAt(QvText marker) {
  chopAtSubstr(utf8(), read(marker));
}

void QvString::shorten(size_t count) {
  const size_t length = getNumChars();
  removeChunk(length - std::min(count, length), count);
}

void QvString::trim() {
  trimWhitespace(utf8());
}

void QvString::trimSpacesTabs() {
  trimChars(utf8(), blankChars);
}

void QvString::trimInsideSpaces() {
  collapseWhitespace(utf8());
}

void QvString::toCRLF() {
  quorvan::toCRLF(utf8());
}

void QvString::toLF() {
  quorvan::toLF(utf8());
}

void QvString::toLowerCase() {
  m_text = CaseMapping::toLower(m_text.view());
}

void QvString::toUpperCase() {
  m_text = CaseMapping::toUpper(m_text.view());
}

void QvString::qbDecode() {
  LogNull log;
  m_text = ContentCoding::QB_DecodeToUtf8(m_text, log);
}

// Character by character, so that those outside code page 1252 are kept.
void QvString::entityEncode() {
  std::string encoded;
  for (const char32_t character : m_text.getUtf32()) {
    const auto byte = unicodeToWindows1252(character);
    std::string ansi(byte ? 1 : 0, static_cast<char>(byte.value_or(0)));
    encodeHtmlEntitiesAnsi(ansi);
    if (ansi.size() > 1) {
      encoded += ansi;
    } else {
      appendUtf8CodePoint(encoded, character);
    }
  }
  m_text = std::move(encoded);
}

void QvString::decodeXmlSpecial() {
  quorvan::decodeXmlSpecial(utf8());
}

void QvString::encodeXmlSpecial() {
  quorvan::encodeXmlSpecial(utf8());
}

bool QvString::punyEncode() {
  return assignIfAny(m_text, _qvPunyCode::punyEncode(m_text));
}

bool QvString::punyDecode() {
  return assignIfAny(m_text, _qvPunyCode::punyDecode(m_text));
}

bool QvString::loadFile(QvText path, QvText charset) {
  LogNull log;
  DataBuffer bytes;
  bytes.setSecure(m_text.isSecure());
  if (!bytes.loadFileUtf8(read(path), log)) return false;

  const int named = _qvCharset{read(charset)}.getCodePage();
  m_text.weakClear();
  return appendBytesAsText(
      bytes, detectObviousCodePage(bytes).value_or(named == codepage::kNone ? codepage::kAnsi : named),
      m_text);
}

bool QvString::saveToFile(QvText path, QvText charset) const {
  LogNull log;
  const XString name = read(charset);
  return m_text.saveToFile(read(path), name, _qvCharset{name}.wantsBom(false), log);
}

}  // namespace quorvan
