#include "net/http/cls_upload.h"
#include <thread>
#include "core/string_ops.h"
#include "net/http/body_decoding.h"
#include "platform/clock.h"
#include "runtime/method_frame.h"

namespace quorvan {

ClsUpload::ClsUpload() {
  put_HttpProxyForHttp(false);
  tlsSettings().skipCheckAdvice = skipCheckByProperty;
}

void ClsUpload::put_BandwidthThrottleUp(int bytesPerSec) {
  _clsTls::put_BandwidthThrottleUp(bytesPerSec);
  const std::lock_guard lock{m_activeMutex};
  if (m_activeSocket) m_activeSocket->setBandwidthThrottleUp(bytesPerSec);
}

void ClsUpload::setActiveSocket(Ref<Socket2> socket) {
  const std::lock_guard lock{m_activeMutex};
  m_activeSocket = std::move(socket);
}

XString ClsUpload::get_Hostname() const {
  const CritSecExitor lock{*this};
  return m_hostname;
}

void ClsUpload::put_Hostname(const XString& value) {
  const CritSecExitor lock{*this};
  std::string name = toLowerAscii(value);
  replaceFirstOccurrence(name, "http://", "");
  replaceFirstOccurrence(name, "https://", "");
  m_hostname = getBefore(name, "/");
}

XString ClsUpload::get_ResponseHeader() const {
  const CritSecExitor lock{*this};
  return m_responseHeader;
}

DataBuffer ClsUpload::get_ResponseBody() const {
  const CritSecExitor lock{*this};
  return m_responseBody;
}

std::optional<XString> ClsUpload::get_ResponseBodyStr() const {
  const CritSecExitor lock{*this};
  LogNull quiet;
  return responseTextInCharset(m_responseBody, m_responseCharset, quiet);
}

void ClsUpload::AddParam(const XString& name, const XString& value) {
  MethodFrame call{*this, "AddParam"};
  m_params.push_back({name.getUtf8(), value.getUtf8()});
}

void ClsUpload::ClearParams() {
  MethodFrame call{*this, "ClearParams"};
  m_params.clear();
}

void ClsUpload::AddFileReference(const XString& name, const XString& path) {
  MethodFrame call{*this, "AddFileReference"};
  m_files.push_back({name.getUtf8(), std::string{trimmed(path)}});
}

void ClsUpload::ClearFileReferences() {
  MethodFrame call{*this, "ClearFileReferences"};
  m_files.clear();
}

void ClsUpload::AddCustomHeader(const XString& name, const XString& value) {
  MethodFrame call{*this, "AddCustomHeader"};
  m_customFields.set(name, value);
}

bool ClsUpload::BlockingUpload(ProgressEvent* events) {
  MethodFrame call{*this, "BlockingUpload", events};
  HttpConnection connection;
  SocketParams sp{call.monitor()};
  beginCounting();
  return call.finish(endCounting(connect(connection, sp, call.log()) && upload(connection, sp, call.log())));
}

bool ClsUpload::BeginUpload() {
  MethodFrame call{*this, "BeginUpload"};
  auto connection = std::make_shared<HttpConnection>();
  SocketParams sp{call.monitor()};
  beginCounting();
  m_backgroundEvents.clearAbortRequest();
  if (!connect(*connection, sp, call.log())) return call.finish(endCounting(false));

  try {
    std::thread{[self = Ref<ClsUpload>{this}, connection] {
      self->uploadInBackground(*connection);
    }}.detach();
  } catch (const std::system_error&) {
    endCounting(false);
    return call.fail("Failed to start the upload thread.");
  }
  return call.finish(true);
}

void ClsUpload::AbortUpload() {
  if (get_UploadInProgress()) m_backgroundEvents.requestAbort();
}

Partial<DataBuffer> ClsUpload::UploadToMemory() {
  MethodFrame call{*this, "UploadToMemory"};
  const auto request = composeRequest(call.log());
  if (!request) return call.finish(Partial<DataBuffer>{});

  DataBuffer bytes{asBytes(request->head)};
  const auto append = [&](ByteView chunk, bool) {
    bytes.append(chunk);
    return true;
  };
  _qvIoParams io;
  const bool complete = request->body.forEachChunk(append, io, call.log());
  m_numBytesSent = std::ssize(bytes);
  return call.finish(Partial<DataBuffer>{std::move(bytes), complete});
}

void ClsUpload::SleepMs(int milliseconds) {
  if (milliseconds > 0) platform::sleepMs(static_cast<uint32_t>(milliseconds));
}

}  // namespace quorvan
