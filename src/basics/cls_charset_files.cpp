#include "basics/cls_charset.h"
#include "files/fs/file_sys.h"
#include "files/io/file_output.h"
#include "files/io/file_source.h"
#include "runtime/method_frame.h"
#include "text/convert/charset.h"
#include "text/convert/charset_naming.h"
#include "text/convert/encoding_convert.h"
#include "text/convert/stream_converter.h"
#include "text/strings/text_bytes.h"

namespace quorvan {
namespace {

// From this size on, a file is never held in memory as a whole.
constexpr uint64_t kStreamingSize = 10'000'000;

// The output takes its place only when complete, so the two paths may name the same file.
// Without a mark of its own, output that begins with U+FEFF gets one under a name that does not say the byte
// order, as `needsMarkBefore` says.
bool streamFile(StreamConverter& converter, std::string_view inPath, std::string_view outPath,
                std::string_view mark, std::string_view toName, int toCodePage, LogBase& log) {
  log.logError("Streaming file...");
  _qvFileDataSource source;
  OutputFile output;
  if (!source.openDataSourceFile(inPath, log)) return log.fail("Failed to open input file");
  if (!output.create(outPath, log)) return log.fail("Failed to create output file");

  _qvIoParams io;
  DataBuffer converted{asBytes(mark)};
  bool begun = !mark.empty();
  for (bool atEnd = false; !atEnd; converted.clear()) {
    const auto chunk = source.nextChunk(_qvDataSource::chunkSize, io, log);
    if (!chunk) return log.fail("Failed to read complete file");

    atEnd = chunk->empty();
    atEnd ? converter.finish(converted) : converter.convert(*chunk, converted);
    if (!begun && !converted.empty()) {
      begun = true;
      if (mark.empty() && needsMarkBefore(toName, toCodePage, converted))
        converted.prepend(asBytes(codepage::byteOrderMark(toCodePage)));
    }
    if (!output.writeBytes(converted, io, log)) return log.fail("Failed to write output file");
  }
  if (!output.commit(log)) return log.fail("Failed to write output file");
  return true;
}

}  // namespace

bool ClsCharset::ConvertFile(const XString& inPath, const XString& outPath) {
  MethodFrame call{*this, "ConvertFile"};
  return call.finish(convertFile(inPath, outPath, codepage::byteOrderMark(m_to.codePage), call.log()));
}

bool ClsCharset::ConvertFileNoPreamble(const XString& inPath, const XString& outPath) {
  MethodFrame call{*this, "ConvertFileNoPreamble"};
  return call.finish(convertFile(inPath, outPath, "", call.log()));
}

bool ClsCharset::convertFile(const XString& inPath, const XString& outPath, std::string_view mark,
                             LogBase& log) {
  if (m_from.refuses(log) || m_to.refuses(log)) return false;
  log.logDataLong("FromCodePage", m_from.codePage);
  log.logDataLong("ToCodePage", m_to.codePage);
  const auto size = FileSys::fileSize64(inPath, log);
  if (!size) return log.fail("Failed to get file size.");
  log.logDataLong("FileSize", static_cast<int64_t>(*size));
  if (!checkConvertible(m_from.codePage, m_to.codePage, log)) return false;

  // The mark of the source goes, the target's own is written; a source whose name says the byte order has
  // none, and a U+FEFF that begins it is a character.
  StreamConverter converter{
      m_from.codePage, m_to.codePage, m_errors,
      sourceHasNoMark() ? StreamConverter::Mode::Text : StreamConverter::Mode::DropMark};
  converter.holdToLatin1();
  const bool isWritten = *size >= kStreamingSize
                             ? streamFile(converter, inPath, outPath, mark, m_to.name, m_to.codePage, log)
                             : convertWholeFile(converter, inPath, outPath, mark, log);
  if (!converter.succeeded()) {
    logCharsets(m_from.codePage, m_to.codePage, log);
    log.logData("filename", inPath);
    logUnconvertible(log);
  } else if (converter.hadInvalidInput()) {
    logCharsets(m_from.codePage, m_to.codePage, log);
    log.logData("filename", inPath);
    logInvalidInput(log);
  }
  return isWritten;
}

bool ClsCharset::convertWholeFile(StreamConverter& converter, const XString& inPath, const XString& outPath,
                                  std::string_view mark, LogBase& log) {
  const auto bytes = FileSys::readEntireFile(inPath, log);
  if (!bytes) return log.fail("Failed to load input file");

  saveInput(*bytes);
  DataBuffer converted;
  converter.finish(converted, *bytes);
  if (mark.empty() && needsMarkBefore(m_to.name, m_to.codePage, converted))
    mark = codepage::byteOrderMark(m_to.codePage);
  saveOutput(converted);

  if (!FileSys::writeFileWithHeader(outPath, asBytes(mark), converted, log))
    return log.fail("Failed to write output file");
  return true;
}

bool ClsCharset::VerifyFile(const XString& charset, const XString& path) {
  MethodFrame call{*this, "VerifyFile"};
  LogBase& log = call.log();
  const int codePage = CharsetNaming::charsetToCodePage(charset);
  if (codePage == codepage::kNone) {
    (void)log.fail("Invalid charset name", "charset", charset);
    return call.fail();
  }

  _qvFileDataSource source;
  if (!source.openDataSourceFile(path, log)) return call.fail();
  m_lastInput.clearWithDeallocate();

  // Under a name that says the byte order the file begins with the text, as the readers of that name read it.
  StreamConverter verifier{codePage,
                           codepage::kUtf8,
                           {},
                           CharsetNaming::namesByteOrder(charset.view(), codePage)
                               ? StreamConverter::Mode::VerifyText
                               : StreamConverter::Mode::Verify};
  DataBuffer ignored;
  const auto verify = [&](ByteView chunk) {
    if (m_saveLast) m_lastInput.append(chunk);
    ignored.clear();
    verifier.convert(chunk, ignored);
    return true;
  };
  _qvIoParams io;
  if (!source.forEachChunk(verify, io, log)) return call.fail();

  verifier.finish(ignored);
  if (!verifier.isSupported() || verifier.hadInvalidInput()) {
    return log.fail("Data does not conform to charset", "charset", charset);
  }
  return call.finish(true);
}

std::optional<DataBuffer> ClsCharset::ReadFile(const XString& path) {
  MethodFrame call{*this, "ReadFile"};
  auto bytes = FileSys::readEntireFile(path, call.log());
  if (!bytes) call.log().logError("Failed to read file");
  return bytes;
}

std::optional<XString> ClsCharset::ReadFileToString(const XString& path, const XString& charset) {
  MethodFrame call{*this, "ReadFileToString"};
  XString text;
  if (!call.finish(text.loadFileUtf8(path, charset, call.log()))) return std::nullopt;
  return text;
}

bool ClsCharset::WriteFile(const XString& path, ByteView bytes) {
  MethodFrame call{*this, "WriteFile"};
  return FileSys::writeEntireFile(path, bytes, call.log());
}

bool ClsCharset::WriteStringToFile(const XString& text, const XString& path, const XString& charset) {
  MethodFrame call{*this, "WriteStringToFile"};
  LogBase& log = call.log();
  log.logData("path", path);
  log.logData("charset", charset);

  if (refusesUnknownCharset(charset.view(), log)) return call.fail();
  DataBuffer bytes;
  const int codePage = _qvCharset{charset}.getCodePage();
  if (!appendNamedTextAsBytes(text.view(), charset.view(), codePage, bytes)) {
    if (!isConvertible(codePage)) return call.fail("The text cannot be converted to this charset.");
    // Nothing is written of a text that would lose characters.
    logUnconvertible(log);
    return call.fail("The charset lacks some characters of the text; nothing was written.");
  }
  return call.finish(FileSys::writeEntireFile(path, bytes, log));
}

}  // namespace quorvan
