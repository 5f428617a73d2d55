// The members of StringBuffer and XString that read and write files.
#include "core/ascii.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "files/fs/file_sys.h"
#include "text/convert/charset.h"
#include "text/convert/charset_naming.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/charset_detection.h"
#include "text/strings/text_bytes.h"

namespace quorvan {
namespace {

using namespace codepage;

constexpr std::string_view verifySuffix = "-verify";

bool verifyBytes(ByteView bytes, int codePage, std::string_view charset, LogBase& log) {
  if (codePage == kNone || conformsToNamed(bytes, charset, codePage)) return true;
  if (codePage == kUtf8) return log.fail("Is not valid utf-8.");
  return log.fail("Bytes are not valid for the charset.", "charset", charset);
}

Failure failUnconvertible(std::string_view charset, LogBase& log) {
  return log.fail("There is no conversion for this charset.", "charset", charset);
}

Failure failLacking(std::string_view charset, LogBase& log) {
  return log.fail("The charset lacks some characters of the text.", "charset", charset);
}

bool fileHolds(std::string_view path, ByteView bytes) {
  LogNull log;
  DataBuffer content = DataBuffer::secure();
  return FileSys::fileSize64(path, log) == bytes.size() && content.loadFileUtf8(path, log) &&
         equalBytes(content, bytes);
}

}  // namespace

bool StringBuffer::loadFromFile(std::string_view path, LogBase& log) {
  DataBuffer bytes;
  bytes.setSecure(m_secure);
  if (!bytes.loadFileUtf8(path, log)) return false;

  // Under a mark of a wide form the file is its text whole, or it is not read: a unit dropped or replaced
  // would make another line of it.
  if (const std::optional<int> wide = codePageOfMark(bytes.view()); wide && *wide != kUtf8) {
    if (!conformsTo(*wide, bytes)) {
      log.logError("The file's bytes are not all text in the form that its byte-order mark names.");
      log.logData("charset", CharsetNaming::codePageToCharset(*wide));
      logFirstInvalid(bytes, *wide, log);
      return false;
    }
    XString text;
    text.setSecure(m_secure);
    appendBytesAsText(bytes, *wide, text);
    append(text);
    return true;
  }
  append(withoutUtf8Bom(bytes.text()));
  return true;
}

bool StringBuffer::saveToFileUtf8(std::string_view path, LogBase& log) const {
  return FileSys::writeEntireFile(path, asBytes(m_text), log);
}

bool StringBuffer::equalsFileContent(std::string_view path) const {
  return fileHolds(path, asBytes(m_text));
}

bool XString::loadFileUtf8(std::string_view path, std::string_view charset, LogBase& log) {
  weakClear();
  DataBuffer content;
  content.setSecure(isSecure());
  if (!content.loadFileUtf8(path, log)) return false;

  const bool verify = charset.ends_with(verifySuffix);
  if (verify) charset.remove_suffix(verifySuffix.size());

  const int codePage = _qvCharset{charset}.getCodePage();
  // No name is ANSI; a name that no converter knows reads no text.
  if (codePage == kNone ? namesUnknownCharset(charset) : !isConvertible(codePage))
    return failUnconvertible(charset, log);
  if (verify && !verifyBytes(content, codePage, charset, log)) return false;

  // Read as `setFromCharset` reads: no name is ANSI, and UTF-8 yields to a byte-order mark. Bytes that are
  // not text in that code page fail the load rather than being lost.
  int reading = codePage == kNone ? kAnsi : codePage;
  if (reading == kUtf8) reading = codePageOfMark(content).value_or(kUtf8);
  if (!conformsToNamed(content, charset, reading))
    return log.fail("The file's bytes are not all text in the charset.", "charset",
                    codePage == kNone ? std::string_view{"windows-1252"} : charset);
  setFromCharset(content, charset);
  return true;
}

bool XString::saveToFile(std::string_view path, std::string_view charset, bool withBom, LogBase& log) const {
  DataBuffer content;
  content.setSecure(isSecure());
  // Text that the charset cannot hold fails the save before the file is touched: a file written short of it
  // would take the place of one that is whole.
  if (!getReadableByName(charset, content, withBom))
    return content.empty() ? failUnconvertible(charset, log) : failLacking(charset, log);
  return content.saveToFileUtf8(path, log);
}

bool XString::saveToFileIfChanged(std::string_view path, std::string_view charset, bool withBom,
                                  LogBase& log) const {
  DataBuffer content;
  content.setSecure(isSecure());
  if (!getReadableByName(charset, content, withBom)) return failLacking(charset, log);
  return fileHolds(path, content) || content.saveToFileUtf8(path, log);
}

}  // namespace quorvan
