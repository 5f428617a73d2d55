#include "basics/cls_file_access.h"
#include "files/fs/file_parts.h"
#include "files/fs/file_sys.h"
#include "files/fs/replace_in_file.h"
#include "runtime/method_frame.h"
#include "text/convert/charset.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/charset_detection.h"
#include "text/strings/text_bytes.h"

namespace quorvan {
namespace {

// Far beyond the 64 bytes that storage services allow.
constexpr int maxBlockIdLength = 1 << 20;

std::optional<std::string> blockIdOf(int index, int length, std::string_view encoding) {
  std::string digits = std::to_string(index);
  if (length < std::ssize(digits) || length > maxBlockIdLength) return std::nullopt;

  digits.insert(0, length - digits.size(), '0');
  return encodeBinaryToSb(encoding, asBytes(digits));
}

}  // namespace

std::optional<DataBuffer> ClsFileAccess::ReadEntireFile(const XString& path) {
  MethodFrame call{*this, "ReadEntireFile"};
  return FileSys::readEntireFile(path, call.log());
}

std::optional<XString> ClsFileAccess::ReadEntireTextFile(const XString& path, const XString& charset) {
  MethodFrame call{*this, "ReadEntireTextFile"};
  const std::optional<DataBuffer> bytes = FileSys::readEntireFile(path, call.log());
  if (!bytes) return call.fail();

  // Read as `setFromCharset` reads, UTF-8 yielding to a byte-order mark; bytes that are not text in that code
  // page fail the call rather than being lost.
  // No name, blanks and quotes alone included, is UTF-8.
  const std::string_view name = charsetOrUtf8(charset.view());
  if (refusesUnknownCharset(name, call.log())) return call.fail();
  int codePage = _qvCharset{name}.getCodePage();
  if (codePage == codepage::kNone) codePage = codepage::kAnsi;
  if (codePage == codepage::kUtf8) codePage = codePageOfMark(*bytes).value_or(codepage::kUtf8);
  if (!conformsToNamed(*bytes, name, codePage)) {
    (void)call.log().fail("The file's bytes are not all text in the charset.", "charset", name);
    logFirstInvalid(*bytes, codePage, call.log());
    return call.fail();
  }
  XString text;
  text.setFromCharset(*bytes, name);
  return call.finish(std::optional{std::move(text)});
}

std::optional<XString> ClsFileAccess::ReadBinaryToEncoded(const XString& path, const XString& encoding) {
  MethodFrame call{*this, "ReadBinaryToEncoded"};
  const std::optional<DataBuffer> bytes = FileSys::readEntireFile(path, call.log());
  if (!bytes) return call.fail();
  call.log().logDataLong("fileSize", std::ssize(*bytes));

  std::optional<std::string> encoded = encodeBinaryToSb(encoding, *bytes);
  if (!encoded) return call.fail("Unknown encoding.");
  return call.finish(std::move(encoded));
}

bool ClsFileAccess::WriteEntireFile(const XString& path, ByteView bytes) {
  MethodFrame call{*this, "WriteEntireFile"};
  return FileSys::writeEntireFile(path, bytes, call.log());
}

bool ClsFileAccess::WriteEntireTextFile(const XString& path, const XString& text, const XString& charset,
                                        bool includePreamble) {
  MethodFrame call{*this, "WriteEntireTextFile"};
  LogBase& log = call.log();
  log.logData("filename", path);
  log.logData("charset", charset);
  log.logDataLong("includePreamble", includePreamble);

  // Text that the charset cannot hold would be written short of it; the file is then left as it was.
  // No name is UTF-8, as `ReadEntireTextFile` reads it.
  DataBuffer bytes;
  if (!text.getReadableByName(charset, bytes, includePreamble, codepage::kUtf8))
    return call.fail("The text has characters that the charset lacks.");
  log.logDataLong("numOutputBytes", std::ssize(bytes));
  return FileSys::writeEntireFile(path, bytes, log);
}

bool ClsFileAccess::FileContentsEqual(const XString& firstPath, const XString& secondPath) {
  MethodFrame call{*this, "FileContentsEqual"};
  call.log().logData("path1", firstPath);
  call.log().logData("path2", secondPath);
  const std::optional<bool> equal = fileContentsEqual(firstPath, secondPath, call.log());
  if (!equal) return call.fail();
  return *equal;
}

int ClsFileAccess::ReplaceStrings(const XString& path, const XString& charset, const XString& existing,
                                  const XString& replacement) {
  MethodFrame call{*this, "ReplaceStrings"};
  const std::optional<size_t> replaced = replaceInFile(path, charset, existing, replacement, call.log());

  const int count = replaced ? static_cast<int>(std::min<size_t>(*replaced, INT32_MAX)) : -1;
  call.log().logDataLong("n", count);
  call.finish(replaced);
  return count;
}

bool ClsFileAccess::SplitFile(const XString& path, const XString& prefix, const XString& extension,
                              int partSize, const XString& directory) {
  MethodFrame call{*this, "SplitFile"};
  LogBase& log = call.log();
  log.logData("path", path);
  log.logData("prefix", prefix);
  log.logData("extension", extension);
  log.logDataLong("partSize", partSize);

  if (partSize < 1) return call.fail("The part size must be at least 1.");
  return call.finish(FileParts{directory, prefix, extension}.split(path, partSize, log));
}

bool ClsFileAccess::ReassembleFile(const XString& directory, const XString& prefix, const XString& extension,
                                   const XString& path) {
  MethodFrame call{*this, "ReassembleFile"};
  LogBase& log = call.log();
  log.logData("srcDirPath", directory);
  log.logData("prefix", prefix);
  log.logData("splitExtension", extension);
  log.logData("outFilePath", path);

  return call.finish(FileParts{directory, prefix, extension}.reassemble(path, log));
}

std::optional<XString> ClsFileAccess::GenBlockId(int index, int length, const XString& encoding) {
  MethodFrame call{*this, "GenBlockId"};
  if (std::optional<std::string> id = blockIdOf(index, length, encoding); id && !id->empty()) return id;

  call.log().logDataLong("index", index);
  call.log().logDataLong("length", length);
  call.log().logData("encoding", encoding);
  return call.fail();
}

}  // namespace quorvan
