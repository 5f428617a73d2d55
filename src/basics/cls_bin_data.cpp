#include "basics/cls_bin_data.h"

#include <algorithm>

#include "basics/cls_string_builder.h"
#include "core/ascii.h"
#include "core/byte_writer.h"
#include "text/codecs/cls_encode.h"
#include "text/convert/charset.h"
#include "text/strings/text_bytes.h"

namespace quorvan {
namespace {

// Nothing when the bytes are not all text in the charset.
std::optional<XString> textOf(ByteView bytes, std::string_view charset) {
  LogNull log;
  return ClsBase::charsetBytesToText(charset, bytes, log);
}

// The text in the first charset that can hold it.
DataBuffer searchBytes(const XString& text, std::string_view charset) {
  for (const std::string_view name : {charset, std::string_view{"ansi"}}) {
    DataBuffer bytes;
    if (text.getConvertedByName(name, bytes)) return bytes;
  }
  return DataBuffer{text.bytes()};
}

}  // namespace

// Like every class's, asked under the object's lock.
size_t ClsBinData::getMemoryUsage() const {
  return m_data.getCapacity();
}

int64_t ClsBinData::get_NumBytes() const {
  CritSecExitor lock{*this};
  return std::ssize(m_data);
}

bool ClsBinData::AppendBd(const ClsBinData& other) {
  return AppendBinary(other.m_data);
}

bool ClsBinData::AppendBinary(ByteView bytes) {
  CritSecExitor lock{*this};
  m_data.append(bytes);
  return true;
}

bool ClsBinData::AppendBom(const XString& charset) {
  return appendText({}, charset, true);
}

bool ClsBinData::AppendByte(int value) {
  CritSecExitor lock{*this};
  m_data.appendChar(value < 0 || value > UINT8_MAX ? UINT8_MAX : value);
  return true;
}

bool ClsBinData::AppendEncoded(const XString& encoded, const XString& encoding) {
  return appendDecoded(encoded, encoding);
}

bool ClsBinData::AppendEncodedSb(const ClsStringBuilder& encoded, const XString& encoding) {
  return appendDecoded(encoded.view(), encoding);
}

bool ClsBinData::AppendInt2(int value, bool littleEndian) {
  CritSecExitor lock{*this};
  ByteWriter out{m_data};
  return (littleEndian ? out.u16le(value) : out.u16(value)).ok();
}

bool ClsBinData::AppendInt4(int value, bool littleEndian) {
  CritSecExitor lock{*this};
  ByteWriter out{m_data};
  return (littleEndian ? out.u32le(value) : out.u32(value)).ok();
}

bool ClsBinData::AppendPadded(const XString& text, const XString& charset, bool padWithSpace, int fieldLen) {
  _qvCharset target;
  DataBuffer field;
  if (fieldLen <= 0 || !target.setByName(charset)) return false;
  if (!text.getConvertedByCodePage(target.getCodePage(), field) || std::ssize(field) > fieldLen) return false;

  field.appendCharN(padWithSpace ? ' ' : 0, fieldLen - field.size());
  return AppendBinary(field);
}

bool ClsBinData::AppendSb(const ClsStringBuilder& text, const XString& charset) {
  return appendText(text.view(), charset);
}

bool ClsBinData::AppendString(const XString& text, const XString& charset) {
  return appendText(text, charset);
}

bool ClsBinData::LoadBinary(ByteView bytes) {
  CritSecExitor lock{*this};
  return Clear() && AppendBinary(bytes);
}

bool ClsBinData::LoadEncoded(const XString& encoded, const XString& encoding) {
  CritSecExitor lock{*this};
  return Clear() && appendDecoded(encoded, encoding);
}

bool ClsBinData::LoadFile(const XString& path) {
  CritSecExitor lock{*this};
  LogNull log;
  return m_data.loadFileUtf8(path, log);
}

bool ClsBinData::WriteFile(const XString& path) const {
  CritSecExitor lock{*this};
  LogNull log;
  return m_data.saveToFileUtf8(path, log);
}

bool ClsBinData::ContentsEqual(const ClsBinData& other) const {
  CritSecExitor lock{*this};
  return m_data == other.m_data;
}

int64_t ClsBinData::FindString(const XString& text, int startIndex, const XString& charset) const {
  CritSecExitor lock{*this};
  const size_t found = indexOf(m_data.text(), searchBytes(text, charset).text(), std::max(startIndex, 0));
  return found == std::string_view::npos ? -1 : static_cast<int64_t>(found);
}

DataBuffer ClsBinData::GetBinary() const {
  CritSecExitor lock{*this};
  return m_data;
}

std::optional<DataBuffer> ClsBinData::GetBinaryChunk(int offset, int numBytes) const {
  CritSecExitor lock{*this};
  const auto chunk = chunkAt(offset, numBytes);
  if (!chunk) return std::nullopt;
  return DataBuffer{*chunk};
}

XString ClsBinData::GetEncoded(const XString& encoding) const {
  CritSecExitor lock{*this};
  return _clsEncode{encoding}.encode(m_data);
}

std::optional<XString> ClsBinData::GetEncodedChunk(int offset, int numBytes, const XString& encoding) const {
  CritSecExitor lock{*this};
  const auto chunk = chunkAt(offset, numBytes);
  if (!chunk) return std::nullopt;
  return encodeBinaryToSb(encoding, *chunk);
}

bool ClsBinData::GetEncodedSb(const XString& encoding, ClsStringBuilder& out) const {
  return out.Append(GetEncoded(encoding));
}

std::optional<XString> ClsBinData::GetString(const XString& charset) const {
  CritSecExitor lock{*this};
  return textOf(m_data, charset);
}

std::optional<XString> ClsBinData::GetTextChunk(int offset, int numBytes, const XString& charset) const {
  CritSecExitor lock{*this};
  if (offset < 0 || numBytes < 0 || int64_t{offset} + numBytes > std::ssize(m_data)) return std::nullopt;
  return textOf(m_data.view().subspan(offset, numBytes), charset);
}

bool ClsBinData::RemoveChunk(int offset, int numBytes) {
  CritSecExitor lock{*this};
  if (offset < 0) return false;
  if (numBytes > 0) m_data.removeChunk(offset, numBytes);
  return true;
}

bool ClsBinData::Clear() {
  CritSecExitor lock{*this};
  m_data.clear();
  return true;
}

bool ClsBinData::SecureClear() {
  CritSecExitor lock{*this};
  m_data.secureClear();
  return true;
}

bool ClsBinData::appendDecoded(std::string_view encoded, std::string_view encoding) {
  CritSecExitor lock{*this};
  LogNull log;
  return _clsEncode{encoding}.decode(encoded, m_data, log);
}

bool ClsBinData::appendText(std::string_view text, std::string_view charset, bool withBom) {
  CritSecExitor lock{*this};
  _qvCharset target;
  // Appended only when the charset carries the whole text.
  DataBuffer bytes;
  if (!target.setByName(charset) ||
      !appendNamedTextAsBytes(text, charset, target.getCodePage(), bytes, withBom))
    return false;
  m_data.append(bytes);
  return true;
}

// A negative count reaches to the end.
std::optional<ByteView> ClsBinData::chunkAt(int offset, int numBytes) const {
  if (offset < 0) return std::nullopt;
  return m_data.chunk(offset, numBytes < 0 ? m_data.size() : numBytes);
}

}  // namespace quorvan
