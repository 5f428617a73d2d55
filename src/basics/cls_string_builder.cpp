#include "basics/cls_string_builder.h"

#include <algorithm>

#include "basics/cls_bin_data.h"
#include "core/numbers.h"
#include "core/string_ops.h"
#include "text/codecs/cls_encode.h"
#include "text/codecs/punycode.h"
#include "text/convert/case_mapping.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/text_bytes.h"

namespace quorvan {

// Like every class's, asked under the object's lock.
size_t ClsStringBuilder::getMemoryUsage() const {
  return m_text.getMemoryUsage();
}

int ClsStringBuilder::get_IntValue() const {
  CritSecExitor lock{*this};
  return parseDecimalInt(view());
}

void ClsStringBuilder::put_IntValue(int value) {
  SetString(std::to_string(value));
}

bool ClsStringBuilder::get_IsBase64() const {
  CritSecExitor lock{*this};
  return looksLikeBase64(view());
}

int64_t ClsStringBuilder::get_Length() const {
  CritSecExitor lock{*this};
  return static_cast<int64_t>(m_text.getNumChars());
}

bool ClsStringBuilder::Append(const XString& text) {
  CritSecExitor lock{*this};
  append(text);
  return true;
}

bool ClsStringBuilder::AppendBd(const ClsBinData& data, const XString& charset, int offset, int numBytes) {
  const DataBuffer& bytes = data.data();
  if (offset < 0 || numBytes < 0 || int64_t{offset} + numBytes > std::ssize(bytes)) return false;

  const auto chunk = bytes.chunk(offset, numBytes == 0 ? bytes.size() : numBytes);
  if (!chunk) return false;
  const auto codePage = knownCodePage(charset);
  if (!codePage) return false;
  if (*codePage == codepage::kUtf8) {
    // The bytes are text whole, or nothing is appended: a character cut at the end of the range is no text,
    // and is not held back for a later append to finish.
    if (!conformsTo(codepage::kUtf8, *chunk)) return false;
    XString decoded = XString::secure();
    return appendBytesAsText(*chunk, codepage::kUtf8, decoded) && Append(decoded);
  }
  LogNull log;
  const auto decoded = ClsBase::charsetBytesToText(charset, *chunk, log);
  return decoded && Append(*decoded);
}

bool ClsStringBuilder::AppendEncoded(ByteView bytes, const XString& encoding) {
  auto encoded = encodeBinaryToSb(encoding, bytes);
  return encoded && Append(std::move(*encoded));
}

bool ClsStringBuilder::AppendInt64(int64_t value) {
  return Append(std::to_string(value));
}

bool ClsStringBuilder::AppendLine(const XString& text, bool crlf) {
  CritSecExitor lock{*this};
  append(text);
  append(crlf ? "\r\n" : "\n");
  return true;
}

bool ClsStringBuilder::AppendSb(const ClsStringBuilder& other) {
  CritSecExitor lock{*this};
  append(other.view());
  return true;
}

bool ClsStringBuilder::Prepend(const XString& text) {
  CritSecExitor lock{*this};
  m_text.edit().prependUtf8(text);
  return true;
}

bool ClsStringBuilder::SetString(const XString& text) {
  CritSecExitor lock{*this};
  m_text.edit().setFromUtf8(text);
  return true;
}

void ClsStringBuilder::Clear() {
  CritSecExitor lock{*this};
  text().clear();
}

void ClsStringBuilder::SecureClear() {
  CritSecExitor lock{*this};
  text().secureClear();
}

bool ClsStringBuilder::LoadFile(const XString& path, const XString& charset) {
  CritSecExitor lock{*this};
  LogNull log;
  return text().loadFileUtf8(path, charset, log);
}

bool ClsStringBuilder::WriteFile(const XString& path, const XString& charset, bool emitBom) {
  CritSecExitor lock{*this};
  LogNull log;
  return text().saveToFile(path, charset, emitBom, log);
}

bool ClsStringBuilder::WriteFileIfModified(const XString& path, const XString& charset, bool emitBom) {
  CritSecExitor lock{*this};
  LogNull log;
  return text().saveToFileIfChanged(path, charset, emitBom, log);
}

bool ClsStringBuilder::Decode(const XString& encoding, const XString& charset) {
  CritSecExitor lock{*this};
  return text().decode(encoding, charset);
}

bool ClsStringBuilder::Encode(const XString& encoding, const XString& charset) {
  CritSecExitor lock{*this};
  return text().encode(encoding, charset);
}

std::optional<DataBuffer> ClsStringBuilder::GetDecoded(const XString& encoding) const {
  CritSecExitor lock{*this};
  LogNull log;
  return _clsEncode{encoding}.decode(view(), log);
}

std::optional<XString> ClsStringBuilder::GetEncoded(const XString& encoding, const XString& charset) const {
  CritSecExitor lock{*this};
  auto encoded = _clsEncode{encoding}.encodeString(view(), charset);
  if (!encoded) return std::nullopt;
  return XString{std::move(*encoded)};
}

bool ClsStringBuilder::PunyDecode() {
  CritSecExitor lock{*this};
  return replaceWith(_qvPunyCode::punyDecode(view()));
}

bool ClsStringBuilder::PunyEncode() {
  CritSecExitor lock{*this};
  return replaceWith(_qvPunyCode::punyEncode(view()));
}

bool ClsStringBuilder::ToCRLF() {
  CritSecExitor lock{*this};
  toCRLF(utf8());
  return true;
}

bool ClsStringBuilder::ToLF() {
  CritSecExitor lock{*this};
  toLF(utf8());
  return true;
}

bool ClsStringBuilder::ToLowercase() {
  CritSecExitor lock{*this};
  return replaceWith(CaseMapping::toLower(view()));
}

bool ClsStringBuilder::ToUppercase() {
  CritSecExitor lock{*this};
  return replaceWith(CaseMapping::toUpper(view()));
}

bool ClsStringBuilder::Trim() {
  CritSecExitor lock{*this};
  trimWhitespace(utf8());
  return true;
}

bool ClsStringBuilder::TrimInsideSpaces() {
  CritSecExitor lock{*this};
  collapseWhitespace(utf8());
  return true;
}

bool ClsStringBuilder::replaceWith(std::optional<std::string> result) {
  if (!result) return false;
  text() = std::move(*result);
  return true;
}

}  // namespace quorvan
