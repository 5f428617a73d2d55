// Uploads: a local file or bytes to a remote file. An upload succeeds only when every write and the close
// were answered OK.
#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "core/ascii.h"
#include "core/hex.h"
#include "files/io/file_source.h"
#include "files/io/memory_source.h"
#include "text/convert/charset_naming.h"
#include "transfer/resume_sizes.h"
#include "transfer/sftp/sftp_call.h"
#include "transfer/sftp/sftp_server_quirks.h"
#include "transfer/sftp/sftp_transfer.h"

namespace quorvan {
namespace {

// OpenSSH refuses packets above 256 KiB, so a write stays below it whatever UploadChunkSize says.
constexpr uint32_t largestWrite = 255 * 1024;

bool isMissing(int statusCode) {
  return statusCode == static_cast<int>(SftpStatus::NoSuchFile) ||
         statusCode == static_cast<int>(SftpStatus::NoSuchPath);
}

}  // namespace

uint32_t ClsSFtp::chunkSize() const {
  return std::min(static_cast<uint32_t>(m_uploadChunkSize.get()), largestWrite);
}

// Some servers lose writes that come close together. Once one is seen, every later upload of the object
// sends one small write at a time.
void ClsSFtp::treadLightlyIfNeeded(Call& call) {
  LogBase& log = call.log();
  if (!log.hasOption("TreadLightly") && !sftpUploadsTreadLightly(m_serverIdentifier.view())) return;
  m_writesAhead = 1;
  m_uploadChunkSize = 8192;
  if (log.isVerbose()) log.logInfo("Treading lightly for xlightftpd or 8.1.0.0_openssh Globalscape...");
}

bool ClsSFtp::writeHandle(Call& call, std::string_view handle, uint64_t offset, _qvDataSource& source) {
  LogBase& log = call.log();
  DataBuffer handleBytes;
  if (trimmed(handle).empty() || !hexDecodeToDb(trimmed(handle), handleBytes)) {
    return log.fail("The handle is not the hexadecimal text of a handle.", "handle", handle);
  }
  uint32_t maxWrites = m_writesAhead;
  if (containsSubstringNoCase(m_syncDirectives, "NoUploadPreSend")) {
    maxWrites = 1;
    if (log.isVerbose()) log.logInfo("The NoUploadPreSend directive is in effect.");
  }
  if (log.isVerbose() && maxWrites != 0) log.logDataLong("sendAheadMaxCount", maxWrites);

  SftpChannel* channel = call.channel();
  if (!channel) return false;
  const uint32_t chunk = windowedChunkSize(chunkSize(), channel->serverInitialWindow());
  if (log.isVerbose()) log.logDataLong("uploadChunkSize", chunk);

  SftpWritePipeline writer{*channel, handleBytes, chunk, maxWrites, timeoutMs(), &m_xferByteCount};
  if (const auto opened = m_handles.find(trimmed(handle));
      opened != m_handles.end() && opened->second.appends)
    writer.appendsAtEnd();
  const bool success = writer.run(offset, source, call.sp, log);

  // However the upload stopped, the file must not look whole by its size: it ends where the answers confirmed
  // it, or, where that cannot be made so, its path is not trusted by size until an upload completes it.
  SftpLastRead* record = findHandle(handle, log);
  const bool settled = success || writer.endAtConfirmed(m_protocolVersion, log);
  if (record) {
    record->nextWriteOffset = success ? writer.nextOffset() : writer.confirmedEnd();
    record->lastReadFailed = !success;
    if (!settled && !record->path.empty()) m_unconfirmedUploads.insert(record->path);
  }
  const SftpTransferResult& result = writer.result();
  if (result.failStatus) {
    noteStatus(*result.failStatus, result.failMessage);
    const LogContextExitor context{log, "StatusResponseFromServer"};
    log.logData("Request", "SSH_FXP_WRITE");
    log.logData("StatusCode", fxStatusName(*result.failStatus));
    log.logData("StatusMessage", result.failMessage);
  } else if (!success && (call.sp.aborted || call.monitor()->isAborted(log))) {
    log.logInfo("The upload was aborted by an application callback.");
    log.logInfo("disconnecting..");
    log.logInfo("The application must reconnect and re-authenticate after aborting.");
    dropConnection();
  } else if (!success && call.sp.hasNonTimeoutError()) {
    failedReply(call, unanswered("FXP_WRITE"));
  }
  m_cache.clear();
  return success;
}

void ClsSFtp::uploadedWhole(std::string_view remotePath) {
  if (const auto found = m_unconfirmedUploads.find(remotePath); found != m_unconfirmedUploads.end())
    m_unconfirmedUploads.erase(found);
}

bool ClsSFtp::UploadFileByName(Text remotePath, Text localPath, ProgressEvent* events) {
  Call call{*this, "UploadFileByName", events};
  m_xferByteCount = 0;
  return call.finish(call.checkReady() && uploadFileByName(call, remotePath, localPath, false));
}

bool ClsSFtp::uploadFileByName(Call& call, std::string_view remotePath, std::string_view localPath,
                               bool quiet, bool* localOpenFailed) {
  LogBase& log = call.log();
  const LogContextExitor context{log, "uploadFileByName"};
  if (!quiet) {
    log.logData("remoteFilePath", remotePath);
    log.logData("localFilePath", localPath);
  }
  treadLightlyIfNeeded(call);
  _qvFileDataSource source;
  if (!source.openDataSourceFile(localPath, log)) {
    if (localOpenFailed) *localOpenFailed = true;
    return log.fail("The local file to be uploaded could not be opened.");
  }
  const std::optional<platform::FileStatus> status = source.getStatus();
  // The file is sent as it stands: one whose size changes while it is sent fails the upload.
  const std::optional<uint64_t> size = source.measureSize(log);
  if (!size) return log.fail("The local file to be uploaded could not be measured.");
  const std::string local{localPath};
  const bool isDevart = containsSubstringNoCase(m_serverIdentifier, "Devart");
  const std::optional<std::string> handle =
      openFile(call, remotePath, isDevart ? "readWrite" : "writeOnly", "createTruncate", &local, quiet);
  if (!handle) return log.fail("Failed to open file.");

  // A synchronisation counts the whole tree as one amount of work.
  if (!quiet) call.monitor()->progressReset(static_cast<int64_t>(*size));
  source.setProgressMode(true);
  bool success = writeHandle(call, *handle, 0, source) && source.keptItsSize(*size, log);
  if (!success) log.logError("Failed to upload file.");

  bool retryDate = false;
  if (success && m_preserveDate && status) {
    const QuorvanSysTime modified = QuorvanSysTime::fromUnixTime(status->modified);
    retryDate = !setFileTime(call, SftpTime::Modify, *handle, true, modified, true);
    if (retryDate) {
      log.logError(
          "Failed to preserve the last-mod date/time for the uploaded file.  Will retry after closing the "
          "handle.");
    }
  }
  if (!getSshTransport()) return false;
  success = closeTransfer(call, *handle, quiet, success);
  if (success) uploadedWhole(remotePath);
  if (success && retryDate) {
    log.logInfo("Retrying to set the last-mod date/time..");
    if (!setFileTime(call, SftpTime::Modify, remotePath, false,
                     QuorvanSysTime::fromUnixTime(status->modified), true)) {
      log.logError("Unable to preserve the last-mod date/time for the uploaded file.");
    }
  }
  return success;
}

bool ClsSFtp::ResumeUploadFileByName(Text remotePath, Text localPath, ProgressEvent* events) {
  Call call{*this, "ResumeUploadFileByName", events};
  m_xferByteCount = 0;
  if (!call.checkReady()) return false;
  LogBase& log = call.log();
  log.logData("remoteFilepath", remotePath);
  log.logData("localFilepath", localPath);

  log.logInfo("Resuming upload.  Getting remote file size..");
  std::optional<SFtpFileAttr> attrs = fetchAttributes(call, remotePath, true, false, false, false, false);
  // Only the server's word that the file is missing makes it missing: a time-out is no such word.
  if (!attrs && !isMissing(m_lastStatusCode)) return call.fail("Cannot tell whether the remote file exists.");
  if (attrs && m_unconfirmedUploads.contains(std::string_view{remotePath})) {
    log.logInfo(
        "The last upload of this file stopped where its size could not be set to what the server "
        "confirmed: sending it whole.");
    attrs.reset();
  }
  const uint64_t remoteSize = attrs ? attrs->size : 0;

  treadLightlyIfNeeded(call);
  _qvFileDataSource source;
  if (!source.openDataSourceFile(localPath, log)) return call.fail("Failed to create data source");
  // Compared with what the server holds: measured, as the system's size may be wrong.
  const std::optional<uint64_t> measured = source.measureSize(log);
  if (!measured) return call.fail();
  const uint64_t localSize = *measured;
  if (attrs && !copyFitsSource(ResumeTarget::Remote, remoteSize, localSize, log)) return call.fail();
  if (attrs && remoteSize == localSize) {
    log.logInfo("Local file size already equal or larger than remote file size.");
    return call.finish(true);
  }

  const std::string local{localPath};
  uint32_t statusCode = 0;
  std::optional<std::string> handle =
      attrs ? openFile(call, remotePath, "readWrite", "openOrCreate", &local, false, &statusCode)
            : openFile(call, remotePath, "writeOnly", "createTruncate", &local, false, &statusCode);
  if (!handle && attrs && isMissing(static_cast<int>(statusCode))) {
    log.logError("Remote file does not exist. Retrying with writeOnly instead of readWrite...");
    handle = openFile(call, remotePath, "writeOnly", "createTruncate", &local, false);
  }
  if (!handle) return call.fail();

  if (remoteSize > 0 && !source.seekAbsolute(remoteSize, log)) {
    (void)closeHandle(call, *handle, true);
    return call.fail("Failed to seek ahead on local file.");
  }
  log.logDataLong("numBytesToUpload", static_cast<int64_t>(localSize - remoteSize));
  call.monitor()->progressReset(static_cast<int64_t>(localSize));
  call.monitor()->consumeProgressNoHeartbeat(static_cast<int64_t>(remoteSize));
  source.setProgressMode(true);
  bool success = writeHandle(call, *handle, remoteSize, source) && source.keptItsSize(localSize, log);
  if (!getSshTransport()) return call.fail();
  success = closeTransfer(call, *handle, false, success);
  if (success) uploadedWhole(remotePath);
  return call.finish(success);
}

bool ClsSFtp::UploadFile(Text handle, Text localPath, ProgressEvent* events) {
  Call call{*this, "UploadFile", events};
  m_xferByteCount = 0;
  if (!call.checkReady()) return false;
  call.log().logData("handle", handle);
  call.log().logData("fromPath", localPath);
  const SftpLastRead* record = findHandle(handle, call.log());
  if (!record) return call.fail();

  treadLightlyIfNeeded(call);
  _qvFileDataSource source;
  if (!source.openDataSourceFile(localPath, call.log())) return call.fail("Failed to create data source");
  const std::optional<uint64_t> size = source.measureSize(call.log());
  if (!size) return call.fail();
  call.monitor()->progressReset(static_cast<int64_t>(*size));
  source.setProgressMode(true);
  return call.finish(writeHandle(call, handle, record->nextWriteOffset, source) &&
                     source.keptItsSize(*size, call.log()));
}

bool ClsSFtp::uploadFromMemory(Call& call, std::string_view remotePath, ByteView bytes) {
  LogBase& log = call.log();
  const LogContextExitor context{log, "uploadFileFromDb"};
  log.logData("remoteFilePath", remotePath);
  const bool isDevart = containsSubstringNoCase(m_serverIdentifier, "Devart");
  const std::optional<std::string> handle =
      openFile(call, remotePath, isDevart ? "readWrite" : "writeOnly", "createTruncate", nullptr, false);
  if (!handle) return log.fail("Failed to open remote file.");

  _qvMemoryDataSource source{bytes};
  call.monitor()->progressReset(static_cast<int64_t>(bytes.size()));
  source.setProgressMode(true);
  bool success = writeHandle(call, *handle, 0, source);
  if (!success) log.logError("Failed to upload file.");
  if (!getSshTransport()) return false;
  success = closeTransfer(call, *handle, false, success);
  if (success) uploadedWhole(remotePath);
  return success;
}

bool ClsSFtp::UploadBd(ClsBinData& data, Text remotePath, ProgressEvent* events) {
  Call call{*this, "UploadBd", events};
  m_xferByteCount = 0;
  return call.finish(call.checkReady() && uploadFromMemory(call, remotePath, data.data()));
}

bool ClsSFtp::UploadSb(ClsStringBuilder& text, Text remotePath, Text charset, bool includeBom,
                       ProgressEvent* events) {
  Call call{*this, "UploadSb", events};
  m_xferByteCount = 0;
  if (!call.checkReady()) return false;
  if (!CharsetNaming::isKnownCharset(charset)) {
    call.log().logData("invalidCharset", charset);
    return call.fail("Unknown charset.");
  }
  DataBuffer bytes;
  if (!XString{text.view()}.getConvertedByName(charset, bytes, includeBom)) {
    call.log().logData("charset", charset);
    return call.fail("Failed to get StringBuilder contents in specified charset.");
  }
  return call.finish(uploadFromMemory(call, remotePath, bytes));
}

}  // namespace quorvan
