// Single-file downloads and uploads.
#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "core/ascii.h"
#include "core/url_object.h"
#include "files/io/file_source.h"
#include "files/io/memory_output.h"
#include "files/io/memory_source.h"
#include "text/convert/charset_naming.h"
#include "text/convert/encoding_convert.h"
#include "transfer/ftp/ftp_call.h"

namespace quorvan {

bool ClsFtp2::downloadToOutput(std::string_view method, Text remotePath, _qvOutput& output,
                               ProgressEvent* events, const std::function<bool(LogBase&)>& take) {
  Call call{*this, method, events};
  const LogContextExitor context{call.log(), "downloadToOutput"};
  call.log().logData("remotePath", remotePath.view());
  if (!autoGetSizeForProgress(call.engine(), remotePath.view()) && call.sp.hasAnyError()) return call.fail();
  if (!m_engine.downloadToOutput(remotePath.view(), output, call.engine())) return call.fail();
  return call.finish(!take || take(call.log()));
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
  return downloadToOutput("GetFileBd", remotePath, output, events);
}

bool ClsFtp2::GetFileSb(Text remotePath, Text charset, ClsStringBuilder& sb, ProgressEvent* events) {
  DataBuffer bytes;
  OutputDataBuffer output{bytes};
  return downloadToOutput("GetFileSb", remotePath, output, events, [&](LogBase& log) {
    const std::optional<XString> text = charsetBytesToText(charset.view(), bytes, log);
    if (text) sb.append(text->view());
    return text.has_value();
  });
}

Partial<DataBuffer> ClsFtp2::GetRemoteFileBinaryData(Text remoteFilename, ProgressEvent* events) {
  Partial<DataBuffer> result;
  OutputDataBuffer output{result.value};
  result.succeeded = downloadToOutput("GetRemoteFileBinaryData", remoteFilename, output, events);
  return result;
}

ClsFtp2::MaybeText ClsFtp2::GetRemoteFileTextData(Text remoteFilename, ProgressEvent* events) {
  DataBuffer bytes;
  OutputDataBuffer output{bytes};
  // Windows-1252 has no character for 81, 8D, 8F, 90 and 9D: such bytes fail the call, as in
  // GetRemoteFileTextC.
  std::string text;
  const bool ok =
      downloadToOutput("GetRemoteFileTextData", remoteFilename, output, events, [&](LogBase& log) {
        const std::optional<XString> decoded = charsetBytesToText("windows-1252", bytes, log);
        if (decoded) text = decoded->getUtf8();
        return decoded.has_value();
      });
  if (!ok) return std::nullopt;
  return XString{std::move(text)};
}

ClsFtp2::MaybeText ClsFtp2::GetRemoteFileTextC(Text remoteFilename, Text charset, ProgressEvent* events) {
  DataBuffer bytes;
  OutputDataBuffer output{bytes};
  std::string text;
  const bool ok = downloadToOutput("GetRemoteFileTextC", remoteFilename, output, events, [&](LogBase& log) {
    const std::optional<XString> decoded = charsetBytesToText(charset.view(), bytes, log);
    if (decoded) text = decoded->getUtf8();
    return decoded.has_value();
  });
  if (!ok) return std::nullopt;
  // Decoded first: a wide charset's bytes hold NULs of their own.
  std::replace(text.begin(), text.end(), '\0', ' ');
  return XString{std::move(text)};
}

bool ClsFtp2::putSource(std::string_view method, bool append, Text remotePath, _qvDataSource& source,
                        std::optional<uint64_t> size, ProgressEvent* events) {
  if (refusedWhileBusy(method)) return false;
  Call call{*this, method, events};
  return sendSource(call, append, remotePath, source, size);
}

bool ClsFtp2::sendSource(Call& call, bool append, Text remotePath, _qvDataSource& source,
                         std::optional<uint64_t> size, const _qvFileDataSource* file) {
  const std::string_view remote = trimmed(remotePath.view(), blankChars);
  if (remote.empty()) return call.fail("Remote filename argument is an empty string!");
  call.log().logData("remoteFilename", remote);
  if (size) call.monitor()->progressReset(static_cast<int64_t>(*size));
  return call.finish(m_engine.upload(append, remote, source, size, call.engine()) &&
                     (!file || file->keptItsSize(size, call.log())));
}

// A file that has no size, such as a pipe, is still sent; only its percent done is unknown.
bool ClsFtp2::putLocalFile(Call& call, bool append, std::string_view localPath, Text remotePath) {
  LogBase& log = call.log();
  log.logData("localFilename", localPath);
  _qvFileDataSource source;
  if (!source.openAnySourceFile(localPath, log)) return call.fail();
  // A regular file is sent as it stands: one whose size changes while it is sent fails the call.
  std::optional<uint64_t> size;
  if (!source.measureIfRegular(size, log)) return call.fail();
  if (!size) {
    log.logError("Failed to get local file size.");
    log.logData("localFilePath", localPath);
    log.logInfo("Percent done event callbacks are disabled for this call.");
  }
  return sendSource(call, append, remotePath, source, size, &source);
}

bool ClsFtp2::PutFile(Text localPath, Text remotePath, ProgressEvent* events) {
  if (refusedWhileBusy("PutFile")) return false;
  Call call{*this, "PutFile", events};
  if (localPath.view().empty()) return call.fail("Local filename argument is an empty string!");
  return putLocalFile(call, false, localPath.view(), remotePath);
}

bool ClsFtp2::AppendFile(Text localPath, Text remotePath, ProgressEvent* events) {
  if (refusedWhileBusy("AppendFile")) return false;
  Call call{*this, "AppendFile", events};
  return putLocalFile(call, true, trimmed(localPath.view()), remotePath);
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

// What the charset cannot carry fails the upload rather than leaving the file without it.
bool ClsFtp2::putText(std::string_view method, bool append, Text remotePath, Text text, Text charset,
                      ProgressEvent* events) {
  if (refusedWhileBusy(method)) return false;
  Call call{*this, method, events};
  const std::optional<DataBuffer> bytes = stringToCharsetBytes(charset.view(), text.view(), call.log());
  if (!bytes) return call.fail();
  _qvMemoryDataSource source{bytes->view()};
  return sendSource(call, append, remotePath, source, bytes->size());
}

bool ClsFtp2::PutFileFromTextData(Text remoteFilename, Text textData, Text charset, ProgressEvent* events) {
  return putText("PutFileFromTextData", false, remoteFilename, textData, charset, events);
}

bool ClsFtp2::AppendFileFromTextData(Text remoteFilename, Text textData, Text charset,
                                     ProgressEvent* events) {
  return putText("AppendFileFromTextData", true, remoteFilename, textData, charset, events);
}

bool ClsFtp2::PutFileSb(ClsStringBuilder& sb, Text charset, bool includeBom, Text remotePath,
                        ProgressEvent* events) {
  if (refusedWhileBusy("PutFileSb")) return false;
  Call call{*this, "PutFileSb", events};
  LogBase& log = call.log();
  if (!CharsetNaming::isKnownCharset(charset.view())) {
    log.logData("invalidCharset", charset.view());
    return call.fail();
  }
  DataBuffer bytes;
  EncodingConvert convert;
  // The builder holds text: a U+FEFF that begins it is a character, written after the mark if one is asked.
  const int codePage = CharsetNaming::charsetToCodePage(charset.view());
  const bool ok =
      includeBom ? convert.EncConvertToCharsetWithBom(65001, charset.view(), asBytes(sb.view()), bytes, log)
                 : convert.EncConvertText(codePage, sb.view(), bytes, log);
  // A look-alike for a character that the charset lacks fails as a lost one does; the mark reads back as
  // none.
  if (!ok || !readsBackAs(bytes.view(), codePage, sb.view())) {
    log.logError("Failed to convert StringBuilder string to the specified charset.");
    log.logData("charset", charset.view());
    return call.fail();
  }
  _qvMemoryDataSource source{bytes.view()};
  return sendSource(call, false, remotePath, source, bytes.size());
}

// From the cached listing when it is fresh, else from SIZE when the server has it, else from a listing.
int64_t ClsFtp2::getSize64ByName(FtpCall call, std::string_view name, bool* fromSizeCommand) {
  const LogContextExitor context{call.log, "getSize64ByName"};
  call.quiet = true;
  const bool verbose = call.log.isVerbose();
  const bool fresh = m_engine.dirCacheFresh;
  if (fresh) {
    if (const FtpEntry* entry = m_engine.listing.at(m_engine.listing.find(name))) {
      if (verbose) call.log.logInfo("Size information is already cached.");
      return entry->size;
    }
  }
  if (m_engine.hasSize) {
    if (verbose) call.log.logInfo(fresh ? "Getting size via SIZE command" : "Getting size via SIZE command.");
    if (fromSizeCommand) *fromSizeCommand = true;
    return m_engine.sizeOf(name, call).value_or(-1);
  }
  if (verbose) {
    call.log.logInfo(fresh ? "Fetching directory listing for file size information."
                           : "Fetching directory listing for file size information..");
  }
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
  bool fromSizeCommand = false;
  const int64_t size = getSize64ByName(call, name, &fromSizeCommand);
  if (size < 0) return call.log.fail("Could not get size by name.");
  m_engine.progressMonSize = size;
  // The server's own count, which the download then has to reach; a listing's size may be rounded.
  if (fromSizeCommand) m_engine.knownRemoteSize = size;
  return true;
}

int64_t ClsFtp2::GetSizeByName64(Text filename, ProgressEvent* events) {
  Call call{*this, "GetSizeByName", events};
  call.log().logData("filePath", withPasswordsMasked(filename.view()));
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
