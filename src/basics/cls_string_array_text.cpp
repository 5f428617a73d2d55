// A StringArray as one text: as lines, serialised, and in files.
#include "basics/cls_string_array.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "core/windows1252.h"
#include "files/fs/file_sys.h"
#include "runtime/method_frame.h"
#include "text/codecs/content_coding.h"
#include "text/convert/charset.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {

void ClsStringArray::loadFromSb(std::string_view lines) {
  std::string text{lines};
  std::erase(text, '\r');
  if (text.ends_with('\n')) text.pop_back();
  for (const std::string_view line : split(text, '\n')) appendUtf8(line);
}

bool ClsStringArray::loadFromFileUtf8(std::string_view path, LogBase& log) {
  StringBuffer text;
  if (!text.loadFromFile(path, log)) return false;

  const std::optional<std::string> utf8 = utf8TextOf(asBytes(text));
  text.setString(utf8 ? *utf8 : ansiToUtf8(text));
  loadFromSb(text);
  return true;
}

bool ClsStringArray::AppendSerialized(const XString& serialized) {
  LightFrame call{*this, "AppendSerialized"};
  for (const std::string_view field : split(serialized, ','))
    appendUtf8(ContentCoding::decodeBase64(field).text());
  return true;
}

XString ClsStringArray::Serialize() {
  LightFrame call{*this, "Serialize"};
  std::vector<std::string> fields;
  for (const std::string_view text : m_strings)
    fields.emplace_back(trimmedRight(ContentCoding::encodeBase64Mime(asBytes(text))));
  return join(fields, ",");
}

void ClsStringArray::LoadFromText(const XString& lines) {
  MethodFrame call{*this, "LoadFromText"};
  // As LoadFromFile, the text's first line does not begin with its byte-order mark.
  loadFromSb(withoutUtf8Bom(lines.view()));
}

XString ClsStringArray::SaveToText() {
  LightFrame call{*this, "SaveToText"};
  return saveToText();
}

bool ClsStringArray::LoadFromFile(const XString& path) {
  LightFrame call{*this, "LoadFromFile"};
  call.log().logData("path", path);
  return call.finish(loadFromFileUtf8(path, call.log()));
}

bool ClsStringArray::LoadFromFile2(const XString& path, const XString& charset) {
  LightFrame call{*this, "LoadFromFile2"};
  call.log().logData("path", path);
  call.log().logData("charset", charset);

  XString text;
  if (!text.loadFileUtf8(path, charset, call.log())) return call.fail();
  loadFromSb(text);
  return call.finish(true);
}

bool ClsStringArray::SaveNthToFile(int index, const XString& path) {
  LightFrame call{*this, "SaveNthToFile"};
  return holds(index) && FileSys::writeEntireFile(path, asBytes(m_strings[index]), call.log());
}

bool ClsStringArray::SaveToFile(const XString& path) {
  LightFrame call{*this, "SaveToFile"};
  std::string lines;
  for (const std::string_view text : m_strings) lines.append(text).append(lineEnd());

  if (!FileSys::ensureFile(path, call.log())) return call.fail();
  if (!FileSys::writeEntireFile(path, asBytes(lines), call.log()))
    return call.fail("Failed to write string entry.");
  return call.finish(true);
}

bool ClsStringArray::SaveToFile2(const XString& path, const XString& charset) {
  LightFrame call{*this, "SaveToFile2"};
  const bool saved = [&] {
    LogContextExitor context{call.log(), "saveToFile2"};
    return saveToText().saveToFile(path, charset, _qvCharset{charset}.wantsBom(false), call.log());
  }();
  return call.finish(saved);
}

// The strings lose their own trailing line breaks for good.
XString ClsStringArray::saveToText() {
  m_strings.transform([](std::string_view text) { return std::string{trimmedRight(text, lineBreakChars)}; });

  std::string lines = join(m_strings, lineEnd());
  trimWhitespace(lines);
  return lines;
}

}  // namespace quorvan
