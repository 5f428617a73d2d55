#pragma once

#include <algorithm>

#include "net/http/http_connection.h"
#include "net/http/request_head.h"
#include "net/socket/cls_tls.h"
#include "runtime/partial.h"
#include "runtime/progress_event.h"

namespace quorvan {

// `Upload`: posts parameters and files as one multipart form, at once or on a thread of its own. That thread
// holds the object's lock until it has finished.
class ClsUpload final : public _clsTls {
public:
  ClsUpload();

  bool managesOwnLock() const override { return true; }
  void put_BandwidthThrottleUp(int bytesPerSec) override;

  XString get_Hostname() const;
  void put_Hostname(const XString& value);
  XString get_Path() const { return locked(m_path); }
  void put_Path(const XString& value) { setLocked(m_path, value); }
  XString get_Login() const { return locked(m_login); }
  void put_Login(const XString& value) { setLocked(m_login, value); }
  XString get_Password() const { return locked(m_password); }
  void put_Password(const XString& value) { setLocked(m_password, value); }
  XString get_ProxyDomain() const { return locked(m_proxyDomain); }
  void put_ProxyDomain(const XString& value) { setLocked(m_proxyDomain, value); }
  XString get_ProxyLogin() const { return locked(m_proxyLogin); }
  void put_ProxyLogin(const XString& value) { setLocked(m_proxyLogin, value); }
  XString get_ProxyPassword() const { return locked(m_proxyPassword); }
  void put_ProxyPassword(const XString& value) { setLocked(m_proxyPassword, value); }
  int get_Port() const { return m_port; }
  void put_Port(int value) { m_port = value; }
  int get_ProxyPort() const { return m_proxyPort; }
  void put_ProxyPort(int value) { m_proxyPort = value; }
  bool get_Ssl() const { return m_ssl; }
  void put_Ssl(bool value) { m_ssl = value; }
  bool get_Expect100Continue() const { return m_expect100Continue; }
  void put_Expect100Continue(bool value) { m_expect100Continue = value; }
  int get_IdleTimeoutMs() const { return m_idleTimeoutMs; }
  void put_IdleTimeoutMs(int value) { m_idleTimeoutMs = value; }
  int get_ChunkSize() const { return m_chunkSize; }
  void put_ChunkSize(int value) {
    m_chunkSize = value < 1 ? defaultChunkSize : std::clamp(value, 300, 3'000'000);
  }

  // These can be polled while an upload runs.
  int64_t get_NumBytesSent() const { return m_numBytesSent; }
  int64_t get_TotalUploadSize() const { return m_totalUploadSize; }
  bool get_UploadSuccess() const { return m_uploadSuccess; }
  int get_ResponseStatus() const { return m_responseStatus; }
  bool get_UploadInProgress() const { return m_uploadsRunning != 0; }
  int get_PercentUploaded() const {
    return static_cast<int>(100 * m_numBytesSent / std::max<int64_t>(m_totalUploadSize, 1));
  }

  XString get_ResponseHeader() const;
  DataBuffer get_ResponseBody() const;
  std::optional<XString> get_ResponseBodyStr() const;

  void AddParam(const XString& name, const XString& value);
  void ClearParams();
  void AddFileReference(const XString& name, const XString& path);
  void ClearFileReferences();
  void AddCustomHeader(const XString& name, const XString& value);
  bool BlockingUpload(ProgressEvent* events);
  bool BeginUpload();
  void AbortUpload();
  Partial<DataBuffer> UploadToMemory();
  void SleepMs(int milliseconds);

private:
  static constexpr int defaultChunkSize = 65'535;

  // Makes the waits of the thread look for `AbortUpload`.
  struct BackgroundEvents final : ProgressEvent {
    bool isAsync() const override { return true; }
  };

  void beginCounting();
  bool endCounting(bool success);
  void setActiveSocket(Ref<Socket2> socket);
  std::optional<RequestBody> composeBody(const std::string& boundary, LogBase& log) const;
  std::string composeHead(const std::string& boundary, uint64_t contentLength) const;
  bool checkCallersValues(LogBase& log) const;
  std::optional<RenderedRequest> composeRequest(LogBase& log);
  bool connect(HttpConnection& connection, SocketParams& sp, LogBase& log);
  bool upload(HttpConnection& connection, SocketParams& sp, LogBase& log);
  bool readResponse(const HttpResponseHeader& header, HttpConnection& connection, SocketParams& sp,
                    LogBase& log);
  void uploadInBackground(HttpConnection& connection);

  std::string m_hostname;
  XString m_path;
  XString m_login;
  XString m_password = XString::secure();
  XString m_proxyDomain;
  XString m_proxyLogin;
  XString m_proxyPassword = XString::secure();
  AtomicValue<int> m_port = UrlObject::httpPort;
  AtomicValue<int> m_proxyPort = UrlObject::httpPort;
  AtomicValue<bool> m_ssl = false;
  AtomicValue<bool> m_expect100Continue = true;
  AtomicValue<int> m_idleTimeoutMs = 30'000;
  AtomicValue<int> m_chunkSize = defaultChunkSize;  // only shown

  std::vector<StringPair> m_params;
  std::vector<StringPair> m_files;
  HttpFields m_customFields;

  std::atomic<int> m_uploadsRunning = 0;
  std::atomic<bool> m_uploadSuccess = false;
  std::atomic<int64_t> m_numBytesSent = 0;
  std::atomic<int64_t> m_totalUploadSize = 0;
  BackgroundEvents m_backgroundEvents;
  std::mutex m_activeMutex;
  Ref<Socket2> m_activeSocket;

  std::atomic<int> m_responseStatus = 0;
  std::string m_responseHeader;
  std::string m_responseCharset;
  DataBuffer m_responseBody;
};

}  // namespace quorvan
