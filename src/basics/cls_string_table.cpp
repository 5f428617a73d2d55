#include "basics/cls_string_table.h"

#include <algorithm>

#include "basics/cls_string_builder.h"
#include "core/numbers.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "runtime/method_frame.h"
#include "text/convert/charset.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/text_bytes.h"
#include "text/strings/unicode_case.h"

namespace quorvan {
namespace {

using namespace codepage;

constexpr size_t widestCharacter = 4;

std::optional<int> codePageOf(std::string_view charset, LogBase& log) {
  _qvCharset named;
  const bool known = named.setByName(charset);
  const int codePage = named.getCodePage() == kNone ? kUtf8 : named.getCodePage();
  if (known && isConvertible(codePage)) return codePage;

  log.logData("invalidCharsetName", charset);
  return std::nullopt;
}

size_t sizeInCodePage(std::string_view character, int codePage) {
  if (isUtf32(codePage)) return sizeof(char32_t);
  if (isUtf16(codePage)) return sizeof(char16_t) * countUtf16Units(character);
  if (codePage == kUtf8 || character.size() == 1) return character.size();
  return textToBytes(character, codePage).size();
}

// As many whole characters as took at most `maxBytes` in the code page, and never none.
std::string_view fittingStart(std::string_view line, int codePage, size_t maxBytes) {
  if (line.size() <= maxBytes / (isWide(codePage) ? widestCharacter : 1)) return line;

  size_t length = 0;
  for (size_t bytes = 0; length < line.size();) {
    const std::string_view character = firstCharacter(line.substr(length));
    bytes += sizeInCodePage(character, codePage);
    if (bytes > maxBytes && length > 0) break;
    length += character.size();
  }
  return line.substr(0, length);
}

}  // namespace

void ClsStringTable::append(std::string_view text) {
  m_storage += text;
  m_ends.push_back(m_storage.size());
}

std::string_view ClsStringTable::operator[](size_t index) const {
  const size_t start = index == 0 ? 0 : m_ends[index - 1];
  return std::string_view{m_storage}.substr(start, m_ends[index] - start);
}

// Like every class's, asked under the object's lock.
size_t ClsStringTable::getMemoryUsage() const {
  return m_storage.capacity() + m_ends.capacity() * sizeof(size_t);
}

int ClsStringTable::get_Count() const {
  CritSecExitor lock{*this};
  return static_cast<int>(size());
}

bool ClsStringTable::Append(const XString& text) {
  CritSecExitor lock{*this};
  append(text);
  return true;
}

bool ClsStringTable::AppendFromFile(int maxLineLen, const XString& charset, const XString& path) {
  LightFrame call{*this, "AppendFromFile"};
  if (maxLineLen < 2)
    return call.log().fail("The maximum line length must be at least 2.", "maxLineLen", maxLineLen);

  const auto codePage = codePageOf(charset, call.log());
  DataBuffer bytes;
  if (!codePage || !bytes.loadFileUtf8(path, call.log())) return false;
  // Bytes that are not all text in the charset append nothing.
  const std::optional<XString> text = charsetBytesToText(charset, bytes, call.log());
  if (!text) return false;

  appendLines(*text, *codePage, maxLineLen - 1);
  return true;
}

bool ClsStringTable::AppendFromSb(const ClsStringBuilder& lines) {
  LightFrame call{*this, "AppendFromSb"};
  // As AppendFromFile passes over a file's mark, so this passes over one that begins the text.
  appendLines(withoutUtf8Bom(lines.view()), kUtf8, SIZE_MAX);
  return true;
}

bool ClsStringTable::SplitAndAppend(const XString& text, const XString& delimiter, bool exceptDoubleQuoted,
                                    bool exceptEscaped) {
  LightFrame call{*this, "SplitAndAppend"};
  if (text.isEmpty()) append({});
  for (const auto field : splitFields(text, firstCharacter(delimiter), {exceptDoubleQuoted, exceptEscaped}))
    append(field);
  return true;
}

void ClsStringTable::Clear() {
  CritSecExitor lock{*this};
  m_storage.clear();
  m_ends.clear();
}

int ClsStringTable::FindSubstring(int startIndex, const XString& substring, bool caseSensitive) {
  LightFrame call{*this, "FindSubstring"};
  for (size_t index = std::max(startIndex, 0); index < size(); ++index) {
    if (substring.isEmpty() || containsSubstringUtf8((*this)[index], substring, caseRule(caseSensitive)))
      return static_cast<int>(index);
  }
  return -1;
}

int ClsStringTable::IntAt(int index) const {
  const auto text = StringAt(index);
  return text ? parseDecimalInt(*text) : -1;
}

std::optional<XString> ClsStringTable::StringAt(int index) const {
  CritSecExitor lock{*this};
  if (index < 0 || index >= std::ssize(m_ends)) return std::nullopt;
  return (*this)[index];
}

bool ClsStringTable::SaveToFile(const XString& charset, bool crlf, const XString& path) {
  LightFrame call{*this, "SaveToFile"};
  if (!codePageOf(charset, call.log())) return false;

  std::string lines;
  for (size_t index = 0; index < size(); ++index) lines.append((*this)[index]).append(crlf ? "\r\n" : "\n");
  return XString{std::move(lines)}.saveToFile(path, charset, false, call.log());
}

// A line that took more than `maxBytes` in its code page, line break included, becomes several strings.
void ClsStringTable::appendLines(std::string_view text, int codePage, size_t maxBytes) {
  while (!text.empty()) {
    const std::string_view whole = text.substr(0, std::min(text.find('\n'), text.size()) + 1);
    text.remove_prefix(whole.size());
    // The line break takes no room of its own: a line that fills a piece gives no empty string after it.
    std::string_view line = trimmedRight(whole, lineBreakChars);
    if (line.empty()) append({});
    while (!line.empty()) {
      const std::string_view piece = fittingStart(line, codePage, maxBytes);
      append(trimmedRight(piece, lineBreakChars));
      line.remove_prefix(piece.size());
    }
  }
}

}  // namespace quorvan
