// Downloads: a remote file to a local file or to memory.
#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "core/ascii.h"
#include "core/hex.h"
#include "files/fs/file_sys.h"
#include "files/io/file_output.h"
#include "files/io/memory_output.h"
#include "text/convert/charset_naming.h"
#include "transfer/resume_sizes.h"
#include "transfer/sftp/sftp_call.h"
#include "transfer/sftp/sftp_server_quirks.h"
#include "transfer/sftp/sftp_transfer.h"

namespace quorvan {
namespace {

// The size that a download can rely on: that of a regular file, unless the caller said to read to the end.
// With `explain`, the log says why there is none; without attributes, the caller says it.
std::optional<uint64_t> knownSize(const std::optional<SFtpFileAttr>& attrs, bool explain, LogBase& log) {
  // With no attributes this returns in silence, so each caller logs its own reason for reading to
  // the end.
  if (!attrs) return std::nullopt;
  const bool verbose = explain && log.isVerbose();
  // A size of 0 is treated like a missing one. The read then runs until the server's EOF, so a
  // file that reports 0 but has contents is still fetched, and a truly empty one ends at its first
  // EOF.
  if (!attrs->hasSize || attrs->size == 0) {
    if (explain) log.logInfo("SFTP server did not provide remote file size.");
    return std::nullopt;
  }
  // None is accepted along with Regular, so attributes that name no type can still supply a size.
  // For a directory or a link the number would say nothing about how many bytes a read yields.
  const SftpFileType type = attrs->fileType();
  if (type != SftpFileType::Regular && type != SftpFileType::None) {
    if (verbose) log.logInfo("The SFTP server responded with invalid file information.");
    return std::nullopt;
  }
  // Tested last, so the log line below appears just when there was a usable size to ignore.
  if (log.hasOption("IgnoreRemoteFileSize")) {
    if (verbose)
      log.logInfo("Ignoring remote file size as provided by the server and reading until the EOF.");
    return std::nullopt;
  }
  return attrs->size;
}

constexpr std::string_view noAttributes =
    "Remote file size is unknown because attributes could not be retrieved.";

// A name that a server listed is reached again from the walk's root, as it was written.
void setLocalTimes(std::string_view path, const SFtpFileAttr& attrs, std::optional<std::string_view> root,
                   LogBase& log) {
  // Without a modification time nothing is touched, even when an access time came. With one, a
  // missing access time takes the same value, since both are set in one call.
  const std::optional<int64_t> modified = attrs.getUnixTime(SftpTime::Modify);
  if (!modified) return;
  const int64_t accessed = attrs.getUnixTime(SftpTime::Access).value_or(*modified);
  log.logInfo("Setting file times...");
  // The result is logged and not returned: a download whose contents arrived still succeeds when
  // its times cannot be set.
  if (!(root ? FileSys::setOutsideFileTimes(*root, path, {accessed}, {*modified}, log)
             : FileSys::setFileTimes(path, {accessed}, {*modified}, log)))
    log.logError("Failed to set the local file's times.");
}

}  // namespace

// The one read path that the downloads here share. A missing count means reading until the
// server's EOF. The handle is decoded from its hexadecimal text and not looked up in m_handles, so
// text that decodes goes to the server as it is. On failure the caller learns the reason from the
// last status and the log.
bool ClsSFtp::readHandle(Call& call, std::string_view handle, uint64_t offset, std::optional<uint64_t> count,
                         bool sizeIsKnown, _qvOutput& output, bool* sawEof) {
  LogBase& log = call.log();
  DataBuffer handleBytes;
  // Blanks around the handle are tolerated. An empty or malformed one is refused before the
  // channel is asked for, so nothing goes on the wire.
  if (trimmed(handle).empty() || !hexDecodeToDb(trimmed(handle), handleBytes)) {
    return log.fail("The handle is not the hexadecimal text of a handle.", "handle", handle);
  }
  SftpChannel* channel = call.channel();
  if (!channel) return false;
  const SftpReadLimits limits = sftpReadLimits(m_serverIdentifier.view(), m_session->cozServer);
  if (log.isVerbose() && !limits.note.empty()) log.logInfo(limits.note);
  // Only a whole file is read to its end: a read of so many bytes by handle stays what it asked for.
  if (limits.readToEnd && sizeIsKnown) {
    // Both are this method's own copies. The callers still compare the bytes that arrived with the
    // size they know, so reading to the end does not skip their check.
    count.reset();
    sizeIsKnown = false;
  }
  if (log.isVerbose()) log.logDataBool("readUntilEnd", !count.has_value());

  SftpReadPipeline reader{*channel, handleBytes, limits, timeoutMs(), &m_xferByteCount};
  const bool success = reader.run({offset, count, sizeIsKnown}, output, call.sp, log);

  const SftpTransferResult& result = reader.result();
  // Reported on failure too, since an EOF may come before the run fails for another reason.
  if (sawEof) *sawEof = result.sawEof;
  // The EOF is noted before a refusal is looked at, so when both occurred the refusal is the
  // status that remains.
  if (result.sawEof) noteStatus(static_cast<uint32_t>(SftpStatus::Eof), {});
  if (result.failStatus) {
    noteStatus(*result.failStatus, result.failMessage);
    const LogContextExitor context{log, "StatusResponseFromServer"};
    log.logData("Request", "FXP_READ");
    log.logData("StatusCode", fxStatusName(*result.failStatus));
    log.logData("StatusMessage", result.failMessage);
  }
  // Here the server gave no refusal of its own. An abort costs the connection, and an error other
  // than a timeout is handled as an unanswered request. Other failures leave the connection alone
  // here.
  if (!success && !result.failStatus) {
    if (call.sp.aborted || call.monitor()->isAborted(log)) {
      // The replies still on their way would answer the next call.
      log.logInfo("The application must reconnect and re-authenticate after aborting.");
      // The session can be gone from here on, which is why the callers test getSshTransport()
      // before they close the remote handle.
      dropConnection();
    } else if (call.sp.hasNonTimeoutError()) {
      failedReply(call, unanswered("FXP_READ"));
    }
  }
  return success;
}

bool ClsSFtp::DownloadFileByName(Text remotePath, Text localPath, ProgressEvent* events) {
  Call call{*this, "DownloadFileByName", events};
  // Reset ahead of the readiness check, so a call that fails early does not report the byte count
  // of the transfer before it.
  m_xferByteCount = 0;
  if (!call.checkReady()) return false;
  if (m_session->cozServer) call.log().logInfo("The server is an IBM mainframe...");
  return call.finish(downloadFileByName(call, remotePath, localPath, false, false));
}

bool ClsSFtp::ResumeDownloadFileByName(Text remotePath, Text localPath, ProgressEvent* events) {
  Call call{*this, "ResumeDownloadFileByName", events};
  m_xferByteCount = 0;
  return call.finish(call.checkReady() && downloadFileByName(call, remotePath, localPath, true, false));
}

// Opens the remote file, learns its size from the open handle, prepares the local file, reads,
// checks the result twice, commits, and sets the times last. With `root` the local path is
// resolved from that directory, for names that came from the server. `quiet` drops most log lines
// and also leaves the progress total to the caller.
bool ClsSFtp::downloadFileByName(Call& call, std::string_view remotePath, std::string_view localPath,
                                 bool resume, bool quiet, std::optional<std::string_view> root) {
  LogBase& log = call.log();
  const LogContextExitor context{log, "downloadFileByName"};
  if (!quiet) {
    log.logData("fromFilePath", remotePath);
    log.logData("toFilePath", localPath);
  }
  const std::optional<std::string> handle =
      openFile(call, remotePath, "readOnly", "openExisting", nullptr, quiet);
  if (!handle) return false;

  // The flag is kept in the session, so later downloads over the same connection, downloadToDb
  // included, skip the attributes as well.
  if (sftpDownloadSkipsAttributes(m_serverIdentifier.view())) m_session->noAttrFetch = true;
  // The attributes of the open file: the cache, or another file by the same name, cannot be trusted here.
  const bool fetch = !m_session->noAttrFetch;
  if (!fetch) log.logInfo("Choosing not to fetch file attributes.  Will download until the EOF is received.");
  const std::optional<SFtpFileAttr> attrs =
      fetch ? fetchAttributes(call, *handle, true, true, !m_preserveDate, false, true) : std::nullopt;
  // The session is tested again because the attribute request just before may have failed and
  // taken the connection with it.
  if (!attrs && !quiet && m_session && !m_session->cozServer) log.logInfo(noAttributes);
  const std::optional<uint64_t> size = knownSize(attrs, !quiet, log);
  if (!quiet) {
    if (size) {
      log.logDataLong("remoteFileSize", static_cast<int64_t>(*size));
    } else {
      log.logInfo("Reading until end of file..");
    }
  }

  // Every return below goes through this, so the remote handle is not left open on an error path.
  // The result of the close is ignored: a complete local file stays a success when the server
  // refuses the close, and after a failure closeTransfer keeps the status of the failure.
  const auto finish = [&](bool success) {
    if (getSshTransport()) (void)closeTransfer(call, *handle, true, success);
    return success;
  };

  OutputFile output;
  uint64_t start = 0;
  if (resume) {
    if (!output.openForAppend(localPath, log)) return finish(false);
    // The length already on disk is the offset to resume from. The bytes themselves are not
    // compared with the remote ones, so a resume relies on the local file being a true beginning
    // of the remote file.
    const std::optional<uint64_t> localSize = FileSys::fileSize64(localPath, log);
    if (!localSize) return finish(log.fail("Failed to get local file size for resuming download."));
    start = *localSize;
    if (!quiet) log.logDataLong("startingLocalFileSize", static_cast<int64_t>(start));
    if (size && !copyFitsSource(ResumeTarget::Local, start, *size, log)) {
      (void)output.commit(log);
      return finish(false);
    }
    // Nothing is left to fetch, so no read request is sent, and the commit alone decides the
    // result.
    if (size && start == *size) {
      log.logInfo("Local file size is already equal or greater than remote file size");
      return finish(output.commit(log));
    }
  } else if (root ? !FileSys::createOutsideName(*root, localPath, output, log)
                  : !output.create(localPath, log)) {
    return finish(log.fail("Failed to create output file on local filesystem."));
  }

  // The part still missing: with 600 of 1000 bytes on disk, start is 600 and count 400. The
  // subtraction is unsigned and relies on copyFitsSource having refused a local file longer than
  // the remote one. Without a size the count is empty and the EOF ends the read.
  const std::optional<uint64_t> count = size ? std::optional{*size - start} : std::nullopt;
  // A synchronisation counts the whole tree as one amount of work.
  if (!quiet) call.monitor()->progressReset(static_cast<int64_t>(count.value_or(0)));
  output.setProgressMode(true);
  bool success = readHandle(call, *handle, start, count, size.has_value(), output);
  const uint64_t written = output.getNumBytesWritten();
  // Compares this run's bytes with the missing part and not with the whole size: 400 in the
  // example above. Without a count there is nothing to compare with, and the EOF alone marks the
  // end.
  if (success && count && written != *count) {
    log.logDataLong("numBytesExpected", static_cast<int64_t>(*count));
    log.logDataLong("numBytesSentToOutput", static_cast<int64_t>(written));
    success = log.fail("Num bytes sent to output was not equal to the expected number.");
  }
  if (!success) {
    // A resumed file keeps what arrived; a new one leaves an earlier file as it was.
    if (resume) (void)output.commit(log);
    return finish(false);
  }
  // The file that was written, by its handle: its name may lead elsewhere by now. A pipe or a device there
  // has no size to check.
  const std::optional<platform::FileStatus> target = output.handle().getStatus();
  // A second check, on the whole file this time. A resume must reach the full 1000 bytes, of which
  // just 400 were counted above.
  if (size && target && target->kind == platform::FileKind::Regular) {
    if (!quiet) log.logInfo("Verifying local output file size...");
    const std::optional<uint64_t> localSize = output.handle().getFileSize64(log);
    if (!quiet) {
      log.logDataLong("localFileSizeAfterDownload", static_cast<int64_t>(localSize.value_or(0)));
      log.logDataLong("expectedFileSizeAfterDownload", static_cast<int64_t>(*size));
    }
    // Two optionals are compared, so a length that could not be read differs from any size and
    // fails the download too.
    if (localSize != size) {
      if (resume) (void)output.commit(log);
      return finish(log.fail("Local file size not equal to the expected size!"));
    }
    if (!quiet) log.logInfo("Good. The local file is the expected size.");
  }
  if (!quiet) log.logInfo("Closing local output file...");
  if (!output.commit(log)) return finish(false);
  // Done after the commit because the times are set by name, and a write after that would move the
  // modification time again.
  if (m_preserveDate && attrs) setLocalTimes(localPath, *attrs, root, log);
  return finish(true);
}

// Works on a handle that the script opened, and leaves it open for the script to close. Unlike
// downloadFileByName it checks the byte count but not the length of the file on disk.
bool ClsSFtp::DownloadFile(Text handle, Text localPath, ProgressEvent* events) {
  Call call{*this, "DownloadFile", events};
  m_xferByteCount = 0;
  if (!call.checkReady()) return false;
  LogBase& log = call.log();
  log.logData("handle", handle);
  log.logData("toFilename", localPath);
  if (trimmed(handle).empty()) return call.fail("Handle argument is a zero-length string.");

  const std::optional<SFtpFileAttr> attrs =
      fetchAttributes(call, handle, true, true, !m_preserveDate, false, false);
  if (!attrs) {
    log.logInfo(
        "Unable to get file size information from open handle.  Proceeding without the ability to monitor "
        "progress.");
    log.logInfo(
        "IMPORTANT: The DownloadFile method expects a handle, not a filename.  The handle must have been "
        "obtained from a previous call to OpenFile.");
  }
  const std::optional<uint64_t> size = knownSize(attrs, true, log);
  if (!size) {
    if (!attrs) log.logInfo("SFTP server did not provide remote file size.");
    log.logInfo("Reading until end of file...");
  }

  OutputFile output;
  if (!output.create(localPath, log)) return call.fail("Failed to create output file on local filesystem.");
  call.monitor()->progressReset(static_cast<int64_t>(size.value_or(0)));
  output.setProgressMode(true);
  bool success = readHandle(call, handle, 0, size, size.has_value(), output);
  if (success && size && output.getNumBytesWritten() != *size) {
    success = log.fail("Num bytes sent to output was not equal to the expected number.");
  }
  // A short or failed read skips the commit, so the new output is given up and the call fails.
  success = success && output.commit(log);
  if (success && m_preserveDate && attrs) setLocalTimes(localPath, *attrs, std::nullopt, log);
  return call.finish(success);
}

// Appends to `out`. Nothing here takes back what a failed read has added, so a caller that needs
// all or nothing must pass a buffer of its own, as DownloadSb does.
bool ClsSFtp::downloadToDb(Call& call, std::string_view remotePath, DataBuffer& out) {
  LogBase& log = call.log();
  const LogContextExitor context{log, "downloadToDb"};
  log.logData("remoteFilePath", remotePath);
  const std::optional<std::string> handle =
      openFile(call, remotePath, "readOnly", "openExisting", nullptr, false);
  if (!handle) return false;

  const std::optional<SFtpFileAttr> attrs =
      m_session->noAttrFetch ? std::nullopt : fetchAttributes(call, *handle, true, true, true, false, true);
  if (!attrs) log.logInfo(noAttributes);
  const std::optional<uint64_t> size = knownSize(attrs, true, log);
  if (size) {
    log.logDataLong("remoteFileSize", static_cast<int64_t>(*size));
  } else {
    log.logInfo("Reading until end of file..");
  }

  // Contents that were there before are kept, and just the growth is compared with the remote
  // size: with 100 bytes before and a file of 50, the buffer must end at 150.
  const size_t before = out.size();
  OutputDataBuffer output{out};
  (void)output.seekToEnd(log);
  call.monitor()->progressReset(static_cast<int64_t>(size.value_or(0)));
  output.setProgressMode(true);
  bool success = readHandle(call, *handle, 0, size, size.has_value(), output);
  if (success && size && out.size() - before != *size) {
    success = log.fail("Num bytes sent to output was not equal to the expected number.");
  }
  if (getSshTransport()) (void)closeTransfer(call, *handle, true, success);
  return success;
}

bool ClsSFtp::DownloadBd(Text remotePath, ClsBinData& data, ProgressEvent* events) {
  Call call{*this, "DownloadBd", events};
  m_xferByteCount = 0;
  return call.finish(call.checkReady() && downloadToDb(call, remotePath, data.data()));
}

bool ClsSFtp::DownloadSb(Text remotePath, Text charset, ClsStringBuilder& text, ProgressEvent* events) {
  Call call{*this, "DownloadSb", events};
  m_xferByteCount = 0;
  if (!call.checkReady()) return false;
  // A buffer of its own, so a download that breaks off or does not decode leaves `text` unchanged.
  DataBuffer bytes;
  if (!downloadToDb(call, remotePath, bytes)) return call.fail();
  const std::optional<XString> decoded = [&]() -> std::optional<XString> {
    // The charset name is examined once the bytes are here. An unknown name ends in the same
    // failure as bytes that cannot be decoded.
    if (!CharsetNaming::isKnownCharset(charset)) return std::nullopt;
    return charsetBytesToText(charset, bytes, call.log());
  }();
  if (!decoded) {
    call.log().logInfo("The file was successfully downloaded, but...");
    return call.fail("Failed to append from the specified charset.");
  }
  text.append(decoded->view());
  return call.finish(true);
}

}  // namespace quorvan
