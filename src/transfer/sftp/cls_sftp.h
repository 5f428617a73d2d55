#pragma once

#include <map>
#include <memory>
#include <set>

#include "net/ssh/cls_ssh_client.h"
#include "net/ssh/negotiation.h"
#include "runtime/partial.h"
#include "text/strings/received_text.h"
#include "transfer/sftp/sftp_channel.h"
#include "transfer/sftp/sftp_file_attr.h"

namespace quorvan {

class ClsBinData;
class ClsDateTime;
class ClsSFtpDir;
class ClsSsh;
class HandleText;
class ClsStringBuilder;
class _qvDataSource;
class _qvOutput;
struct FileMatchingSpec;
struct SftpNameFilter;

// What is known of one open handle.
struct SftpLastRead {
  bool eof = false;
  bool lastReadFailed = false;
  uint32_t lastReadNumBytes = 0;
  uint64_t nextReadIdx = 0;
  uint64_t nextWriteOffset = 0;      // 0 also while it is unknown
  std::string path;                  // that the file or directory was opened by
  bool appends = false;              // opened to append: the server puts each write at the file's end
  ReceivedTextOrder textOrder;       // of the text reads under "utf-16" or "utf-32", taken by the first
  std::shared_ptr<HandleText> text;  // the text read so far at the position, while it goes on
};

// The class `SFtp`: one SSH connection with one SFTP session on it (versions 3 to 6). Requests are matched
// to their replies by id, so a late reply never answers a later call.
class ClsSFtp final : public _clsSshClient {
public:
  using Text = const XString&;
  using MaybeText = std::optional<XString>;
  using Bytes = Partial<DataBuffer>;

  ClsSFtp();
  ~ClsSFtp() override;

  // The session: cls_sftp.cpp

  bool Connect(Text hostname, int port, ProgressEvent* events);
  bool ConnectThroughSsh(ClsSsh& ssh, Text hostname, int port, ProgressEvent* events);
  bool InitializeSftp(ProgressEvent* events);
  void Disconnect();
  bool SendIgnore(ProgressEvent* events);
  MaybeText Add64(Text a, Text b);
  void ClearAccumulateBuffer();
  void ClearCache();
  void ClearSessionLog();

  // Files, handles and directories: cls_sftp_files.cpp

  MaybeText OpenFile(Text remotePath, Text access, Text createDisposition, ProgressEvent* events);
  bool CloseHandle(Text handle, ProgressEvent* events);
  MaybeText OpenDir(Text path, ProgressEvent* events);
  Ref<ClsSFtpDir> ReadDir(Text handle, ProgressEvent* events);
  bool CreateDir(Text path, ProgressEvent* events);
  bool RemoveDir(Text path, ProgressEvent* events);
  bool RemoveFile(Text path, ProgressEvent* events);
  bool RenameFileOrDir(Text oldPath, Text newPath, ProgressEvent* events);
  MaybeText RealPath(Text originalPath, Text composePath, ProgressEvent* events);
  MaybeText ReadLink(Text path, ProgressEvent* events);
  bool SymLink(Text oldPath, Text newPath, ProgressEvent* events);
  bool HardLink(Text oldPath, Text newPath, ProgressEvent* events);
  bool Fsync(Text handle, ProgressEvent* events);

  // Attributes: cls_sftp_attrs.cpp

  int FileExists(Text remotePath, bool followLinks, ProgressEvent* events);
  int GetFileSize32(Text pathOrHandle, bool followLinks, bool isHandle, ProgressEvent* events);
  int64_t GetFileSize64(Text pathOrHandle, bool followLinks, bool isHandle, ProgressEvent* events);
  MaybeText GetFileSizeStr(Text pathOrHandle, bool followLinks, bool isHandle, ProgressEvent* events);
  int GetFilePermissions(Text pathOrHandle, bool followLinks, bool isHandle, ProgressEvent* events);
  MaybeText GetFileOwner(Text pathOrHandle, bool followLinks, bool isHandle, ProgressEvent* events);
  MaybeText GetFileGroup(Text pathOrHandle, bool followLinks, bool isHandle, ProgressEvent* events);
  Ref<ClsDateTime> GetFileCreateDt(Text pathOrHandle, bool followLinks, bool isHandle, ProgressEvent* events);
  Ref<ClsDateTime> GetFileLastAccessDt(Text pathOrHandle, bool followLinks, bool isHandle,
                                       ProgressEvent* events);
  Ref<ClsDateTime> GetFileLastModifiedDt(Text pathOrHandle, bool followLinks, bool isHandle,
                                         ProgressEvent* events);
  MaybeText GetFileCreateTimeStr(Text pathOrHandle, bool followLinks, bool isHandle, ProgressEvent* events);
  MaybeText GetFileLastAccessStr(Text pathOrHandle, bool followLinks, bool isHandle, ProgressEvent* events);
  MaybeText GetFileLastModifiedStr(Text pathOrHandle, bool followLinks, bool isHandle, ProgressEvent* events);
  bool SetCreateDt(Text pathOrHandle, bool isHandle, ClsDateTime& dateTime, ProgressEvent* events);
  bool SetLastAccessDt(Text pathOrHandle, bool isHandle, ClsDateTime& dateTime, ProgressEvent* events);
  bool SetLastModifiedDt(Text pathOrHandle, bool isHandle, ClsDateTime& dateTime, ProgressEvent* events);
  bool SetCreateTimeStr(Text pathOrHandle, bool isHandle, Text dateTimeStr, ProgressEvent* events);
  bool SetLastAccessTimeStr(Text pathOrHandle, bool isHandle, Text dateTimeStr, ProgressEvent* events);
  bool SetLastModifiedTimeStr(Text pathOrHandle, bool isHandle, Text dateTimeStr, ProgressEvent* events);
  bool SetPermissions(Text pathOrHandle, bool isHandle, int permissions, ProgressEvent* events);
  bool SetOwnerAndGroup(Text pathOrHandle, bool isHandle, Text owner, Text group, ProgressEvent* events);
  bool CopyFileAttr(Text localFilename, Text remotePathOrHandle, bool isHandle, ProgressEvent* events);

  // Whole files: cls_sftp_download.cpp, cls_sftp_upload.cpp

  bool DownloadFileByName(Text remotePath, Text localPath, ProgressEvent* events);
  bool ResumeDownloadFileByName(Text remotePath, Text localPath, ProgressEvent* events);
  bool DownloadFile(Text handle, Text localPath, ProgressEvent* events);
  bool DownloadBd(Text remotePath, ClsBinData& data, ProgressEvent* events);
  bool DownloadSb(Text remotePath, Text charset, ClsStringBuilder& text, ProgressEvent* events);
  bool UploadFileByName(Text remotePath, Text localPath, ProgressEvent* events);
  bool ResumeUploadFileByName(Text remotePath, Text localPath, ProgressEvent* events);
  bool UploadFile(Text handle, Text localPath, ProgressEvent* events);
  bool UploadBd(ClsBinData& data, Text remotePath, ProgressEvent* events);
  bool UploadSb(ClsStringBuilder& text, Text remotePath, Text charset, bool includeBom,
                ProgressEvent* events);

  // By handle: cls_sftp_handles.cpp. An offset below 0 is the handle's own position.

  Bytes ReadFileBytes(Text handle, int numBytes, ProgressEvent* events);
  Bytes ReadFileBytes32(Text handle, int offset, int numBytes, ProgressEvent* events);
  Bytes ReadFileBytes64(Text handle, int64_t offset, int numBytes, ProgressEvent* events);
  Bytes ReadFileBytes64s(Text handle, Text offset, int numBytes, ProgressEvent* events);
  bool ReadFileBd(Text handle, int numBytes, ClsBinData& data, ProgressEvent* events);
  MaybeText ReadFileText(Text handle, int numBytes, Text charset, ProgressEvent* events);
  MaybeText ReadFileText32(Text handle, int offset, int numBytes, Text charset, ProgressEvent* events);
  MaybeText ReadFileText64(Text handle, int64_t offset, int numBytes, Text charset, ProgressEvent* events);
  MaybeText ReadFileText64s(Text handle, Text offset, int numBytes, Text charset, ProgressEvent* events);
  bool WriteFileBytes(Text handle, ByteView data, ProgressEvent* events);
  bool WriteFileBytes32(Text handle, int offset, ByteView data, ProgressEvent* events);
  bool WriteFileBytes64(Text handle, int64_t offset, ByteView data, ProgressEvent* events);
  bool WriteFileBytes64s(Text handle, Text offset, ByteView data, ProgressEvent* events);
  bool WriteFileBd(Text handle, ClsBinData& data, ProgressEvent* events);
  bool WriteFileText(Text handle, Text charset, Text text, ProgressEvent* events);
  bool WriteFileText32(Text handle, int offset, Text charset, Text text, ProgressEvent* events);
  bool WriteFileText64(Text handle, int64_t offset, Text charset, Text text, ProgressEvent* events);
  bool WriteFileText64s(Text handle, Text offset, Text charset, Text text, ProgressEvent* events);
  int AccumulateBytes(Text handle, int maxBytes, ProgressEvent* events);
  bool Eof(Text handle);
  bool LastReadFailed(Text handle);
  int LastReadNumBytes(Text handle);

  // Trees: cls_sftp_sync.cpp

  bool SyncTreeDownload(Text remoteRoot, Text localRoot, int mode, bool recurse, ProgressEvent* events);
  bool SyncTreeUpload(Text localRoot, Text remoteRoot, int mode, bool recurse, ProgressEvent* events);

  // Properties

  DataBuffer get_AccumulateBuffer() const { return locked(m_accumulateBuffer); }
  XString get_ClientIdentifier() const { return locked(m_settings.clientVersion); }
  void put_ClientIdentifier(Text text) { setLocked(m_settings.clientVersion, text.getUtf8()); }
  void put_ConnectTimeoutMs(int milliseconds) { _clsTcp::put_ConnectTimeoutMs(std::max(milliseconds, 0)); }
  int get_DisconnectCode() const { return m_disconnectCode; }
  XString get_DisconnectReason() const { return locked(m_disconnectReason); }
  bool get_EnableCache() const { return m_enableCache; }
  void put_EnableCache(bool on) { m_enableCache = on; }
  bool get_EnableCompression() const { return locked(m_settings.allowCompression); }
  void put_EnableCompression(bool on) { setLocked(m_settings.allowCompression, on); }
  XString get_FilenameCharset() const { return locked(m_filenameCharset); }
  void put_FilenameCharset(Text charset) { setLocked(m_filenameCharset, charset.getUtf8()); }
  XString get_ForceCipher() const { return locked(m_settings.forceCipher); }
  void put_ForceCipher(Text text) { setLocked(m_settings.forceCipher, text.getUtf8()); }
  bool get_ForceV3() const { return m_forceV3; }
  void put_ForceV3(bool on) { m_forceV3 = on; }
  XString get_HostKeyAlg() const { return locked(m_settings.preferRsaHostKey) ? "RSA" : "DSS"; }
  void put_HostKeyAlg(Text name);
  bool get_IncludeDotDirs() const { return m_includeDotDirs; }
  void put_IncludeDotDirs(bool on) { m_includeDotDirs = on; }
  int get_InitializeFailCode() const { return m_initializeFailCode; }
  XString get_InitializeFailReason() const { return locked(m_initializeFailReason); }
  bool get_KeepSessionLog() const { return locked(m_settings.keepSessionLog); }
  void put_KeepSessionLog(bool on);
  int get_LastStatusCode() const { return m_lastStatusCode; }
  XString get_LastStatusMessage() const { return locked(m_lastStatusMessage); }
  int get_MaxPacketSize() const { return m_maxPacketSize; }
  void put_MaxPacketSize(int size);
  bool get_PreserveDate() const { return m_preserveDate; }
  void put_PreserveDate(bool on) { m_preserveDate = on; }
  int get_ProtocolVersion() const { return static_cast<int>(locked(m_protocolVersion)); }
  XString get_ReadDirMustMatch() const { return locked(m_readDirMustMatch); }
  void put_ReadDirMustMatch(Text patterns) { setLocked(m_readDirMustMatch, patterns.getUtf8()); }
  XString get_ReadDirMustNotMatch() const { return locked(m_readDirMustNotMatch); }
  void put_ReadDirMustNotMatch(Text patterns) { setLocked(m_readDirMustNotMatch, patterns.getUtf8()); }
  XString get_ServerIdentifier() const { return locked(m_serverIdentifier); }
  XString get_SessionLog() const;
  bool get_SyncCreateAllLocalDirs() const { return m_syncCreateAllLocalDirs; }
  void put_SyncCreateAllLocalDirs(bool on) { m_syncCreateAllLocalDirs = on; }
  XString get_SyncDirectives() const { return locked(m_syncDirectives); }
  void put_SyncDirectives(Text text) { setLocked(m_syncDirectives, text.getUtf8()); }
  XString get_SyncedFiles() const { return locked(m_syncedFiles); }
  void put_SyncedFiles(Text text) { setLocked(m_syncedFiles, text.getUtf8()); }
  XString get_SyncMustMatch() const { return locked(m_syncMustMatch); }
  void put_SyncMustMatch(Text text) { setLocked(m_syncMustMatch, text.getUtf8()); }
  XString get_SyncMustMatchDir() const { return locked(m_syncMustMatchDir); }
  void put_SyncMustMatchDir(Text text) { setLocked(m_syncMustMatchDir, text.getUtf8()); }
  XString get_SyncMustNotMatch() const { return locked(m_syncMustNotMatch); }
  void put_SyncMustNotMatch(Text text) { setLocked(m_syncMustNotMatch, text.getUtf8()); }
  XString get_SyncMustNotMatchDir() const { return locked(m_syncMustNotMatchDir); }
  void put_SyncMustNotMatchDir(Text text) { setLocked(m_syncMustNotMatchDir, text.getUtf8()); }
  int get_UploadChunkSize() const { return m_uploadChunkSize; }
  void put_UploadChunkSize(int size);
  bool get_UtcMode() const { return m_utcMode; }
  void put_UtcMode(bool on) { m_utcMode = on; }
  int get_XferByteCount() const;
  int64_t get_XferByteCount64() const { return static_cast<int64_t>(m_xferByteCount.load()); }

  void put_SoRcvBuf(int size) override;
  void put_SoSndBuf(int size) override;
  void put_TcpNoDelay(bool on) override;
  void put_BandwidthThrottleUp(int bytesPerSec) override;
  void put_BandwidthThrottleDown(int bytesPerSec) override;

  size_t getMemoryUsage() const override { return m_accumulateBuffer.getCapacity(); }

  // Every call starts with no status, so that one that no status reply answers, or that is refused before
  // it starts, does not show an earlier call's.
  void callStarts() override { noteStatus(0, {}); }

private:
  class Call;
  struct Session;
  struct OpenResult;

  Ref<SshTransport> checkConnected(LogBase& log) override;
  void handleLostConnection(LogBase& log) override;
  void dropConnection();
  void releaseSession();
  bool connect(const ClsSsh* jump, std::string_view hostname, int port, Call& call);
  bool initSftp(Call& call);
  bool readVersion(Call& call);

  // The packet layer's helpers: cls_sftp_requests.cpp
  uint32_t timeoutMs() const;
  // False, with a log line naming the charset, for a path that `FilenameCharset` cannot carry.
  [[nodiscard]] bool packPath(ByteWriter& out, std::string_view path, LogBase& log) const;
  bool packPathOrHandle(ByteWriter& out, std::string_view pathOrHandle, bool isHandle, LogBase& log) const;
  // One request and the reply with its id. `sent` is logged once the request is on its way; `failure`, or
  // what `unanswered` makes of the request's name, when no reply came.
  std::optional<SftpReply> exchange(Call& call, SftpPacket type, ByteView body, std::string_view request,
                                    std::string_view sent = {});
  std::optional<SftpReply> exchangeOr(Call& call, SftpPacket type, ByteView body, std::string_view failure,
                                      std::string_view sent = {});
  static std::string unanswered(std::string_view request);
  void failedReply(Call& call, std::string_view failure);
  bool statusOf(Call& call, const SftpReply& reply, std::string_view request, bool quiet);
  bool statusRequest(Call& call, SftpPacket type, ByteView body, std::string_view request,
                     bool quiet = false);
  void noteStatus(uint32_t code, std::string_view message);
  bool hasExtension(std::string_view name) const;
  // The data of the server's extension of that name, if it announced one.
  std::optional<std::string> extensionValue(std::string_view name) const;

  // cls_sftp_files.cpp
  std::optional<std::string> openFile(Call& call, std::string_view path, std::string_view access,
                                      std::string_view disposition, const std::string* localFile, bool quiet,
                                      uint32_t* statusCode = nullptr);
  std::optional<std::string> openFileRequest(Call& call, std::string_view path, uint32_t access,
                                             uint32_t flags, const std::string* localFile, bool quiet);
  struct LocalAttrsSent;
  LocalAttrsSent openFileRequestOnce(Call& call, std::string_view path, uint32_t access, uint32_t flags,
                                     const std::string* localFile, bool quiet, uint32_t leaveOut,
                                     std::optional<std::string>& handle);
  bool closeHandle(Call& call, std::string_view handle, bool quiet);
  // Closes the handle of a read or a write, which `transferred` says went through; false when it or the close
  // failed.
  bool closeTransfer(Call& call, std::string_view handle, bool quiet, bool transferred);
  // `namedByServer`: the path is made of names that the server listed, in which a '\\' is a character of a
  // name and stays; otherwise it stands for '/', as in the caller's paths.
  std::optional<std::string> openDir(Call& call, std::string_view path, bool quiet,
                                     bool namedByServer = false);
  Ref<ClsSFtpDir> readDir(Call& call, std::string_view handle, const SftpNameFilter& filter, bool quiet);
  Ref<ClsSFtpDir> listDirectory(Call& call, std::string_view path, const SftpNameFilter& filter);
  bool createDir(Call& call, std::string_view path, bool quiet);
  bool removeFile(Call& call, std::string_view path, bool quiet);
  std::optional<std::string> realPath(Call& call, std::string_view path, std::string_view compose);
  SftpNameFilter listingFilter() const;
  SftpLastRead* findHandle(std::string_view handle, LogBase& log);
  bool mayRetryRelative() const { return m_homeIsRoot; }

  // cls_sftp_attrs.cpp
  std::optional<SFtpFileAttr> fetchAttributes(Call& call, std::string_view pathOrHandle, bool followLinks,
                                              bool isHandle, bool sizeOnly, bool useCache, bool quiet);
  std::optional<int64_t> getFileSize(Call& call, std::string_view pathOrHandle, bool followLinks,
                                     bool isHandle, bool useCache, bool quiet);
  bool getFileTime(Call& call, SftpTime which, std::string_view pathOrHandle, bool followLinks, bool isHandle,
                   QuorvanSysTime& date);
  MaybeText getFileTimeText(SftpTime which, std::string_view method, Text pathOrHandle, bool followLinks,
                            bool isHandle, ProgressEvent* events);
  Ref<ClsDateTime> getFileDt(SftpTime which, std::string_view method, Text pathOrHandle, bool followLinks,
                             bool isHandle, ProgressEvent* events);
  bool setFileTime(Call& call, SftpTime which, std::string_view pathOrHandle, bool isHandle,
                   const QuorvanSysTime& date, bool quiet = false);
  bool setTimeFromText(SftpTime which, std::string_view method, Text pathOrHandle, bool isHandle, Text text,
                       ProgressEvent* events);
  bool setStat(Call& call, std::string_view pathOrHandle, bool isHandle, const SFtpFileAttr& attrs,
               std::string_view request, bool quiet = false);
  // Appends the local file's attribute block, less the flags of `leaveOut`; gives the flags that it carries,
  // or nothing when the local file cannot be read.
  std::optional<uint32_t> packLocalFileAttrs(std::string_view localFile, DataBuffer& out, LogBase& log,
                                             uint32_t leaveOut = 0) const;
  // Runs `send(leaveOut)`, a request that carries the local file's attribute block, and once more without the
  // creation time where the server refused the block for it (sftp_call.h).
  template <class Send>
  bool sendLocalAttrs(Call& call, Send&& send);
  bool mayResendWithoutCreateTime(LogBase& log, const LocalAttrsSent& first) const;
  struct SettableAttrs {
    uint32_t flags = UINT32_MAX;
    uint32_t bits = UINT32_MAX;
    bool named = false;  // the server's own list, not everything for want of one
  };
  SettableAttrs settableAttrs() const;
  void cacheAttributes(const SFtpFileAttr& attrs, bool followLinks);
  const SFtpFileAttr* findCachedAttributes(std::string_view path, bool followLinks) const;

  // cls_sftp_download.cpp, cls_sftp_upload.cpp, cls_sftp_handles.cpp
  // With `root`, the local name came from the server and is written under it as a name from outside.
  bool downloadFileByName(Call& call, std::string_view remotePath, std::string_view localPath, bool resume,
                          bool quiet, std::optional<std::string_view> root = std::nullopt);
  bool downloadToDb(Call& call, std::string_view remotePath, DataBuffer& out);
  bool readHandle(Call& call, std::string_view handle, uint64_t offset, std::optional<uint64_t> count,
                  bool sizeIsKnown, _qvOutput& output, bool* sawEof = nullptr);
  bool uploadFileByName(Call& call, std::string_view remotePath, std::string_view localPath, bool quiet,
                        bool* localOpenFailed = nullptr);
  bool uploadFromMemory(Call& call, std::string_view remotePath, ByteView bytes);
  bool writeHandle(Call& call, std::string_view handle, uint64_t offset, _qvDataSource& source);
  void uploadedWhole(std::string_view remotePath);
  uint32_t chunkSize() const;
  void treadLightlyIfNeeded(Call& call);
  Bytes readFileBytes(std::string_view method, Text handle, int64_t offset, int numBytes,
                      ProgressEvent* events);
  MaybeText readFileText(std::string_view method, Text handle, int64_t offset, int numBytes, Text charset,
                         ProgressEvent* events);
  bool readFileBytesToDb(Call& call, std::string_view handle, int64_t offset, uint32_t numBytes,
                         DataBuffer& out, bool forText = false);
  bool writeFileBytes(std::string_view method, Text handle, int64_t offset, ByteView bytes,
                      ProgressEvent* events);
  bool writeFileText(std::string_view method, Text handle, int64_t offset, Text charset, Text text,
                     ProgressEvent* events);
  bool writeFileBytesAt(Call& call, std::string_view handle, int64_t offset, ByteView bytes);

  // cls_sftp_sync.cpp
  bool syncTreeDownload(Call& call, std::string_view remoteRoot, std::string_view localRoot, int mode,
                        bool recurse);
  // With `total`, the walk only adds up the sizes of the files that it would download, and changes nothing.
  bool syncDownloadWalk(Call& call, const std::string& remoteBase, const std::string& localBase, int mode,
                        bool recurse, int64_t* total);
  bool syncTreeUpload(Call& call, std::string_view localRoot, std::string_view remoteRoot, int mode,
                      bool recurse);
  void addSyncedFile(std::string_view relativePath);
  FileMatchingSpec syncFilter() const;
  bool walkMayGoOn(Call& call);

  SshSettings m_settings;
  std::unique_ptr<Session> m_session;
  uint32_t m_nextRequestId = 1;

  XString m_serverIdentifier;
  XString m_disconnectReason;
  XString m_initializeFailReason;
  XString m_lastStatusMessage;
  _tsStringBuffer m_savedSessionLog;
  std::string m_filenameCharset;
  std::string m_readDirMustMatch;
  std::string m_readDirMustNotMatch;
  std::string m_syncDirectives;
  std::string m_syncedFiles;
  std::string m_syncMustMatch;
  std::string m_syncMustMatchDir;
  std::string m_syncMustNotMatch;
  std::string m_syncMustNotMatchDir;
  DataBuffer m_accumulateBuffer;

  // Keyed on the handle's text.
  std::map<std::string, SftpLastRead, std::less<>> m_handles;
  // Remote files whose upload stopped where the size could not be set to what the server confirmed (the
  // session went): their size says nothing of their bytes, so a resume or a synchronisation sends them whole.
  std::set<std::string, std::less<>> m_unconfirmedUploads;

  // The last 20 answers to STAT and LSTAT, with whether links were followed.
  std::vector<std::pair<SFtpFileAttr, bool>> m_cache;
  size_t m_cacheNext = 0;

  uint32_t m_protocolVersion = 0;
  bool m_homeIsRoot = false;
  std::atomic<uint64_t> m_xferByteCount = 0;
  AtomicValue<int> m_disconnectCode = 0;
  AtomicValue<int> m_initializeFailCode = 0;
  AtomicValue<int> m_lastStatusCode = 0;
  AtomicValue<int> m_maxPacketSize = 32'768;
  AtomicValue<int> m_uploadChunkSize = 32'000;
  uint32_t m_writesAhead = 0;  // writes in flight at most; 0 bounds only their bytes
  AtomicValue<bool> m_forceV3 = true;
  AtomicValue<bool> m_enableCache = false;
  AtomicValue<bool> m_includeDotDirs = false;
  AtomicValue<bool> m_preserveDate = false;
  AtomicValue<bool> m_syncCreateAllLocalDirs = false;
  AtomicValue<bool> m_utcMode = false;
};

}  // namespace quorvan
