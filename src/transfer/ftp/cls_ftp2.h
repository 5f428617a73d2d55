#pragma once

#include <functional>

#include <optional>
#include <unordered_set>

#include "core/ascii.h"
#include "core/file_matching_spec.h"
#include "net/socket/cls_tls.h"
#include "runtime/partial.h"
#include "runtime/progress_event.h"
#include "runtime/tasks/async_progress_event.h"
#include "transfer/ftp/ftp_engine.h"

namespace quorvan {

class ClsBinData;
class ClsCert;
class ClsDateTime;
class ClsSecureString;
class ClsStream;
class _qvFileDataSource;
class ClsStringBuilder;

// The class `Ftp2`: an FTP client with plain, explicit or implicit TLS, passive or active data connections,
// and a cache of the current remote directory's listing.
class ClsFtp2 final : public _clsTls {
public:
  using Text = const XString&;
  using MaybeText = std::optional<XString>;

  ClsFtp2();
  ~ClsFtp2() override;

  // Connecting: cls_ftp2.cpp
  bool Connect(ProgressEvent* events);
  bool ConnectOnly(ProgressEvent* events);
  bool LoginAfterConnectOnly(ProgressEvent* events);
  bool Disconnect(ProgressEvent* events);
  bool CheckConnection();
  bool ConvertToTls(ProgressEvent* events);
  bool ClearControlChannel(ProgressEvent* events);

  // Commands
  bool ChangeRemoteDir(Text dir, ProgressEvent* events);
  bool CreateRemoteDir(Text dir, ProgressEvent* events);
  bool RemoveRemoteDir(Text dir, ProgressEvent* events);
  bool DeleteRemoteFile(Text filename, ProgressEvent* events);
  bool RenameRemoteFile(Text existingFilename, Text newFilename, ProgressEvent* events);
  MaybeText GetCurrentRemoteDir(ProgressEvent* events);
  bool Quote(Text cmd, ProgressEvent* events);
  MaybeText SendCommand(Text cmd, ProgressEvent* events);
  bool Site(Text params, ProgressEvent* events);
  MaybeText Stat(ProgressEvent* events);
  MaybeText Syst(ProgressEvent* events);
  MaybeText Feat(ProgressEvent* events);
  bool Noop(ProgressEvent* events);
  bool SetTypeAscii(ProgressEvent* events);
  bool SetTypeBinary(ProgressEvent* events);
  bool SetRemoteFileDateTimeStr(Text dateTimeStr, Text remoteFilename, ProgressEvent* events);

  // Transfers: cls_ftp2_transfers.cpp
  bool GetFile(Text remotePath, Text localPath, ProgressEvent* events);
  bool GetFileBd(Text remotePath, ClsBinData& binData, ProgressEvent* events);
  bool GetFileSb(Text remotePath, Text charset, ClsStringBuilder& sb, ProgressEvent* events);
  Partial<DataBuffer> GetRemoteFileBinaryData(Text remoteFilename, ProgressEvent* events);
  MaybeText GetRemoteFileTextData(Text remoteFilename, ProgressEvent* events);
  MaybeText GetRemoteFileTextC(Text remoteFilename, Text charset, ProgressEvent* events);
  bool PutFile(Text localPath, Text remotePath, ProgressEvent* events);
  bool PutFileBd(ClsBinData& binData, Text remotePath, ProgressEvent* events);
  bool PutFileFromBinaryData(Text remoteFilename, ByteView content, ProgressEvent* events);
  bool PutFileFromTextData(Text remoteFilename, Text textData, Text charset, ProgressEvent* events);
  bool PutFileSb(ClsStringBuilder& sb, Text charset, bool includeBom, Text remotePath, ProgressEvent* events);
  bool AppendFile(Text localPath, Text remotePath, ProgressEvent* events);
  bool AppendFileFromBinaryData(Text remoteFilename, ByteView content, ProgressEvent* events);
  bool AppendFileFromTextData(Text remoteFilename, Text textData, Text charset, ProgressEvent* events);
  int64_t GetSizeByName64(Text filename, ProgressEvent* events);
  int GetSizeByName(Text filename, ProgressEvent* events);

  // Listings: cls_ftp2_listing.cpp
  int GetDirCount(ProgressEvent* events);
  MaybeText GetFilename(int index, ProgressEvent* events);
  bool GetIsDirectory(int index, ProgressEvent* events);
  bool GetIsSymbolicLink(int index, ProgressEvent* events);
  MaybeText GetOwner(int index, ProgressEvent* events);
  MaybeText GetGroup(int index, ProgressEvent* events);
  MaybeText GetPermissions(int index, ProgressEvent* events);
  MaybeText GetPermType(int index, ProgressEvent* events);
  int64_t GetSize64(int index, ProgressEvent* events);
  int GetSize(int index, ProgressEvent* events);
  MaybeText GetLastModifiedTimeStr(int index, ProgressEvent* events);
  MaybeText GetTextDirListing(Text pattern, ProgressEvent* events);
  MaybeText GetXmlDirListing(Text pattern, ProgressEvent* events);
  MaybeText NlstXml(Text pattern, ProgressEvent* events);
  void ClearDirCache() { m_engine.dirCacheFresh = false; }

  // Trees, plans and synchronisation: cls_ftp2_trees.cpp
  bool DownloadTree(Text localRoot, ProgressEvent* events);
  MaybeText DirTreeXml(ProgressEvent* events);
  bool PutTree(Text localRoot, ProgressEvent* events);
  MaybeText CreatePlan(Text localRoot, ProgressEvent* events);
  bool PutPlan(Text plan, Text doneFile, ProgressEvent* events);
  bool DeleteTree(ProgressEvent* events);
  int MGetFiles(Text remotePattern, Text localDir, ProgressEvent* events);
  int MPutFiles(Text localPattern, ProgressEvent* events);
  int DeleteMatching(Text remotePattern, ProgressEvent* events);
  bool SyncLocalTree(Text localRoot, int mode, ProgressEvent* events);
  bool SyncLocalDir(Text localRoot, int mode, ProgressEvent* events);
  bool SyncDeleteRemote(Text localRoot, ProgressEvent* events);
  bool SyncRemoteTree(Text localRoot, int mode, ProgressEvent* events);
  bool SyncRemoteTree2(Text localRoot, int mode, bool descend, bool previewOnly, ProgressEvent* events);
  void SetOldestDateStr(Text date);

  // cls_ftp2_more.cpp
  bool SetModeZ(ProgressEvent* events);
  bool SetRemoteFileDt(ClsDateTime& dateTime, Text remoteFilename, ProgressEvent* events);
  Ref<ClsCert> GetSslServerCert();
  bool SetOption(Text option);
  bool SetSecurePassword(ClsSecureString& password);
  void SleepMs(int milliseconds);
  Ref<ClsDateTime> GetLastModDt(int index, ProgressEvent* events);
  Ref<ClsDateTime> GetCreateDt(int index, ProgressEvent* events);
  MaybeText GetCreateTimeStr(int index, ProgressEvent* events);
  Ref<ClsDateTime> GetCreateDtByName(Text name, ProgressEvent* events);
  MaybeText GetCreateTimeByNameStr(Text name, ProgressEvent* events);
  Ref<ClsDateTime> GetLastModDtByName(Text name, ProgressEvent* events);
  MaybeText GetLastModifiedTimeByNameStr(Text name, ProgressEvent* events);
  MaybeText GetSizeStr(int index, ProgressEvent* events);
  MaybeText GetSizeStrByName(Text name, ProgressEvent* events);
  bool GetFileToStream(Text remotePath, ClsStream& stream, ProgressEvent* events);
  bool LargeFileUpload(Text localPath, Text remotePath, int chunkSize, ProgressEvent* events);

  // FTP proxies and probes: cls_ftp2_proxy.cpp
  int DetermineProxyMethod(ProgressEvent* events);
  MaybeText DetermineSettings(ProgressEvent* events);
  void ClearSessionLog();

  // Transfers on a thread of the library's pool: cls_ftp2_async.cpp. The running transfer keeps the object
  // alive and holds its lock; the methods that talk to the server fail at once until it has ended.
  bool AsyncGetFileStart(Text remotePath, Text localPath);
  bool AsyncPutFileStart(Text localPath, Text remotePath);
  bool AsyncAppendFileStart(Text localPath, Text remotePath);
  // Asks the running transfer to stop, without waiting for it.
  void AsyncAbort() { m_asyncEvents.requestAbort(); }
  bool get_AsyncFinished() const { return !m_asyncBusy; }
  bool get_AsyncSuccess() const { return m_asyncSuccess; }
  XString get_AsyncLog() const { return XString{m_asyncLog.getErrorText()}; }
  int get_AsyncPercentDone() const { return static_cast<int>(m_asyncEvents.getPercentDone()); }

  // Properties. What a call learns of the session, and the settings that a call changes for a while, are
  // read and set under the object's lock, so they wait for a task of the object; a setting that calls only
  // read is set under it and read at once. The Async values above answer at once.
  XString get_Hostname() const;
  void put_Hostname(Text host);
  int get_Port() const { return locked(m_engine.port); }
  void put_Port(int port) {
    if (port > 0 && port < 65536) setLocked(m_engine.port, port);
  }
  XString get_Username() const { return locked(m_engine.username); }
  void put_Username(Text name);
  XString get_Password() const;
  void put_Password(Text password);
  XString get_Account() const { return locked(m_engine.account); }
  void put_Account(Text account);
  bool get_Ssl() const { return locked(m_engine.ssl); }
  void put_Ssl(bool on) { setLocked(m_engine.ssl, on); }
  bool get_AuthTls() const { return locked(m_engine.authTls); }
  void put_AuthTls(bool on) { setLocked(m_engine.authTls, on); }
  bool get_AuthSsl() const { return locked(m_engine.authSsl); }
  void put_AuthSsl(bool on) { setLocked(m_engine.authSsl, on); }
  bool get_AutoFix() const { return locked(m_autoFix); }
  void put_AutoFix(bool on) { setLocked(m_autoFix, on); }
  bool get_Passive() const { return locked(m_engine.passive); }
  void put_Passive(bool on) { setLocked(m_engine.passive, on); }
  bool get_PassiveUseHostAddr() const { return locked(m_engine.passiveUseHostAddr); }
  void put_PassiveUseHostAddr(bool on) { setLocked(m_engine.passiveUseHostAddr, on); }
  bool get_UseEpsv() const { return locked(m_engine.useEpsv); }
  void put_UseEpsv(bool on) {
    const CritSecExitor lock{*this};
    m_engine.useEpsv = on, m_engine.useEpsvChosen = true;
  }
  int get_ActivePortRangeStart() const { return m_engine.activePortRangeStart; }
  void put_ActivePortRangeStart(int port) { setLocked(m_engine.activePortRangeStart, port); }
  int get_ActivePortRangeEnd() const { return m_engine.activePortRangeEnd; }
  void put_ActivePortRangeEnd(int port) { setLocked(m_engine.activePortRangeEnd, port); }
  XString get_ForcePortIpAddress() const { return locked(m_engine.forcePortIpAddress); }
  void put_ForcePortIpAddress(Text address) { setLocked(m_engine.forcePortIpAddress, address.getUtf8()); }
  XString get_DataProtection() const { return locked(m_engine.dataProtection); }
  void put_DataProtection(Text value);
  XString get_CommandCharset() const { return locked(m_engine.commandCharset); }
  void put_CommandCharset(Text charset);
  XString get_DirListingCharset() const { return locked(m_engine.dirListingCharset); }
  void put_DirListingCharset(Text charset) { setLocked(m_engine.dirListingCharset, charset.getUtf8()); }
  int get_IdleTimeoutMs() const { return static_cast<int>(locked(m_engine.idleTimeoutMs)); }
  void put_IdleTimeoutMs(int ms) {
    setLocked(m_engine.idleTimeoutMs, static_cast<uint32_t>(std::max(ms, 0)));
  }
  int get_ReadTimeout() const { return static_cast<int>(locked(m_engine.readTimeoutMs) / 1000); }
  void put_ReadTimeout(int seconds) {
    setLocked(m_engine.readTimeoutMs, static_cast<uint32_t>(std::max(seconds, 0)) * 1000);
  }
  bool get_KeepSessionLog() const { return locked(m_engine.keepSessionLog); }
  void put_KeepSessionLog(bool on) { setLocked(m_engine.keepSessionLog, on); }
  XString get_SessionLog() const { return locked(m_engine.sessionLog); }
  bool get_RestartNext() const { return locked(m_engine.restartNext); }
  void put_RestartNext(bool on) { setLocked(m_engine.restartNext, on); }
  bool get_PreferNlst() const { return locked(m_engine.preferNlst); }
  void put_PreferNlst(bool on) { setLocked(m_engine.preferNlst, on); }
  bool get_AllowMlsd() const { return m_allowMlsd; }
  void put_AllowMlsd(bool on) { setLocked(m_allowMlsd, on); }
  int get_AllocateSize() const { return static_cast<int>(locked(m_engine.allocateSize)); }
  void put_AllocateSize(int size) {
    setLocked(m_engine.allocateSize, static_cast<uint32_t>(std::max(size, 0)));
  }
  XString get_ListPattern() const { return locked(m_engine.listPattern); }
  void put_ListPattern(Text pattern);
  bool get_AutoSyst() const { return m_autoSyst; }
  void put_AutoSyst(bool on) { setLocked(m_autoSyst, on); }
  bool get_AutoFeat() const { return locked(m_autoFeat); }
  void put_AutoFeat(bool on) { setLocked(m_autoFeat, on); }
  bool get_AutoOptsUtf8() const { return m_autoOptsUtf8; }
  void put_AutoOptsUtf8(bool on) { setLocked(m_autoOptsUtf8, on); }
  XString get_Greeting() const { return locked(m_engine.greeting); }
  XString get_LastReply() const { return locked(m_engine.lastReply); }
  bool get_ConnectVerified() const { return locked(m_engine.connectVerified); }
  bool get_LoginVerified() const { return locked(m_engine.loginVerified); }
  bool get_IsConnected();
  bool get_PartialTransfer() const { return locked(m_engine.partialTransfer); }
  bool get_HasModeZ() const { return locked(m_engine.hasModeZ); }
  int64_t get_AsyncBytesReceived64() const { return m_engine.bytesReceived; }
  int64_t get_AsyncBytesSent64() const { return m_engine.bytesSent; }
  bool get_SslServerCertVerified();

  XString get_SyncMustMatch() const { return locked(m_syncMustMatch); }
  void put_SyncMustMatch(Text text) { setLocked(m_syncMustMatch, text.getUtf8()); }
  XString get_SyncMustNotMatch() const { return locked(m_syncMustNotMatch); }
  void put_SyncMustNotMatch(Text text) { setLocked(m_syncMustNotMatch, text.getUtf8()); }
  XString get_SyncMustMatchDir() const { return locked(m_syncMustMatchDir); }
  void put_SyncMustMatchDir(Text text) { setLocked(m_syncMustMatchDir, text.getUtf8()); }
  XString get_SyncMustNotMatchDir() const { return locked(m_syncMustNotMatchDir); }
  void put_SyncMustNotMatchDir(Text text) { setLocked(m_syncMustNotMatchDir, text.getUtf8()); }
  XString get_SyncedFiles() const { return XString{std::string{trimmed(locked(m_syncedFiles))}}; }
  void put_SyncedFiles(Text text) { setLocked(m_syncedFiles, text.getUtf8()); }
  XString get_SyncPreview() const { return locked(m_syncPreview); }
  bool get_SyncCreateAllLocalDirs() const { return m_syncCreateAllLocalDirs; }
  void put_SyncCreateAllLocalDirs(bool on) { setLocked(m_syncCreateAllLocalDirs, on); }

  bool get_AutoGetSizeForProgress() const { return m_autoGetSizeForProgress; }
  void put_AutoGetSizeForProgress(bool on) { setLocked(m_autoGetSizeForProgress, on); }
  bool get_AutoSetUseEpsv() const { return m_engine.autoSetUseEpsv; }
  void put_AutoSetUseEpsv(bool on) { setLocked(m_engine.autoSetUseEpsv, on); }
  bool get_AutoXcrc() const { return m_engine.autoXcrc; }
  void put_AutoXcrc(bool on) { setLocked(m_engine.autoXcrc, on); }
  int get_CrlfMode() const { return m_engine.crlfMode; }
  void put_CrlfMode(int mode) { setLocked(m_engine.crlfMode, mode >= 0 && mode <= 3 ? mode : 0); }
  bool get_LargeFileMeasures() const { return m_engine.largeFileMeasures; }
  void put_LargeFileMeasures(bool on) { setLocked(m_engine.largeFileMeasures, on); }
  int get_ProgressMonSize() const {
    const int64_t size = locked(m_engine.progressMonSize);
    return size > INT32_MAX ? -1 : static_cast<int>(size);
  }
  void put_ProgressMonSize(int size) { setLocked(m_engine.progressMonSize, int64_t{size}); }
  int64_t get_ProgressMonSize64() const { return locked(m_engine.progressMonSize); }
  void put_ProgressMonSize64(int64_t size) { setLocked(m_engine.progressMonSize, size); }
  XString get_ProxyHostname() const { return locked(m_proxyHostname); }
  void put_ProxyHostname(Text host);
  int get_ProxyPort() const { return m_proxyPort; }
  void put_ProxyPort(int port) { setLocked(m_proxyPort, port); }
  int get_ProxyMethod() const { return locked(m_proxyMethod); }
  void put_ProxyMethod(int method) {
    if (method >= 0) setLocked(m_proxyMethod, method);
  }
  XString get_ProxyUsername() const { return locked(m_proxyUsername); }
  void put_ProxyUsername(Text name) { setLocked(m_proxyUsername, name.getUtf8()); }
  XString get_ProxyPassword() const;
  void put_ProxyPassword(Text password);
  int get_DownloadTransferRate() const { return static_cast<int>(m_engine.downloadRate); }
  int get_UploadTransferRate() const { return static_cast<int>(m_engine.uploadRate); }
  int get_AsyncBytesReceived() const { return static_cast<int>(m_engine.bytesReceived); }
  int get_AsyncBytesSent() const { return static_cast<int>(m_engine.bytesSent); }

private:
  struct Call;
  std::optional<QuorvanFileTime> entryTime(Call& call, std::optional<int> index, std::string_view name,
                                           bool created, std::string_view missingLine);
  // Methods 1 to 8 name the server in a line to the proxy, where a Hostname that holds an encoded line end
  // would go as it is; it is refused.
  bool proxyRefusesHostname(int method, LogBase& log) const;
  bool proxyConnect(Call& call);
  bool proxyLogin(Call& call, int method);
  bool sendUserPass(Call& call, std::string_view user, std::optional<std::string_view> pass,
                    std::optional<std::string_view> account);
  void rebuildPatterns();
  bool wantsDownload(int mode, const FtpEntry& entry, const std::string& localPath, LogBase& log);
  bool wantsUpload(int mode, const std::string& localPath, const std::string& name, LogBase& log);
  class WalkHome;
  // With `total`, the walk only adds up the sizes of the files that it would download, and changes nothing.
  bool downloadDir(Call& call, WalkHome& home, const std::string& localDir, const std::string& prefix,
                   int mode, bool descend, std::string* xml, int depth, int64_t* total = nullptr);
  bool runDownloadWalk(Call& call, Text localRoot, int mode, bool descend, std::string* xml);
  bool putTree(Call& call, Text localRoot, int mode, bool planOnly, bool preview, bool descend,
               std::string* plan);
  // Deletes the current remote directory's tree. Below the top (`listedOut` given) the folder itself is left
  // for the caller's RMD, and the names its listings gave are put in `listedOut`.
  bool deleteDir(Call& call, WalkHome& home, const std::string& prefix, int depth,
                 std::unordered_set<std::string>* listedOut = nullptr);
  // The folders of the current directory's listing that a walk may enter: never a link. MLSD may type a
  // link by what it leads to ("type=dir" for a link to ".."), so after MLSD a name that LIST, which shows the
  // link itself, lists as a link or a file is logged and left out; where LIST shows one in no Unix form, it
  // cannot be told from a link, and the walk fails (nothing) with the folder, under `prefix`, in the log.
  std::optional<std::unordered_set<std::string>> realFolders(Call& call, const std::vector<FtpEntry>& entries,
                                                             bool byMlsd, const std::string& prefix);
  // DeleteTree's last step in its own folder: what NLST names there and the walk's listings did not
  // (proftpd's LIST leaves out a link to "." or above) goes by DELE, which removes a link or a file and never
  // a folder.
  bool unlistedNamesDeleted(Call& call, const std::unordered_set<std::string>& listed);
  // After DeleteTree's walk, or a download walk's listing, whether the current folder holds no name that
  // `pattern` matches (every name for an empty one) by the server's own NLST of it, but those in `listed`;
  // false, with the names in the log, where it holds some, and where NLST fails, as nothing is then known.
  // With `withoutNlst` a server that does not implement NLST (500 or 502 to it) passes, with a log line.
  bool namesLeftOut(Call& call, std::string_view pattern,
                    const std::unordered_set<std::string>* listed = nullptr, bool withoutNlst = false);
  bool connectAndLogin(std::string_view method, bool connect, bool login, ProgressEvent* events);
  const char* settingWithLineBreak() const;
  bool setType(std::string_view method, bool binary, ProgressEvent* events);
  bool simple(std::string_view method, std::string_view command, std::optional<std::string_view> argument,
              ProgressEvent* events);
  bool putSource(std::string_view method, bool append, Text remotePath, _qvDataSource& source,
                 std::optional<uint64_t> size, ProgressEvent* events);
  // With `file`, the call fails where that file's size changed while it was sent.
  bool sendSource(Call& call, bool append, Text remotePath, _qvDataSource& source,
                  std::optional<uint64_t> size, const _qvFileDataSource* file = nullptr);
  bool putLocalFile(Call& call, bool append, std::string_view localPath, Text remotePath);
  int64_t getSize64ByName(FtpCall call, std::string_view name, bool* fromSizeCommand = nullptr);
  bool autoGetSizeForProgress(FtpCall call, std::string_view name);
  // `take`, when given, reads what arrived, and its false fails the call.
  bool downloadToOutput(std::string_view method, Text remotePath, _qvOutput& output, ProgressEvent* events,
                        const std::function<bool(LogBase&)>& take = {});
  bool putText(std::string_view method, bool append, Text remotePath, Text text, Text charset,
               ProgressEvent* events);
  const FtpEntry* entryAt(Call& call, int index);
  enum class AsyncKind { Get, Put, Append };
  class AsyncTransfer;
  bool startAsync(std::string_view method, AsyncKind kind, Text remotePath, Text localPath);
  void runAsync(AsyncKind kind);
  bool refusedWhileBusy(std::string_view method);

  _qvFtp2 m_engine;
  bool m_autoFix = true;
  bool m_allowMlsd = true;
  bool m_autoSyst = true;
  bool m_autoFeat = true;
  bool m_autoOptsUtf8 = true;
  bool m_syncCreateAllLocalDirs = true;
  bool m_walkRefused = false;
  std::unordered_set<std::string>
      m_walkSaved;         // what the download walk wrote, which no later name may overwrite
  std::string m_walkRoot;  // the local root below which the download walk writes the server's names
  bool m_autoGetSizeForProgress = false;
  std::string m_proxyHostname;
  std::string m_proxyUsername;
  DataBuffer m_proxyPassword = DataBuffer::secure();
  int m_proxyPort = 21;
  int m_proxyMethod = 0;
  std::string m_syncMustMatch, m_syncMustNotMatch, m_syncMustMatchDir, m_syncMustNotMatchDir;
  std::string m_syncedFiles;
  std::string m_syncPreview;
  FileMatchingSpec m_rules;
  QuorvanSysTime m_oldestDate{};

  // The thread-based transfer: set by its start under the lock, cleared when its job ends.
  std::atomic<bool> m_asyncBusy = false;
  std::atomic<bool> m_asyncSuccess = false;
  _qvLogger m_asyncLog;
  AsyncProgressEvent m_asyncEvents;  // Never reports to the application; carries the abort and the percent.
  std::string m_asyncRemotePath;
  std::string m_asyncLocalPath;
};

}  // namespace quorvan
