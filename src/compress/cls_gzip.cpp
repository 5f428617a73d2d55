#include "compress/cls_gzip.h"

#include <algorithm>

#include "basics/cls_bin_data.h"
#include "basics/cls_date_time.h"
#include "compress/gzip/gzip.h"
#include "files/fs/file_sys.h"

namespace quorvan {

XString ClsGzip::get_Comment() const {
  CritSecExitor lock{*this};
  return m_comment;
}

void ClsGzip::put_Comment(const XString& comment) {
  CritSecExitor lock{*this};
  m_comment = comment;
}

int ClsGzip::get_CompressionLevel() const {
  CritSecExitor lock{*this};
  return m_level;
}

void ClsGzip::put_CompressionLevel(int level) {
  CritSecExitor lock{*this};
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

XString ClsGzip::get_Filename() const {
  CritSecExitor lock{*this};
  return m_filename;
}

void ClsGzip::put_Filename(const XString& name) {
  CritSecExitor lock{*this};
  m_filename = name;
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

void ClsGzip::put_UseCurrentDate(bool use) {
  CritSecExitor lock{*this};
  m_useCurrentDate = use;
}

QuorvanSysTime ClsGzip::localLastModified() const {
  return m_lastModified.toSysTime().toLocalSysTime();
}

void ClsGzip::setLastModified(QuorvanFileTime time) {
  m_lastModified = time;
  m_writesLastModified = true;
}

Codec ClsGzip::compressor() const {
  return [this](_qvDataSource& source, _qvOutput& output, _qvIoParams& io, LogBase& log) -> bool {
    // The header's name and comment are ANSI: one that it cannot carry would be stored as another name.
    const auto name = stringToCharsetBytes("windows-1252", m_filename, log);
    const auto comment = name ? stringToCharsetBytes("windows-1252", m_comment, log) : std::nullopt;
    if (!comment) return log.fail("The header's file name or comment has a character that ANSI lacks.");

    const GzipHeader header{.name = std::string{name->text()},
                            .comment = std::string{comment->text()},
                            .extra = m_extraData,
                            .modificationTime = m_writesLastModified ? m_lastModified.toUnixTime32() : 0};
    return gzipSource(source, output, m_level, header, io, log);
  };
}

// The file's time and the name stay in the object.
CodecCall& ClsGzip::fromFileNamed(CodecCall& call, const XString& path, const XString& storedName) {
  const auto status = FileSys::getStatus(path);
  m_lastModified = {status ? status->modified : 0};
  m_writesLastModified = status.has_value();

  if (call.fromFile(path).source()) m_filename = storedName;
  return call;
}

bool ClsGzip::CompressBd(ClsBinData& binData, ProgressEvent* events) {
  CodecCall call{*this, "CompressBd", events};
  return call.finish(call.fromBytes(binData.data()).toReplace(binData.data(), compressor()));
}

bool ClsGzip::CompressFile(const XString& inPath, const XString& outPath, ProgressEvent* events) {
  CodecCall call{*this, "CompressFile", events};
  return call.finish(
      fromFileNamed(call, inPath, inPath).toFile(compressedPath(inPath, outPath, ".gz"), compressor()));
}

bool ClsGzip::CompressFile2(const XString& inPath, const XString& storedName, const XString& outPath,
                            ProgressEvent* events) {
  CodecCall call{*this, "CompressFile2", events};
  return call.finish(
      fromFileNamed(call, inPath, storedName).toFile(compressedPath(inPath, outPath, ".gz"), compressor()));
}

ClsGzip::Bytes ClsGzip::CompressFileToMem(const XString& inPath, ProgressEvent* events) {
  CodecCall call{*this, "CompressFileToMem", events};
  return call.finish(fromFileNamed(call, inPath, inPath).toMemory(compressor()));
}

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

ClsGzip::Bytes ClsGzip::ReadFile(const XString& path) {
  MethodFrame call{*this, "ReadFile"};
  return call.finish(FileSys::readEntireFile(path, call.log()));
}

bool ClsGzip::WriteFile(const XString& path, ByteView data) {
  MethodFrame call{*this, "WriteFile"};
  return call.finish(FileSys::writeEntireFile(path, data, call.log()));
}

}  // namespace quorvan
