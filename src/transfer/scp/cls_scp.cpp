// The Scp object, and the transfers of one file.
#include "transfer/scp/cls_scp.h"

#include <algorithm>
#include <charconv>

#include "basics/cls_bin_data.h"
#include "core/ascii.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "files/io/file_output.h"
#include "files/io/file_source.h"
#include "files/io/memory_output.h"
#include "files/io/memory_source.h"
#include "net/ssh/cls_ssh.h"
#include "runtime/method_frame.h"
#include "text/codecs/cls_encode.h"
#include "text/convert/charset_naming.h"

namespace quorvan {
namespace {

// The remote directory with its separator, and the file name.
std::pair<std::string, std::string> splitRemotePath(std::string_view path) {
  // "docs/a.txt" splits into "docs/" and "a.txt". A bare "a.txt" leaves no directory, so "."
  // stands in and the remote command still has a target to name.
  const std::string_view name = _qvFilePath::getFinalPathPart(path);
  std::string directory{path.substr(0, path.size() - name.size())};
  if (directory.empty()) directory = ".";
  return {directory, std::string{name}};
}

}  // namespace

bool ClsScp::UseSsh(ClsSsh& ssh) {
  MethodFrame call{*this, "UseSsh"};
  // Passing the same object again changes nothing, so a StderrToStdout that the caller has set on
  // it since then is left as it is.
  if (m_ssh.get() != &ssh) {
    m_ssh = Ref<ClsSsh>{&ssh};
    // The server's complaints must stay out of the SCP stream.
    ssh.put_StderrToStdout(false);
  }
  return call.finish(true);
}

// Each transfer asks here anew, so a connection lost between two calls is noticed before a channel
// is opened. The order of the tests decides which reason is logged.
Ref<SshTransport> ClsScp::transport(LogBase& log) {
  if (!m_ssh) return log.fail("No SSH object has been set.  Must call UseSsh first.");
  Ref<SshTransport> transport = m_ssh->getSshTransport();
  if (!transport || !transport->isConnected()) return log.fail("The Ssh object is not connected.");
  if (!transport->isAuthenticated()) return log.fail("The Ssh object has not authenticated.");
  return transport;
}

// `options` goes into the remote command line unquoted, so it must come from constants in the
// code; just `argument` may hold a caller's text. m_ssh is used without a test, so transport()
// must have succeeded first.
std::unique_ptr<ScpStream> ClsScp::start(const Ref<SshTransport>& transport, std::string_view options,
                                         std::string_view argument, SocketParams& sp, LogBase& log) {
  const std::optional<std::string> quoted = scpCommandArgument(argument, log);
  if (!quoted) return nullptr;
  return ScpStream::start(transport, "scp " + std::string{options} + " " + *quoted, get_SendEnv().getUtf8(),
                          static_cast<uint32_t>(m_ssh->get_IdleTimeoutMs()), sp, log);
}

XString ClsScp::get_SyncedFiles() const {
  const CritSecExitor lock{*this};
  // addSyncedFile ends each path with CRLF; trimming takes the last one off, so the caller gets
  // separators between paths and none at the end.
  return std::string{trimmed(m_syncedFiles)};
}

XString ClsScp::get_SendEnv() const {
  const CritSecExitor lock{*this};
  // The returned copy is made before the lock is released, so a setter on another thread cannot
  // change the text halfway through.
  return m_sendEnv;
}

void ClsScp::put_SendEnv(Text text) {
  const CritSecExitor lock{*this};
  m_sendEnv = text.getUtf8();
}

XString ClsScp::get_SyncMustMatch() const {
  const CritSecExitor lock{*this};
  return m_syncMustMatch;
}

// The pattern texts are stored as given. syncFilter reads all four when a tree walk starts, so a
// change made during a walk counts from the next walk on.
void ClsScp::put_SyncMustMatch(Text text) {
  const CritSecExitor lock{*this};
  m_syncMustMatch = text.getUtf8();
}

XString ClsScp::get_SyncMustMatchDir() const {
  const CritSecExitor lock{*this};
  return m_syncMustMatchDir;
}

// Directory patterns are tested against one directory name at a time, not against a path, and the
// root of a tree is not tested at all.
void ClsScp::put_SyncMustMatchDir(Text text) {
  const CritSecExitor lock{*this};
  m_syncMustMatchDir = text.getUtf8();
}

XString ClsScp::get_SyncMustNotMatch() const {
  const CritSecExitor lock{*this};
  return m_syncMustNotMatch;
}

void ClsScp::put_SyncMustNotMatch(Text text) {
  const CritSecExitor lock{*this};
  m_syncMustNotMatch = text.getUtf8();
}

XString ClsScp::get_SyncMustNotMatchDir() const {
  const CritSecExitor lock{*this};
  return m_syncMustNotMatchDir;
}

void ClsScp::put_SyncMustNotMatchDir(Text text) {
  const CritSecExitor lock{*this};
  m_syncMustNotMatchDir = text.getUtf8();
}

// Both sync calls store an empty text here when they begin, so the list tells of the latest sync
// alone.
void ClsScp::put_SyncedFiles(Text text) {
  const CritSecExitor lock{*this};
  m_syncedFiles = text.getUtf8();
}

XString ClsScp::get_UnixPermOverride() const {
  const CritSecExitor lock{*this};
  return m_permOverrideText;
}

void ClsScp::put_UnixPermOverride(Text text) {
  const CritSecExitor lock{*this};
  m_permOverrideText = trimmed(text.getUtf8());
  // The old value goes first, so an empty or rejected text leaves no override behind.
  m_permOverride.reset();
  if (m_permOverrideText.empty()) return;
  // from_chars stops quietly at the first character that it cannot use: "648" would be read as
  // 064. Testing the characters as well rejects such a text as a whole.
  const bool isOctal =
      std::ranges::all_of(m_permOverrideText, [](char c) { return (c >= '0' && c <= '7') || c == ' '; });
  uint32_t permissions = 0;
  const char* begin = m_permOverrideText.data();
  const auto [end, error] = std::from_chars(begin, begin + m_permOverrideText.size(), permissions, 8);
  // A number too large for 32 bits is refused too. The text is cleared along with the value, so
  // the getter shows an empty string for a rejected setting, while "644" is kept and gives 0644.
  if (!isOctal || error != std::errc{} || end == begin) {
    m_permOverrideText.clear();
    return;
  }
  m_permOverride = permissions;
}

std::optional<uint32_t> ClsScp::permissionOverride() const {
  const CritSecExitor lock{*this};
  // Without an override each upload has its own default: UploadFile takes the local file's
  // permissions, uploadData takes 0644.
  return m_permOverride;
}

// The sink's side of one file: ready, the announcement, which must be a file, ready, the data.
bool ClsScp::downloadTo(MethodFrame& call, std::string_view remotePath, _qvOutput& output,
                        ScpFileInfo& info) {
  LogBase& log = call.log();
  const Ref<SshTransport> connection = transport(log);
  if (!connection) return false;
  SocketParams sp{call.monitor()};
  log.logData("remotePath", remotePath);
  // -f makes the remote scp the sender, and -p makes it send the file's times ahead of the
  // announcement.
  const std::unique_ptr<ScpStream> scp = start(connection, "-pf", remotePath, sp, log);
  if (!scp) return false;

  // A zero byte is the sink's go-ahead. The view is given its length of 1, because a view made
  // from the bare literal would end at the zero and be empty.
  bool success = scp->send(std::string_view{"\0", 1}, sp, log) && scp->receiveFileInfo(info, sp, log);
  if (success && !info.warning.empty()) {
    success = false;
  } else if (success && (info.isDirectory || info.isEndOfDirectory)) {
    success = log.fail("The server announced a directory where a file was asked for.");
  }
  if (success) {
    // The size is known from the announcement alone, so the progress scale can be set here and no
    // earlier. The zero byte sent next accepts the file and lets its data come.
    call.monitor()->progressReset(static_cast<int64_t>(info.fileSize));
    output.setProgressMode(true);
    success =
        scp->send(std::string_view{"\0", 1}, sp, log) && scp->receiveFileData(info.fileSize, output, sp, log);
  }
  // Stderr is taken whether or not the transfer worked, as it often holds the server's reason. It
  // is taken again below, since more may arrive while the channel closes.
  if (const std::string errors = scp->takeStderr(); !errors.empty())
    log.logData("scp_errors1", trimmed(errors));
  if (success) {
    (void)scp->send(std::string_view{"\0", 1}, sp, log);
    // By now the output has all the data, so trouble in closing is logged but does not turn the
    // download into a failure.
    if (!scp->finish(false, sp, log)) log.logError("SCP failed to receive until channel close.");
  }
  if (const std::string errors = scp->takeStderr(); !errors.empty())
    log.logData("scp_errors2", trimmed(errors));
  return success;
}

void ClsScp::setReceivedMetadata(OutputFile& output, const ScpFileInfo& info, LogBase& log) {
  QuorvanHandle& file = output.handle();
  if (info.hasTimes) (void)file.setFileTimes({info.lastAccessTime}, {info.lastModTime}, log);
  // 0200 is the owner's write bit. When the server's mode lacks it, as 0444 does, all three write
  // bits are cleared locally: 0644 becomes 0444. The rest of the server's mode is not taken over,
  // and a failure here does not fail the download.
  if (!(info.permissions & 0200)) {
    if (const auto status = file.getStatus()) (void)file.setPermissions(status->permissions & ~0222u, log);
  }
}

bool ClsScp::DownloadFile(Text remotePath, Text localPath, ProgressEvent* events) {
  MethodFrame call{*this, "DownloadFile", events};
  LogBase& log = call.log();
  log.logData("localPath", localPath);
  // Both tests come before the output is created, so a missing connection or an unusable remote
  // path ends the call before the local side is touched.
  if (!transport(log) || !scpCommandArgument(remotePath, log)) return call.fail();

  // The local file takes the place of an earlier one only once the whole file has arrived.
  OutputFile output;
  if (!output.create(localPath, log)) return call.fail();
  ScpFileInfo info;
  if (!downloadTo(call, remotePath, output, info)) return call.fail();
  // Times and permissions are set ahead of the commit, so the file has them when it appears under
  // its final name.
  setReceivedMetadata(output, info, log);
  if (!output.commit(log)) return call.fail();
  return call.finish(true);
}

bool ClsScp::downloadData(MethodFrame& call, std::string_view remotePath, DataBuffer& out) {
  const LogContextExitor context{call.log(), "downloadData"};
  // Writing starts behind whatever `out` already holds, so DownloadBd appends to the caller's
  // data. Nothing here takes back bytes that were written before a failure.
  OutputDataBuffer output{out};
  (void)output.seekToEnd(call.log());
  ScpFileInfo info;
  return downloadTo(call, remotePath, output, info) || call.log().fail("receiveFile returned failure.");
}

bool ClsScp::DownloadBd(Text remotePath, ClsBinData& data, ProgressEvent* events) {
  MethodFrame call{*this, "DownloadBd", events};
  return call.finish(downloadData(call, remotePath, data.data()));
}

Partial<DataBuffer> ClsScp::DownloadBinary(Text remotePath, ProgressEvent* events) {
  MethodFrame call{*this, "DownloadBinary", events};
  Partial<DataBuffer> result;
  // The bytes go back to the caller even when the transfer failed, with `succeeded` telling the
  // two cases apart. The encoded and string forms return no value then.
  result.succeeded = downloadData(call, remotePath, result.value);
  return call.finish(std::move(result));
}

std::optional<XString> ClsScp::DownloadBinaryEncoded(Text remotePath, Text encoding, ProgressEvent* events) {
  MethodFrame call{*this, "DownloadBinaryEncoded", events};
  DataBuffer bytes;
  if (!downloadData(call, remotePath, bytes)) return call.fail();
  return call.finish(std::optional<XString>{_clsEncode{encoding}.encode(bytes)});
}

std::optional<XString> ClsScp::DownloadString(Text remotePath, Text charset, ProgressEvent* events) {
  MethodFrame call{*this, "DownloadString", events};
  DataBuffer bytes;
  if (!downloadData(call, remotePath, bytes)) return call.fail();
  // An unknown name and bytes that do not convert give the same message; the logged charset marks
  // the first case.
  if (!CharsetNaming::isKnownCharset(charset)) {
    call.log().logData("charset", charset);
    return call.fail("Failed to convert received bytes from the indicated charset.");
  }
  std::optional<XString> text = charsetBytesToText(charset, bytes, call.log());
  if (!text) return call.fail("Failed to convert received bytes from the indicated charset.");
  return call.finish(std::move(text));
}

// The source's side of one file into the remote directory of `remotePath`.
bool ClsScp::upload(MethodFrame& call, std::string_view remotePath, _qvDataSource& source,
                    ScpFileInfo& info) {
  // The caller fills in `info` except for the name, which is set below. Its fileSize must match
  // what `source` delivers, because the server is told that length before the data.
  LogBase& log = call.log();
  const Ref<SshTransport> connection = transport(log);
  if (!connection) return false;
  // This is just a warning: the path is used as it was given.
  if (remotePath.find('\\') != std::string_view::npos) {
    log.logError(
        "Warning: Remote directory paths should typically use forward slash characters and not backslashes.");
  }
  const auto [directory, name] = splitRemotePath(remotePath);
  log.logData("remoteDir", directory);
  log.logData("remoteFilename", name);
  // The name travels inside a protocol line that a newline ends, so a name that would break that
  // line is refused before the remote program starts.
  if (!isScpSendableName(name)) {
    log.logData("remoteFilename", name);
    return log.fail("The file name cannot be sent in an SCP message.");
  }
  info.filename = name;
  const bool filenameOnly = log.hasOption("FilenameOnly");

  SocketParams sp{call.monitor()};
  call.monitor()->progressReset(static_cast<int64_t>(info.fileSize));
  // -t makes the remote scp the receiver. It normally gets the directory and learns the name from
  // the C line; with FilenameOnly the command names the file alone and the directory is left out.
  const std::unique_ptr<ScpStream> scp = start(connection, "-t", filenameOnly ? name : directory, sp, log);
  if (!scp) return false;
  bool sent = scp->sendFile(info, source, sp, log);
  if (sent && log.isVerbose()) log.logInfo("Waiting for the final response...");
  // The server's last status tells whether it stored the file, so having sent every byte is not
  // yet success. Unlike in a download, the result of finish counts here too.
  sent = sent && scp->readStatus(sp, log);
  if (const std::string errors = scp->takeStderr(); !errors.empty())
    log.logData("scp_errors", trimmed(errors));
  if (!sent) return false;
  return scp->finish(true, sp, log);
}

bool ClsScp::UploadFile(Text localPath, Text remotePath, ProgressEvent* events) {
  MethodFrame call{*this, "UploadFile", events};
  LogBase& log = call.log();
  log.logData("UnixPermOverride", get_UnixPermOverride());
  log.logData("localFilePath", localPath);
  log.logData("remoteFilePath", remotePath);
  if (!transport(log) || !scpCommandArgument(remotePath, log)) return call.fail();

  _qvFileDataSource source;
  if (!source.openDataSourceFile(localPath, log)) return call.fail();
  const std::optional<platform::FileStatus> status = source.getStatus();
  if (!status) return call.fail("Cannot read the local file's attributes.");
  // The C line gives the length before the data: it is measured, as the system's size may be wrong.
  const std::optional<uint64_t> size = source.measureSize(log);
  if (!size) return call.fail();
  // The mask keeps the nine permission bits, so a local 04755 is sent as 0755. An override is sent
  // as it was set, without the mask.
  ScpFileInfo info{.permissions = permissionOverride().value_or(status->permissions & 0777),
                   .lastModTime = status->modified,
                   .lastAccessTime = status->accessed,
                   .hasTimes = true,
                   .fileSize = *size};
  source.setProgressMode(true);
  // The size is checked once more after the upload, since the file may have changed while it was
  // being read; the call then fails although data has been sent.
  return call.finish(upload(call, remotePath, source, info) && source.keptItsSize(*size, log));
}

bool ClsScp::uploadData(MethodFrame& call, std::string_view remotePath, ByteView bytes) {
  LogBase& log = call.log();
  log.logData("remoteFilePath", remotePath);
  log.logDataLong("numBytesToUpload", std::ssize(bytes));
  // upload puts only the directory or only the name into the command, so the path as a whole is
  // tested here.
  if (!scpCommandArgument(remotePath, log)) return false;
  // Bytes in memory have no times of their own, so the current time serves as both.
  const int64_t now = QuorvanSysTime::getCurrentGmt().toUnixTime64();
  ScpFileInfo info{.permissions = permissionOverride().value_or(0644),
                   .lastModTime = now,
                   .lastAccessTime = now,
                   .hasTimes = true,
                   .fileSize = bytes.size()};
  _qvMemoryDataSource source{bytes};
  source.setProgressMode(true);
  return upload(call, remotePath, source, info);
}

bool ClsScp::UploadBd(Text remotePath, ClsBinData& data, ProgressEvent* events) {
  MethodFrame call{*this, "UploadBd", events};
  return call.finish(uploadData(call, remotePath, data.data()));
}

bool ClsScp::UploadBinary(Text remotePath, ByteView data, ProgressEvent* events) {
  MethodFrame call{*this, "UploadBinary", events};
  return call.finish(uploadData(call, remotePath, data));
}

bool ClsScp::UploadBinaryEncoded(Text remotePath, Text encodedData, Text encoding, ProgressEvent* events) {
  MethodFrame call{*this, "UploadBinaryEncoded", events};
  // Decoding comes before any contact with the server, so malformed text cannot leave a partial
  // remote file.
  const std::optional<DataBuffer> bytes = _clsEncode{encoding}.decode(encodedData, call.log());
  if (!bytes) return call.fail("The data could not be decoded.");
  return call.finish(uploadData(call, remotePath, *bytes));
}

bool ClsScp::UploadString(Text remotePath, Text text, Text charset, ProgressEvent* events) {
  MethodFrame call{*this, "UploadString", events};
  // What the charset cannot carry fails the upload rather than leaving the file without it.
  const std::optional<DataBuffer> bytes = stringToCharsetBytes(charset, text, call.log());
  if (!bytes) return call.fail();
  return call.finish(uploadData(call, remotePath, *bytes));
}

}  // namespace quorvan
