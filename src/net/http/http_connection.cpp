#include "net/http/http_connection.h"

#include "core/numbers.h"
#include "core/string_ops.h"
#include "net/socket/cls_tls.h"
#include "runtime/progress_event.h"
#include "runtime/progress_monitor.h"

namespace quorvan {
namespace {

constexpr size_t maxHeaderSize = 1024 * 1024;
constexpr size_t maxChunkLineSize = 16 * 1024;
constexpr size_t pieceSize = 256 * 1024;
constexpr int maxInterimResponses = 100;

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
  if (port != (tls ? 80 : 443)) return;

  log.logError(std::string{tls ? "SSL on port 80" : "No SSL on port 443"} +
               " is probably incorrect!  Normally HTTP on port 80 is non-SSL and port 443 is for SSL.");
}

void logBrokenHeader(std::string_view received, LogBase& log) {
  const std::string_view start = received.substr(0, 2000);
  if (!start.empty()) log.logDataQp("receivedBytesQP", maskedHeader(start));
  if (containsSubstring(start, "Unexpected HTTP/1.x request"))
    log.logInfo("This server or URL expects an HTTP/2 request.  Quorvan does not yet support HTTP/2.");
}

bool isEmptyLine(std::string_view line) {
  return line == "\r\n" || line == "\n";
}

std::optional<uint32_t> parseChunkSize(std::string_view line) {
  line = trimmed(getBefore(line, ";"));
  return parseNumber<uint32_t>(line.substr(beginsWithIgnoreCase(line, "0x") ? 2 : 0), 16);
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
  }
  log.logData("httpHostname", target.host);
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

bool HttpConnection::isReusable() {
  if (!m_socket || !m_received.empty()) return false;

  LogNull quiet;
  SocketParams sp;
  return !m_socket->pollDataAvailable(sp, quiet) && !sp.hasNonTimeoutError();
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

bool HttpConnection::waitForResponse(SocketParams& sp, LogBase& log) {
  return !m_received.empty() || receiveMore(sp, log) || !(sp.timedOut || sp.aborted);
}

bool HttpConnection::receiveMore(SocketParams& sp, LogBase& log) {
  const PercentPause pause{sp.progressMonitor};
  if (!m_socket || sp.abortCheck(log)) return false;
  if (!m_socket->receiveBytes(m_received, pieceSize, m_timeoutMs, sp, log)) return false;

  m_heardFromPeer = true;
  return true;
}

// With its line feed.
std::optional<std::string> HttpConnection::readLine(size_t maxSize, SocketParams& sp, LogBase& log) {
  size_t searched = 0;
  size_t end = 0;
  while ((end = m_received.text().find('\n', searched)) == std::string_view::npos) {
    searched = m_received.size();
    if (searched >= maxSize) break;
    if (!receiveMore(sp, log)) return std::nullopt;
  }
  if (end >= maxSize) return log.fail("The response's header or framing is too large.");

  std::string line{m_received.text().substr(0, end + 1)};
  m_received.removeHead(line.size());
  return line;
}

// Up to and including an empty line.
std::optional<std::string> HttpConnection::readFieldBlock(SocketParams& sp, LogBase& log) {
  std::string block;
  while (const auto line = readLine(maxHeaderSize - block.size(), sp, log)) {
    block += *line;
    if (isEmptyLine(*line)) return block;
  }
  logBrokenHeader(block.append(m_received.text()), log);
  return std::nullopt;
}

std::optional<HttpResponseHeader> HttpConnection::readResponseHeader(bool expectsContinue, SocketParams& sp,
                                                                     LogBase& log) {
  for (int count = 0; count < maxInterimResponses; ++count) {
    auto text = readFieldBlock(sp, log);
    if (!text) {
      sp.logSocketResults("readResponseHeader", log);
      break;
    }
    if (isEmptyLine(*text)) continue;

    m_headerText = std::move(*text);
    if (log.isVerbose()) log.logData("responseHeader", maskedHeader(m_headerText));
    sp.progressInfo("ResponseHeader", m_headerText);

    auto header = HttpResponseHeader::parseResponseHeader(m_headerText);
    if (!header) {
      log.logError("Failed to set response header.");
      logBrokenHeader(m_headerText, log);
      break;
    }
    if (!header->isInterim() || (expectsContinue && header->statusCode == HttpStatus::Continue))
      return header;
  }
  close();
  return log.fail("Failed to read response header.");
}

bool HttpConnection::readResponseBody(const HttpResponseHeader& header, const BodyConsumer& consume,
                                      SocketParams& sp, LogBase& log) {
  if (readFramedBody(header, consume, sp, log)) return true;

  sp.logSocketResults("readResponseBody", log);
  close();
  return log.fail("Failed to read response body.");
}

bool HttpConnection::readFramedBody(const HttpResponseHeader& header, const BodyConsumer& consume,
                                    SocketParams& sp, LogBase& log) {
  using namespace HttpStatus;
  if (header.statusCode == NotModified) return true;
  if (header.statusCode == NoContent || header.statusCode == SwitchingProtocols) {
    if (header.statusCode != NoContent || header.isChunked() || header.contentLength > 0u) close();
    return true;
  }

  if (header.contentLength) sp.progressInfo("ResponseContentLength", std::to_string(*header.contentLength));
  sp.progressInfo("HttpInfo", "Begin reading response body...");
  if (header.isChunked()) return readChunkedResponse(consume, sp, log);
  if (header.contentLength) return readByLength(*header.contentLength, consume, sp, log);

  const bool hasBody = header.statusCode < FirstRedirection || header.isConnectionClose();
  const bool complete = !hasBody || readUntilClosed(consume, sp, log);
  close();
  return complete;
}

bool HttpConnection::readByLength(uint64_t length, const BodyConsumer& consume, SocketParams& sp,
                                  LogBase& log) {
  while (length != 0) {
    if (m_received.empty() && !receiveMore(sp, log)) return false;

    const size_t count = std::min<uint64_t>(length, m_received.size());
    if (!consume(m_received.view().first(count))) return false;

    m_received.removeHead(count);
    length -= count;
  }
  return true;
}

bool HttpConnection::readUntilClosed(const BodyConsumer& consume, SocketParams& sp, LogBase& log) {
  log.logInfo("Non-chunked response with no Content-Length.");
  do {
    if (!readByLength(m_received.size(), consume, sp, log)) return false;
  } while (receiveMore(sp, log));
  return sp.connectionClosed && !sp.fatalError && !sp.otherError && !sp.aborted;
}

bool HttpConnection::readChunkedResponse(const BodyConsumer& consume, SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "readChunkedResponse"};
  sp.progressInfo("HttpInfo", "Reading chunked response.");
  if (sp.progressMonitor && sp.progressMonitor->getProgressEvent())
    sp.progressMonitor->getProgressEvent()->HttpChunked();

  for (;;) {
    const auto line = readLine(maxChunkLineSize, sp, log);
    const auto size = line ? parseChunkSize(*line) : std::nullopt;
    if (!size) return log.fail("Failed to get next chunk size.");

    sp.progressInfo("ChunkSize", std::to_string(*size));
    if (*size == 0) return readFieldBlock(sp, log) || log.fail("Failed to read the end of the chunks.");
    if (!readByLength(*size, consume, sp, log)) return log.fail("Failed to read chunk data.");
    if (readLine(maxChunkLineSize, sp, log) != "\r\n")
      return log.fail("Failed to read trailing CRLF after chunk.");
  }
}

}  // namespace quorvan
