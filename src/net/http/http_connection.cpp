#include "net/http/http_connection.h"
#include "core/url_object.h"

#include "core/numbers.h"
#include "core/string_ops.h"
#include "net/socket/cls_tls.h"
#include "net/socket/tcp_stream.h"
#include "runtime/progress_event.h"
#include "runtime/progress_monitor.h"

namespace quorvan {
namespace {

constexpr size_t pieceSize = 256 * 1024;

// The socket would count every byte as progress, also those of headers and framing.
class PercentPause {
public:
  explicit PercentPause(ProgressMonitor* monitor)
      : m_paused{monitor && monitor->percentUpdatesOn() ? monitor : nullptr} {
    if (m_paused) m_paused->setPercentUpdatesOn(false);
  }

  ~PercentPause() {
    if (m_paused) m_paused->setPercentUpdatesOn(true);
  }

private:
  ProgressMonitor* m_paused;
};

void logUnusualPort(int port, bool tls, LogBase& log) {
  if (tls && port == 80)
    log.logError(
        "SSL on port 80 is probably incorrect!  Normally HTTP on port 80 is non-SSL and port 443 is for "
        "SSL.");
  if (!tls && port == 443)
    log.logError(
        "No SSL on port 443 is probably incorrect!  Normally HTTP on port 80 is non-SSL and port 443 is for "
        "SSL.");
}

}  // namespace

bool HttpConnection::openHttpConnection(const HostPort& target, bool tls, _clsTls& settings, SocketParams& sp,
                                        LogBase& log) {
  const LogContextExitor context{log, "openHttpConnection"};
  const PercentPause pause{sp.progressMonitor};
  close();
  logUnusualPort(target.port, tls, log);

  const HostPort proxy = settings.tcpSettings().httpProxy.getEffectiveHttpProxy(tls, log);
  if (proxy.host.empty()) {
    log.logInfo("Opening connection directly to HTTP server.");
  } else {
    log.logInfo("Opening connection through an HTTP proxy.");
    log.logData("proxyDomain", proxy.host);
    log.logDataLong("proxyPort", proxy.port);
    log.logInfo(leadsToHttpProxy(tls, settings.tcpSettings())
                    ? "Connecting to the HTTP proxy without using a CONNECT tunnel."
                    : "Using a CONNECT tunnel...");
  }
  log.logData("httpHostname", withPasswordsMasked(target.host));
  log.logDataLong("httpPort", target.port);
  log.logDataBool("tls", tls);

  settings.tcpSettings().tcpNoDelay = true;
  sp.proxyResponse.clear();
  if (!m_logged.connectLoggedSocket(target, tls, settings, m_timeoutMs, sp, log)) {
    sp.logSocketResults("connect", log);
    return false;
  }

  m_socket = m_logged.getSocket2();
  m_socket->SetKeepAlive(true);
  m_socket->setPerfMonitoring(true);
  if (log.isVerbose()) m_socket->logSocketOptions(log);
  log.logInfo(tls ? "HTTPS secure channel established." : "HTTP connection succeeded.");
  return true;
}

void HttpConnection::close() {
  if (m_socket) m_socket->sockCloseNoLogging();
  m_socket = nullptr;
  m_logged.releaseSocket2();
  m_received.clear();
}

bool HttpConnection::isReusable(LogBase& log) {
  if (!m_socket || closeIfBytesPastResponse(log)) return false;

  LogNull quiet;
  SocketParams sp;
  if (!m_socket->pollDataAvailable(sp, quiet)) return !sp.hasNonTimeoutError();
  // Readable while idle: the server hung up, as it may after a while, or it spoke out of turn.
  if (m_socket->isConnected(quiet)) logBytesPastResponse(log);
  return false;
}

bool HttpConnection::sendRequestHeader(std::string_view head, SocketParams& sp, LogBase& log) {
  const PercentPause pause{sp.progressMonitor};
  m_heardFromPeer = false;
  if (m_logged.sendBytes(asBytes(head), m_timeoutMs, sp, log)) return true;

  close();
  return log.fail("Failed to send HTTP request header.");
}

HttpConnection::SendResult HttpConnection::sendRequestBody(const RequestBody& body, SocketParams& sp,
                                                           LogBase& log,
                                                           const std::function<void(size_t)>& onSent) {
  const LogContextExitor context{log, "sendRequestBody"};
  bool refused = false;
  const auto send = [&](ByteView chunk, bool isFromFile) {
    refused = !m_logged.sendBytesLoggedAs(chunk, isFromFile ? ByteView{} : chunk, m_timeoutMs, sp, log);
    if (!refused && onSent) onSent(chunk.size());
    return !refused;
  };

  sp.socketDataReceiver = this;
  const bool sent = body.forEachChunk(send, sp, log);
  sp.socketDataReceiver = nullptr;
  if (sent) return SendResult::Sent;

  log.logError("Failed to send HTTP request body.");
  log.logDataLong("numBytesReceivedWhileSending", static_cast<int64_t>(m_received.size()));
  if (refused && !sp.aborted && (m_heardFromPeer || !sp.timedOut)) return SendResult::Refused;

  close();
  return SendResult::Failed;
}

bool HttpConnection::onSocketData(ByteView bytes, SocketParams&, LogBase&) {
  m_heardFromPeer = true;
  m_received.append(bytes);

  const auto status = HttpResponseHeader::parseResponseHeader(firstLine(m_received.text().substr(0, 100)));
  return !status || !status->isError();
}

bool HttpConnection::receiveMore(SocketParams& sp, LogBase& log) {
  const PercentPause pause{sp.progressMonitor};
  if (!m_socket || sp.abortCheck(log)) return false;
  if (!m_socket->receiveBytes(m_received, pieceSize, m_timeoutMs, sp, log)) return false;

  m_heardFromPeer = true;
  return true;
}

std::string_view HttpConnection::framingMessage(FramingFault fault) const {
  switch (fault) {
    case FramingFault::HeaderCut: return {};
    case FramingFault::FirstLineUnknown:
    case FramingFault::FirstLineInvalid:
    case FramingFault::StatusMissing:
    case FramingFault::HeaderInvalid: return "Failed to set response header.";
    case FramingFault::ChunkSize: return "Failed to get next chunk size.";
    case FramingFault::ChunkData:
    case FramingFault::ChunkRefused: return "Failed to read chunk data.";
    case FramingFault::ChunkEndMissing: return "Failed to read trailing CRLF after chunk.";
    case FramingFault::ChunkEndShort: return "chunk response error 1";
    case FramingFault::ChunkEndWrong: return "chunk response error 2";
    case FramingFault::LastChunkEnd: return "chunk response error 3";
  }
  return {};
}

}  // namespace quorvan
