// Single-file downloads and uploads.
#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "core/ascii.h"
#include "files/io/file_source.h"
#include "files/io/memory_output.h"
#include "files/io/memory_source.h"
#include "text/convert/encoding_convert.h"
#include "transfer/ftp/ftp_call.h"

namespace quorvan {

bool ClsFtp2::getToOutput(std::string_view method, Text remotePath, _qvOutput& output,
                          ProgressEvent* events) {
  Call call{*this, method, events};
  call.log().logData("remotePath", remotePath.view());
  if (!autoGetSizeForProgress(call.engine(), remotePath.view()) && call.sp.hasAnyError()) return call.fail();
  return call.finish(m_engine.download(remotePath.view(), output, call.engine()));
}

bool ClsFtp2::GetFile(Text remotePath, Text localPath, ProgressEvent* events) {
  if (refusedWhileBusy("GetFile")) return false;
  Call call{*this, "GetFile", events};
  call.log().logData("remotePath", remotePath.view());
  call.log().logData("localPath", localPath.view());
  if (call.monitor()->getProgressEvent() && call.monitor()->getProgressEvent()->BeginDownloadFile(localPath))
    return call.fail("Application chose to skip via the BeginUpload callback.");
  if (!autoGetSizeForProgress(call.engine(), remotePath.view()) && call.sp.hasAnyError()) return call.fail();
  if (!m_engine.downloadToFile(remotePath.view(), localPath.view(), call.engine())) return call.fail();
  if (call.monitor()->getProgressEvent())
    call.monitor()->getProgressEvent()->EndDownloadFile(localPath, m_engine.bytesReceived);
  return call.finish(true);
}

bool ClsFtp2::GetFileBd(Text remotePath, ClsBinData& binData, ProgressEvent* events) {
  OutputDataBuffer output{binData.data()};
  (void)output.seekToEnd(getLog());
  return getToOutput("GetFileBd", remotePath, output, events);
}

bool ClsFtp2::GetFileSb(Text remotePath, Text charset, ClsStringBuilder& sb, ProgressEvent* events) {
  DataBuffer bytes;
  OutputDataBuffer output{bytes};
  if (!getToOutput("GetFileSb", remotePath, output, events)) return false;
  sb.append(bytesToText(bytes, charset.view()));
  return true;
}

Partial<DataBuffer> ClsFtp2::GetRemoteFileBinaryData(Text remoteFilename, ProgressEvent* events) {
  Partial<DataBuffer> result;
  OutputDataBuffer output{result.value};
  result.succeeded = getToOutput("GetRemoteFileBinaryData", remoteFilename, output, events);
  return result;
}

ClsFtp2::MaybeText ClsFtp2::GetRemoteFileTextData(Text remoteFilename, ProgressEvent* events) {
  DataBuffer bytes;
  OutputDataBuffer output{bytes};
  if (!getToOutput("GetRemoteFileTextData", remoteFilename, output, events)) return std::nullopt;
  return XString{bytesToText(bytes, 1252)};
}

ClsFtp2::MaybeText ClsFtp2::GetRemoteFileTextC(Text remoteFilename, Text charset, ProgressEvent* events) {
  DataBuffer bytes;
  OutputDataBuffer output{bytes};
  if (!getToOutput("GetRemoteFileTextC", remoteFilename, output, events)) return std::nullopt;
  // Decoded first: a wide charset's bytes hold NULs of their own.
  std::string text = bytesToText(bytes, charset.view());
  std::replace(text.begin(), text.end(), '\0', ' ');
  return XString{std::move(text)};
}

bool ClsFtp2::putSource(std::string_view method, bool append, Text remotePath, _qvDataSource& source,
                        std::optional<uint64_t> size, ProgressEvent* events) {
  if (refusedWhileBusy(method)) return false;
  Call call{*this, method, events};
  const std::string_view remote = trimmed(remotePath.view());
  if (remote.empty()) return call.fail("Remote filename argument is an empty string!");
  call.log().logData("remoteFilename", remote);
  if (size) call.monitor()->progressReset(static_cast<int64_t>(*size));
  source.setProgressMode(true);
  return call.finish(m_engine.upload(append, remote, source, size, call.engine()));
}

bool ClsFtp2::PutFile(Text localPath, Text remotePath, ProgressEvent* events) {
  _qvFileDataSource source;
  if (!source.openDataSourceFile(localPath.view(), getLog())) return false;
  return putSource("PutFile", false, remotePath, source, source.getSize(), events);
}

bool ClsFtp2::AppendFile(Text localPath, Text remotePath, ProgressEvent* events) {
  _qvFileDataSource source;
  if (!source.openDataSourceFile(localPath.view(), getLog())) return false;
  return putSource("AppendFile", true, remotePath, source, source.getSize(), events);
}

bool ClsFtp2::PutFileBd(ClsBinData& binData, Text remotePath, ProgressEvent* events) {
  _qvMemoryDataSource source{binData.data().view()};
  return putSource("PutFileBd", false, remotePath, source, binData.data().size(), events);
}

bool ClsFtp2::PutFileFromBinaryData(Text remoteFilename, ByteView content, ProgressEvent* events) {
  _qvMemoryDataSource source{content};
  return putSource("PutFileFromBinaryData", false, remoteFilename, source, content.size(), events);
}

bool ClsFtp2::AppendFileFromBinaryData(Text remoteFilename, ByteView content, ProgressEvent* events) {
  _qvMemoryDataSource source{content};
  return putSource("AppendFileFromBinaryData", true, remoteFilename, source, content.size(), events);
}

namespace {

DataBuffer textInCharset(std::string_view text, std::string_view charset) {
  DataBuffer bytes = textToBytes(text, charset);
  if (bytes.empty() && !text.empty()) bytes.appendStr(text);
  return bytes;
}

}  // namespace

bool ClsFtp2::PutFileFromTextData(Text remoteFilename, Text textData, Text charset, ProgressEvent* events) {
  const DataBuffer bytes = textInCharset(textData.view(), charset.view());
  _qvMemoryDataSource source{bytes.view()};
  return putSource("PutFileFromTextData", false, remoteFilename, source, bytes.size(), events);
}

bool ClsFtp2::AppendFileFromTextData(Text remoteFilename, Text textData, Text charset,
                                     ProgressEvent* events) {
  const DataBuffer bytes = textInCharset(textData.view(), charset.view());
  _qvMemoryDataSource source{bytes.view()};
  return putSource("AppendFileFromTextData", true, remoteFilename, source, bytes.size(), events);
}

bool ClsFtp2::PutFileSb(ClsStringBuilder& sb, Text charset, bool includeBom, Text remotePath,
                        ProgressEvent* events) {
  DataBuffer bytes;
  EncodingConvert convert;
  const bool ok =
      includeBom
          ? convert.EncConvertToCharsetWithBom(65001, charset.view(), asBytes(sb.view()), bytes, getLog())
          : convert.EncConvertToCharset(65001, charset.view(), asBytes(sb.view()), bytes, getLog());
  if (!ok) return false;
  _qvMemoryDataSource source{bytes.view()};
  return putSource("PutFileSb", false, remotePath, source, bytes.size(), events);
}

// From the cached listing when it is fresh, else from SIZE when the server has it, else from a listing.
int64_t ClsFtp2::getSize64ByName(FtpCall call, std::string_view name) {
  const LogContextExitor context{call.log, "getSize64ByName"};
  call.quiet = true;
  if (m_engine.dirCacheFresh) {
    if (const FtpEntry* entry = m_engine.listing.at(m_engine.listing.find(name))) return entry->size;
  }
  if (m_engine.hasSize) return m_engine.sizeOf(name, call).value_or(-1);
  const std::string savedPattern = m_engine.listPattern;
  m_engine.setListPattern("*");
  const bool listed = m_engine.checkDirCache(m_allowMlsd, call);
  const FtpEntry* entry = listed ? m_engine.listing.at(m_engine.listing.find(name)) : nullptr;
  const int64_t size = entry ? entry->size : -1;
  m_engine.setListPattern(savedPattern);
  if (!listed) call.log.logError("Failed to get directory contents");
  return size;
}

// The size that PercentDone is reported against, when the application asks for it first.
bool ClsFtp2::autoGetSizeForProgress(FtpCall call, std::string_view name) {
  if (m_engine.restartNext || !m_autoGetSizeForProgress) return true;
  const int64_t size = getSize64ByName(call, name);
  if (size < 0) return call.log.fail("Could not get size by name.");
  m_engine.progressMonSize = size;
  return true;
}

int64_t ClsFtp2::GetSizeByName64(Text filename, ProgressEvent* events) {
  Call call{*this, "GetSizeByName", events};
  call.log().logData("filePath", filename.view());
  call.log().logData("commandCharset", m_engine.commandCharset);
  const int64_t size = getSize64ByName(call.engine(), filename.view());
  call.log().logDataLong("sizeInBytes", size);
  call.finish(size >= 0);
  return size;
}

int ClsFtp2::GetSizeByName(Text filename, ProgressEvent* events) {
  const int64_t size = GetSizeByName64(filename, events);
  return size > INT32_MAX ? -1 : static_cast<int>(size);
}

}  // namespace quorvan
