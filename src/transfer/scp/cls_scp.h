#pragma once

#include <unordered_map>

#include "runtime/cls_base.h"
#include "runtime/partial.h"
#include "transfer/scp/scp_protocol.h"

namespace quorvan {

class ClsBinData;
class ClsSsh;
class MethodFrame;
class OutputFile;
struct FileMatchingSpec;

// The class `Scp`: copies over the connection of an `Ssh`, one remote scp program for each transfer, each on
// a channel of its own that is closed when the transfer ends, however it ends.
class ClsScp final : public ClsBase {
public:
  using Text = const XString&;

  bool UseSsh(ClsSsh& ssh);

  bool DownloadFile(Text remotePath, Text localPath, ProgressEvent* events);
  bool DownloadBd(Text remotePath, ClsBinData& data, ProgressEvent* events);
  Partial<DataBuffer> DownloadBinary(Text remotePath, ProgressEvent* events);
  std::optional<XString> DownloadBinaryEncoded(Text remotePath, Text encoding, ProgressEvent* events);
  std::optional<XString> DownloadString(Text remotePath, Text charset, ProgressEvent* events);
  bool UploadFile(Text localPath, Text remotePath, ProgressEvent* events);
  bool UploadBd(Text remotePath, ClsBinData& data, ProgressEvent* events);
  bool UploadBinary(Text remotePath, ByteView data, ProgressEvent* events);
  bool UploadBinaryEncoded(Text remotePath, Text encodedData, Text encoding, ProgressEvent* events);
  bool UploadString(Text remotePath, Text text, Text charset, ProgressEvent* events);

  bool SyncTreeDownload(Text remoteRoot, Text localRoot, int mode, bool recurse, ProgressEvent* events);
  bool SyncTreeUpload(Text localRoot, Text remoteRoot, int mode, bool recurse, ProgressEvent* events);

  XString get_SendEnv() const;
  void put_SendEnv(Text text);
  XString get_SyncedFiles() const;
  void put_SyncedFiles(Text text);
  XString get_SyncMustMatch() const;
  void put_SyncMustMatch(Text text);
  XString get_SyncMustMatchDir() const;
  void put_SyncMustMatchDir(Text text);
  XString get_SyncMustNotMatch() const;
  void put_SyncMustNotMatch(Text text);
  XString get_SyncMustNotMatchDir() const;
  void put_SyncMustNotMatchDir(Text text);
  XString get_UnixPermOverride() const;
  void put_UnixPermOverride(Text text);

private:
  // The connection, or null with the reason logged.
  Ref<SshTransport> transport(LogBase& log);
  std::unique_ptr<ScpStream> start(const Ref<SshTransport>& transport, std::string_view options,
                                   std::string_view argument, SocketParams& sp, LogBase& log);
  bool downloadTo(MethodFrame& call, std::string_view remotePath, _qvOutput& output, ScpFileInfo& info);
  bool downloadData(MethodFrame& call, std::string_view remotePath, DataBuffer& out);
  bool uploadData(MethodFrame& call, std::string_view remotePath, ByteView bytes);
  bool upload(MethodFrame& call, std::string_view remotePath, _qvDataSource& source, ScpFileInfo& info);
  std::optional<uint32_t> permissionOverride() const;
  // The server's times and a read-only mark, on the file still open, before it takes its name.
  static void setReceivedMetadata(OutputFile& output, const ScpFileInfo& info, LogBase& log);

  // cls_scp_sync.cpp
  FileMatchingSpec syncFilter() const;
  void addSyncedFile(std::string_view relativePath);
  // With `total`, the walk only adds up the work that it would do: 100 for each directory that it would
  // create or enter, and the size of each file that it would transfer.
  bool receiveTree(MethodFrame& call, std::string_view remoteRoot, std::string_view localRoot, int mode,
                   bool recurse, std::unordered_map<std::string, ScpFileInfo>* inventory, int64_t* total);
  bool sendTree(MethodFrame& call, std::string_view localRoot, std::string_view remoteRoot, int mode,
                bool recurse, const std::unordered_map<std::string, ScpFileInfo>* inventory, int64_t* total);

  Ref<ClsSsh> m_ssh;
  std::string m_sendEnv;
  std::string m_syncedFiles;
  std::string m_syncMustMatch;
  std::string m_syncMustMatchDir;
  std::string m_syncMustNotMatch;
  std::string m_syncMustNotMatchDir;
  std::string m_permOverrideText;
  std::optional<uint32_t> m_permOverride;
};

}  // namespace quorvan
