/*
 * Compresses bytes, text and files into gzip data and keeps the header fields that go with it.
 * Each Compress method opens a CodecCall, gives it a source and hands compressor() to the target
 * it wants: memory, a file or the caller's own buffer. The codec reads the name, comment, extra
 * data, time and level from the object when it runs, so what was set or read earlier goes into the
 * next header. File sources pass through fromFileNamed first, which replaces the stored time and
 * name. The property accessors take the object's lock.
 */
#include "compress/cls_gzip.h"

#include <algorithm>

#include "basics/cls_bin_data.h"
#include "basics/cls_date_time.h"
#include "compress/gzip/gzip.h"
#include "files/fs/file_sys.h"

namespace quorvan {

namespace {

// An empty text is still a value; null is kept for header bytes that could not be read as text.
std::optional<XString> readable(const GzipHeaderText& text) {
  if (text.unreadBytes) return std::nullopt;
  return text.text;
}

// The header's name and comment are ANSI: one that it cannot carry would be stored as another name, so a text
// that may not be written in UTF-8 fails instead.
std::optional<std::string> headerBytes(const GzipHeaderText& text, LogBase& log) {
  if (text.unreadBytes) return text.unreadBytes;
  // Bytes from a read header must be tried before any conversion. A name read as the UTF-8 bytes
  // C3 A9 would otherwise be converted from its text and written as the single byte E9.
  if (text.readBytes) return text.readBytes;
  if (text.mayBeUtf8) {
    // A failure of this first try is expected and answered with UTF-8 below, so it must not show
    // up as an error in the caller's log.
    LogNull quiet;
    if (const auto ansi = ClsBase::stringToCharsetBytes("windows-1252", text.text, quiet))
      return std::string{ansi->text()};
    return text.text.getUtf8();
  }
  // Here a failed conversion fails the whole compression, so it goes to the real log.
  const auto ansi = ClsBase::stringToCharsetBytes("windows-1252", text.text, log);
  if (!ansi) return std::nullopt;
  return std::string{ansi->text()};
}

}  // namespace

std::optional<XString> ClsGzip::get_Comment() const {
  CritSecExitor lock{*this};
  return readable(m_comment);
}

void ClsGzip::put_Comment(const XString& comment) {
  CritSecExitor lock{*this};
  // Replaces the whole struct, not just its text: read bytes left behind would win in headerBytes,
  // and the old comment would be written.
  m_comment = {.text = comment};
}

int ClsGzip::get_CompressionLevel() const {
  CritSecExitor lock{*this};
  return m_level;
}

void ClsGzip::put_CompressionLevel(int level) {
  CritSecExitor lock{*this};
  // Values out of range are moved to the nearest end instead of refused: 12 becomes 9 and -1
  // becomes 0.
  m_level = std::clamp(level, 0, 9);
}

DataBuffer ClsGzip::get_ExtraData() const {
  CritSecExitor lock{*this};
  return m_extraData;
}

void ClsGzip::put_ExtraData(ByteView data) {
  CritSecExitor lock{*this};
  m_extraData = DataBuffer{data};
}

std::optional<XString> ClsGzip::get_Filename() const {
  CritSecExitor lock{*this};
  return readable(m_filename);
}

void ClsGzip::put_Filename(const XString& name) {
  CritSecExitor lock{*this};
  // Clears mayBeUtf8 as well, so a name with a character outside Windows-1252 is accepted here but
  // makes a later compression fail.
  m_filename = {.text = name};
}

XString ClsGzip::get_LastModStr() const {
  CritSecExitor lock{*this};
  return localLastModified().getRfc822String();
}

void ClsGzip::put_LastModStr(const XString& date) {
  CritSecExitor lock{*this};
  LogNull log;
  QuorvanSysTime time;
  time.setFromRfc822(date, log);
  setLastModified(time.toFileTime());
}

bool ClsGzip::get_UseCurrentDate() const {
  CritSecExitor lock{*this};
  return m_useCurrentDate;
}

// Takes effect when uncompressing to a file: if true, uncompressToFile does not put the header's
// time on the output. compressor() does not look at it.
void ClsGzip::put_UseCurrentDate(bool use) {
  CritSecExitor lock{*this};
  m_useCurrentDate = use;
}

// Takes no lock itself; get_LastModStr and GetDt call it with the lock held.
QuorvanSysTime ClsGzip::localLastModified() const {
  return m_lastModified.toSysTime().toLocalSysTime();
}

// Sets the flag together with the time. Without the flag compressor() writes 0, which in gzip
// means that no time is given.
void ClsGzip::setLastModified(QuorvanFileTime time) {
  m_lastModified = time;
  m_writesLastModified = true;
}

Codec ClsGzip::compressor() const {
  // Captures the object, not copies of its fields, so the object must outlive the codec, and
  // changes made before the codec runs are seen.
  return [this](_qvDataSource& source, _qvOutput& output, _qvIoParams& io, LogBase& log) -> bool {
    auto name = headerBytes(m_filename, log);
    // A failed name leaves the comment null too, so the one test below covers both, and the name
    // is known to be set when it is moved.
    auto comment = name ? headerBytes(m_comment, log) : std::nullopt;
    if (!comment) return log.fail("The header's file name or comment has a character that ANSI lacks.");

    const GzipHeader header{.name = std::move(*name),
                            .comment = std::move(*comment),
                            .extra = m_extraData,
                            .modificationTime = m_writesLastModified ? m_lastModified.toUnixTime32() : 0};
    return gzipSource(source, output, m_level, header, io, log);
  };
}

// The file's time and the name stay in the object. A local path is UTF-8, and is stored as gzip stores it
// where Windows-1252 cannot hold it; a name that the caller gives is not.
CodecCall& ClsGzip::fromFileNamed(CodecCall& call, const XString& path, const XString& storedName,
                                  bool isPath) {
  // If the status cannot be had, the time becomes 0 and is not written, so no time from an earlier
  // call gets into this header.
  const auto status = FileSys::getStatus(path);
  m_lastModified = {status ? status->modified : 0};
  m_writesLastModified = status.has_value();

  // The name is replaced only once the source is there; a file that does not open leaves the
  // earlier Filename in place.
  if (call.fromFile(path).source()) m_filename = {.text = storedName, .mayBeUtf8 = isPath};
  return call;
}

bool ClsGzip::CompressBd(ClsBinData& binData, ProgressEvent* events) {
  CodecCall call{*this, "CompressBd", events};
  return call.finish(call.fromBytes(binData.data()).toReplace(binData.data(), compressor()));
}

bool ClsGzip::CompressFile(const XString& inPath, const XString& outPath, ProgressEvent* events) {
  CodecCall call{*this, "CompressFile", events};
  return call.finish(
      fromFileNamed(call, inPath, inPath, true).toFile(compressedPath(inPath, outPath, ".gz"), compressor()));
}

// The stored name is the caller's, hence isPath is false: a Cyrillic storedName fails the call,
// while CompressFile stores a Cyrillic path in UTF-8.
bool ClsGzip::CompressFile2(const XString& inPath, const XString& storedName, const XString& outPath,
                            ProgressEvent* events) {
  CodecCall call{*this, "CompressFile2", events};
  return call.finish(fromFileNamed(call, inPath, storedName, false)
                         .toFile(compressedPath(inPath, outPath, ".gz"), compressor()));
}

ClsGzip::Bytes ClsGzip::CompressFileToMem(const XString& inPath, ProgressEvent* events) {
  CodecCall call{*this, "CompressFileToMem", events};
  return call.finish(fromFileNamed(call, inPath, inPath, true).toMemory(compressor()));
}

// Memory has no name or time of its own, so the header gets those the object holds, even from an
// earlier file call.
ClsGzip::Bytes ClsGzip::CompressMemory(ByteView data, ProgressEvent* events) {
  CodecCall call{*this, "CompressMemory", events};
  return call.finish(call.fromBytes(data).toMemory(compressor()));
}

bool ClsGzip::CompressMemToFile(ByteView data, const XString& outPath, ProgressEvent* events) {
  CodecCall call{*this, "CompressMemToFile", events};
  return call.finish(call.fromBytes(data).toFile(outPath, compressor()));
}

ClsGzip::Bytes ClsGzip::CompressString(const XString& text, const XString& charset, ProgressEvent* events) {
  CodecCall call{*this, "CompressString", events};
  return call.finish(call.fromText(text, charset).toMemory(compressor()));
}

bool ClsGzip::CompressStringToFile(const XString& text, const XString& charset, const XString& outPath,
                                   ProgressEvent* events) {
  CodecCall call{*this, "CompressStringToFile", events};
  return call.finish(call.fromText(text, charset).toFile(outPath, compressor()));
}

Ref<ClsDateTime> ClsGzip::GetDt() {
  CritSecExitor lock{*this};
  return makeRef<ClsDateTime>(localLastModified());
}

bool ClsGzip::SetDt(const ClsDateTime& dateTime) {
  CritSecExitor lock{*this};
  setLastModified(dateTime.getSysTime().toFileTime());
  return true;
}

// Gives the file's bytes as they are, with no uncompressing, and leaves the header properties
// alone.
ClsGzip::Bytes ClsGzip::ReadFile(const XString& path) {
  MethodFrame call{*this, "ReadFile"};
  return call.finish(FileSys::readEntireFile(path, call.log()));
}

bool ClsGzip::WriteFile(const XString& path, ByteView data) {
  MethodFrame call{*this, "WriteFile"};
  return call.finish(FileSys::writeEntireFile(path, data, call.log()));
}

}  // namespace quorvan
