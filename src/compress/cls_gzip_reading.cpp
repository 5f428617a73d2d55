// Uncompressing and examining.
#include <algorithm>

#include "basics/cls_bin_data.h"
#include "compress/cls_gzip.h"
#include "compress/gzip/gzip.h"
#include "core/utf8.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "text/convert/code_page.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {
namespace {

// The last four bytes tell the size of a lone member. It is believed only while it is plausible.
CodecCall& fromGzipBytes(CodecCall& call, ByteView data) {
  constexpr size_t plausibleRatio = 16;

  const size_t claimed = data.size() < sizeof(uint32_t) ? 0 : loadLe32(data.last(sizeof(uint32_t)).data());
  return call.fromBytes(data).expecting(claimed <= data.size() * plausibleRatio ? claimed : 0);
}

// gzip on Linux stores a file's own name, which is UTF-8; the header's charset is otherwise Windows-1252.
// Bytes beyond ASCII that are UTF-8 text are read as UTF-8, others in Windows-1252, strictly, so that no
// character is lost.
GzipHeaderText readHeaderText(const std::string& bytes, std::string_view field, LogBase& log) {
  const bool beyondAscii =
      std::ranges::any_of(bytes, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (beyondAscii && isUtf8Text(bytes)) return {.text = bytes, .readBytes = bytes};

  LogNull quiet;
  if (auto text = wholeBytesToText(asBytes(bytes), codepage::kAnsi, quiet))
    return {.text = std::move(*text), .readBytes = bytes};

  log.logError(
      "The header's text is neither UTF-8 nor Windows-1252: its property is null; the data is read.");
  log.logData("field", field);
  log.logData("bytes", utf8TextShown(bytes));
  return {.unreadBytes = bytes};
}

}  // namespace

bool ClsGzip::takeHeader(const std::optional<GzipHeader>& header, bool succeeded, LogBase& log) {
  m_lastModified = QuorvanFileTime::getCurrentGmt();
  if (succeeded) m_lastModified = {header ? header->modificationTime : 0};
  if (!header) return true;

  m_extraData = header->extra;
  m_filename = readHeaderText(header->name, "Filename", log);
  m_comment = readHeaderText(header->comment, "Comment", log);
  return true;
}

Codec ClsGzip::uncompressor() {
  return [this](_qvDataSource& source, _qvOutput& output, _qvIoParams& io, LogBase& log) {
    BufferedSource buffered{source, io, log};
    GzipReader reader{buffered, io, log};
    const bool succeeded = reader.readAll(output);
    return takeHeader(reader.header(), succeeded, log) && succeeded;
  };
}

// The stored name, in the current directory (`fromHeader` then true): a name from outside, which only the
// checked join and the walk of `FileSys::createOutsideName` bring to the disk. Else the source's path
// without its suffix.
std::string ClsGzip::nameOutput(LogBase& log, bool& fromHeader) {
  const std::string_view stored = _qvFilePath::getFinalPathPart(m_filename.text);
  fromHeader = false;
  if (!stored.empty() && stored != "." && stored != "..") {
    if (const auto path = _qvFilePath::checkedJoinFilename(".", stored, log)) {
      fromHeader = true;
      return *path;
    }
  }

  if (m_sourcePath.ends_with(".gz") || m_sourcePath.ends_with(".GZ"))
    return m_sourcePath.substr(0, m_sourcePath.rfind('.'));

  m_filename = {.text = "ungzip.dat"};
  return m_filename.text.getUtf8();
}

bool ClsGzip::uncompressToFile(CodecCall& call, std::string path) {
  if (!call.source()) return false;

  BufferedSource buffered{*call.source(), call.io(), call.log()};
  GzipReader reader{buffered, call.io(), call.log()};
  const bool hasHeader = reader.readFirstHeader();
  if (!takeHeader(reader.header(), hasHeader, call.log()) || !hasHeader) return false;

  bool fromHeader = false;
  if (path.empty()) path = nameOutput(call.log(), fromHeader);
  // A name made up for the output stands unless a header has one.
  GzipHeaderText name = m_filename;
  // The last member's header gives the properties. It is taken before the file is given its name, so that
  // a later member whose header cannot be taken fails the call with the file not written.
  std::optional<bool> taken;
  const auto readMembers = [&](_qvDataSource&, _qvOutput& output, _qvIoParams&, LogBase& log) {
    if (!reader.readMembers(output)) return false;
    taken = takeHeader(reader.header(), true, log);
    return *taken;
  };
  constexpr std::string_view here = ".";
  const bool succeeded = call.toFile(path, readMembers, fromHeader ? std::optional{here} : std::nullopt);
  if (!taken) (void)takeHeader(reader.header(), false, call.log());
  if (m_filename.text.isEmpty() && name.text == path) m_filename = std::move(name);

  const bool datesOutput = succeeded && !m_useCurrentDate && m_lastModified.unixTime != 0;
  const auto dated = [&] {
    if (fromHeader)
      return FileSys::setOutsideFileTimes(here, path, m_lastModified, m_lastModified, call.log());
    return FileSys::setLastModTime(path, m_lastModified, call.log());
  };
  if (datesOutput && !dated()) call.log().logInfo("Unable to set output file date/time");
  return succeeded;
}

bool ClsGzip::examine(CodecCall& call) {
  if (!call.source()) return false;

  BufferedSource buffered{*call.source(), call.io(), call.log()};
  GzipReader reader{buffered, call.io(), call.log()};
  const bool succeeded = reader.readFirstHeader();
  return takeHeader(reader.header(), succeeded, call.log()) && succeeded;
}

bool ClsGzip::UncompressBd(ClsBinData& binData, ProgressEvent* events) {
  CodecCall call{*this, "UncompressBd", events};
  return call.finish(fromGzipBytes(call, binData.data()).toReplace(binData.data(), uncompressor()));
}

bool ClsGzip::UncompressFile(const XString& inPath, const XString& outPath, ProgressEvent* events) {
  CodecCall call{*this, "UncompressFile", events};
  m_sourcePath = inPath.view();
  return call.finish(uncompressToFile(call.fromFile(inPath), uncompressedPath(inPath, outPath)));
}

ClsGzip::Bytes ClsGzip::UncompressFileToMem(const XString& inPath, ProgressEvent* events) {
  CodecCall call{*this, "UncompressFileToMem", events};
  return call.finish(call.fromFile(inPath).toMemory(uncompressor()));
}

ClsGzip::Text ClsGzip::UncompressFileToString(const XString& inPath, const XString& charset,
                                              ProgressEvent* events) {
  CodecCall call{*this, "UncompressFileToString", events};
  return call.finish(call.fromFile(inPath).toText(charset, uncompressor(), "Invalid compressed data (C)"));
}

ClsGzip::Bytes ClsGzip::UncompressMemory(ByteView data, ProgressEvent* events) {
  CodecCall call{*this, "UncompressMemory", events};
  return call.finish(fromGzipBytes(call, data).toMemory(uncompressor()));
}

bool ClsGzip::UncompressMemToFile(ByteView data, const XString& outPath, ProgressEvent* events) {
  CodecCall call{*this, "UncompressMemToFile", events};
  return call.finish(uncompressToFile(call.fromBytes(data), outPath.getUtf8()));
}

ClsGzip::Text ClsGzip::UncompressString(ByteView data, const XString& charset, ProgressEvent* events) {
  CodecCall call{*this, "UncompressString", events};
  auto text = fromGzipBytes(call, data).toText(charset, uncompressor());
  if (!text) return call.fail("Invalid compressed data (B)");
  return call.finish(std::move(text));
}

bool ClsGzip::ExamineFile(const XString& path) {
  CodecCall call{*this, "ExamineFile"};
  m_sourcePath = path.view();
  return call.finish(examine(call.fromFile(path)));
}

bool ClsGzip::ExamineMemory(ByteView data) {
  CodecCall call{*this, "ExamineMemory"};
  return call.finish(examine(call.fromBytes(data)));
}

}  // namespace quorvan
