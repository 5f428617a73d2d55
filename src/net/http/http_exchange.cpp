#include "net/http/http_exchange.h"

#include "core/url_operations.h"
#include "net/http/body_decoding.h"
#include "net/socket/cls_tls.h"
#include "runtime/progress_event.h"
#include "runtime/progress_monitor.h"

namespace quorvan {
namespace {

// A body of up to this size goes out in one write with its head.
constexpr uint64_t maxJoinedBodySize = 16 * 1024;

// Keeps an upload short of 100 percent until the response has come.
constexpr int64_t responseAllowance = 512;

// Connections are shared only by requests to the same server by the same way.
std::string poolKey(const UrlObject& url, const TcpSettings& route) {
  const _clsHttpProxyClient& proxy = route.httpProxy;
  std::string key = getUrlOrigin(url) + ' ' + route.clientIpAddress;
  if (route.socks.version != 0)
    key += " socks " + HostPort{route.socks.hostname.getUtf8(), route.socks.port}.toText();
  if (proxy.hasHttpProxy()) {
    key += proxy.directTls ? " tls " : proxy.isMultiStepProxyAuth() ? " tunnel " : " proxy ";
    key += HostPort{proxy.hostname.getUtf8(), proxy.port}.toText();
  }
  return key;
}

bool expectsContinue(const RenderedRequest& request) {
  return request.body.size() != 0 && containsSubstringNoCase(request.head, "\nExpect: 100-continue");
}

class HttpExchange : private HttpSession {
public:
  HttpExchange(HttpCall& call, const HttpHop& hop, const RenderedRequest& request, const HttpSession& session,
               HttpConnection& connection)
      : HttpSession{session}, m_call{call}, m_hop{hop}, m_request{request}, m_connection{connection} {}

  bool run();

private:
  ProgressMonitor& monitor() { return *sp.progressMonitor; }
  ProgressEvent& events();
  HttpResponseHeader& response() { return m_call.result.response; }

  bool connect();
  bool takeProxyRefusal();
  bool ask();
  bool sendHead();
  bool sendBody();
  bool receiveHeader(bool mayBeContinue);
  bool checkRequiredContentType();
  bool receiveBody();
  bool receiveFile(const std::string& path, DownloadFile::Mode mode, bool keepsGzip);
  bool readBody(const HttpConnection::BodyConsumer& store);
  void checkCloseConnection();

  HttpCall& m_call;
  const HttpHop& m_hop;
  const RenderedRequest& m_request;
  HttpConnection& m_connection;
  bool m_bodyIsSent = false;
};

ProgressEvent& HttpExchange::events() {
  static ProgressEvent& nobody = *new ProgressEvent;
  return monitor().getProgressEvent() ? *monitor().getProgressEvent() : nobody;
}

bool HttpExchange::run() {
  m_connection.setTimeout(control.readTimeoutMs);
  m_connection.setSessionLogPath(control.sessionLogFilename);

  const bool isReused = m_connection.isOpen();
  if (isReused) log.logInfo("Using existing connection.");
  if (!isReused && !connect()) return takeProxyRefusal();

  if (!ask()) {
    // Only a peer that hung up without a word cannot have acted on the request.
    const bool wasDead = (sp.connectionClosed || sp.fatalError) && !m_connection.hasHeardFromPeer();
    if (!isReused || !wasDead || sp.timedOut || sp.aborted) return false;

    const LogContextExitor context{log, "retryAfterLostConnectionDiscovered"};
    if (!connect() || !ask()) return false;
  }

  const bool received = checkRequiredContentType() && receiveBody();
  events().HttpEndReceive(received);
  if (received) {
    checkCloseConnection();
    return true;
  }
  m_connection.close();

  // A server that turns an upload down often hangs up before it has said all.
  return !m_bodyIsSent && response().isError() && !sp.aborted;
}

bool HttpExchange::connect() {
  const HostPort server{m_hop.url.host, m_hop.url.port};
  const TlsSessionInfo earlierSession = pool.findTlsSession(server);
  sp.tlsSessionToResume = &earlierSession;
  const bool opened = m_connection.openHttpConnection(server, m_hop.url.tls, settings, sp, log);
  sp.tlsSessionToResume = nullptr;

  settings.setConnectFailReason(sp.connectFailReason);
  if (opened && m_hop.url.tls) pool.saveTlsSession(m_connection.socket()->getSslSessionInfo());
  return opened;
}

bool HttpExchange::takeProxyRefusal() {
  auto refusal = HttpResponseHeader::parseResponseHeader(sp.proxyResponse);
  if (!refusal || refusal->statusCode != HttpStatus::ProxyAuthRequired) return false;

  response() = std::move(*refusal);
  return true;
}

// Sends the request, and reads the header of the final response.
bool HttpExchange::ask() {
  m_connection.socket()->setBandwidthThrottleUp(settings.get_BandwidthThrottleUp());
  m_connection.socket()->setBandwidthThrottleDown(settings.get_BandwidthThrottleDown());
  if (!sendHead()) return false;

  if (expectsContinue(m_request)) {
    sp.progressInfo("HttpInfo", "Begin reading 100-continue response.");
    if (m_connection.waitForContinue(sp, log)) {
      if (!receiveHeader(true)) return false;
      if (!response().isInterim()) return true;
    } else if (sp.aborted) {
      return false;
    } else {
      log.logInfo("No 100-continue response yet, sending the body...");
    }
  }

  const bool mayRead = m_bodyIsSent || sendBody();
  events().HttpEndSend(m_bodyIsSent);
  sp.progressInfo("HttpInfo", "Begin reading response");
  return mayRead && receiveHeader(false);
}

bool HttpExchange::sendHead() {
  const std::string& head = m_request.head;
  const auto total = static_cast<int64_t>(head.size() + m_request.body.size());
  if (log.isVerbose()) log.logData("requestHeader", maskedHeader(head));
  if (monitor().getProgressEvent()) {
    sp.progressInfo("HttpRequestBegin",
                    m_hop.verb + ',' + (m_call.request ? m_request.target : m_hop.url.text));
    sp.progressInfo("RequestHeader", head);
    if (m_call.request) monitor().progressInfoInt64("StartSendingRequest", total);
  }
  if (sp.abortCheck(log)) return log.fail("Aborted by application.");
  monitor().progressReset(m_call.progressOnUpload ? total + responseAllowance : 0);

  std::string text = head;
  const auto join = [&](ByteView chunk, bool) {
    text += asText(chunk);
    return true;
  };
  m_bodyIsSent = m_request.body.size() <= maxJoinedBodySize && !expectsContinue(m_request);
  if (m_bodyIsSent && !m_request.body.forEachChunk(join, sp, log)) return false;

  events().HttpBeginSend();
  if (m_connection.sendRequestHeader(text, sp, log)) return true;

  events().HttpEndSend(false);
  return false;
}

// Whether there may be a response to read.
bool HttpExchange::sendBody() {
  const Ref<Socket2> socket = m_connection.socket();
  socket->beginPerformanceChunk(Direction::Send);
  const auto result = m_connection.sendRequestBody(m_request.body, sp, log);
  socket->endPerformanceChunk(Direction::Send, &monitor());

  m_bodyIsSent = result == HttpConnection::SendResult::Sent;
  return result != HttpConnection::SendResult::Failed;
}

bool HttpExchange::receiveHeader(bool mayBeContinue) {
  events().HttpBeginReceive();
  auto header = m_connection.readResponseHeader(mayBeContinue, sp, log);
  if (!header) {
    events().HttpEndReceive(false);
    return false;
  }

  response() = std::move(*header);
  control.cookies.checkSaveCookies(m_hop.url.host, response().fields, &monitor(), log);
  monitor().progressInfoInt64("HttpStatusCode", response().statusCode);
  log.logDataLong("statusCode", response().statusCode);
  log.logData("statusText", response().statusText);
  return true;
}

bool HttpExchange::checkRequiredContentType() {
  const std::string_view required = control.requiredContentType;
  const std::string_view received = mediaTypeOf(response().fields.get("Content-Type"));
  if (required.empty() || !response().isSuccess() || equalsIgnoreCase(required, received)) return true;

  log.logData("requiredContentType", required);
  return log.fail("Content-Type does not match the required content type", "receivedContentType", received);
}

bool HttpExchange::receiveBody() {
  if (equalsIgnoreCase(m_hop.verb, "HEAD")) return true;

  const bool isPartial = response().statusCode == HttpStatus::PartialContent;
  if (m_call.resumePoint && isPartial && response().getRangeStart() != m_call.resumePoint)
    return log.fail("The partial response does not begin at the resume point.");

  // A server that ignores the range sends the whole again.
  const std::string& path = m_call.downloadPath;
  const bool startsOver = m_call.resumePoint > 0u && !isPartial;
  if (!path.empty() && response().isSuccess() && (!startsOver || response().statusCode == HttpStatus::Ok)) {
    return receiveFile(path, startsOver ? DownloadFile::Mode::Replace : m_call.downloadMode,
                       endsWithIgnoreCase(path, ".gz") || endsWithIgnoreCase(path, ".tgz"));
  }
  if (m_call.request && !control.streamResponseBodyPath.isEmpty())
    return receiveFile(std::string{control.streamResponseBodyPath.view()}, DownloadFile::Mode::Replace,
                       false);

  if (!response().hasTransferCoding() && response().contentLength.value_or(0) > maxBodyInMemory) {
    m_connection.close();
    return log.fail("Response is too large for memory.", "responseSize",
                    static_cast<int64_t>(*response().contentLength));
  }
  return readBody([&](ByteView piece) { return appendHeldBody(m_call.body, piece, maxBodyInMemory, log); });
}

bool HttpExchange::receiveFile(const std::string& path, DownloadFile::Mode mode, bool keepsGzip) {
  const bool isGzip = equalsIgnoreCase(response().fields.get("Content-Encoding"), "gzip");
  if (isGzip && keepsGzip) log.logInfo("Skipped ungzip because the file downloaded is a .gz/.tgz");

  DownloadFile file;
  return file.open(path, mode, isGzip && !keepsGzip, control.maxResponseSize, log) &&
         readBody([&](ByteView piece) { return file.write(piece, sp, log); }) && file.commit(sp, log);
}

bool HttpExchange::readBody(const HttpConnection::BodyConsumer& store) {
  const bool hasLength = !response().isChunked() && response().statusCode != HttpStatus::NotModified;
  const uint64_t declared = hasLength ? response().contentLength.value_or(0) : 0;
  if (!checkResponseSize(declared, control.maxResponseSize, log)) return false;

  const bool showsProgress = !m_call.progressOnUpload && response().isSuccess();
  if (showsProgress) {
    const bool isPartial = response().statusCode == HttpStatus::PartialContent;
    const uint64_t start = isPartial ? m_call.resumePoint.value_or(0) : 0;
    if (sp.abortCheck(log)) return log.fail("Aborted by application.");
    monitor().progressReset(declared == 0 ? 0 : static_cast<int64_t>(start + declared));
    if (start != 0) monitor().consumeProgressNoHeartbeat(static_cast<int64_t>(start));
  }

  uint64_t total = 0;
  const auto take = [&](ByteView piece) {
    total += piece.size();
    if (!checkResponseSize(total, control.maxResponseSize, log) || !store(piece)) return false;
    return !sp.consumeProgress(showsProgress ? piece.size() : 0, log) || log.fail("Aborted by application.");
  };

  const Ref<Socket2> socket = m_connection.socket();
  socket->beginPerformanceChunk(Direction::Receive);
  const bool complete = m_connection.readResponseBody(response(), take, sp, log);
  socket->endPerformanceChunk(Direction::Receive, &monitor());
  return complete;
}

void HttpExchange::checkCloseConnection() {
  const bool proxyCloses = settings.tcpSettings().httpProxy.hasHttpProxy() &&
                           !response().fields.has("Connection") &&
                           response().fields.hasToken("Proxy-Connection", "close");
  if (response().isConnectionClose() || proxyCloses) {
    log.logInfo("Response includes connection:close header (or proxy-connection:close header)");
    sp.progressInfo("HttpInfo", "Connection:close header is present (or proxy-connection:close header)");
    m_connection.close();
  }
  if (!m_bodyIsSent) m_connection.close();
  if (m_connection.isOpen()) m_connection.closeIfBytesPastResponse(log);
}

}  // namespace

bool exchangeOnce(HttpCall& call, const HttpHop& hop, const RenderedRequest& request,
                  const HttpSession& session) {
  std::string key = poolKey(hop.url, session.settings.tcpSettings());
  std::unique_ptr<HttpConnection> connection = session.pool.findAddHttpConn(key, session.log);
  if (!HttpExchange{call, hop, request, session, *connection}.run()) return false;

  session.pool.giveBack(std::move(key), std::move(connection));
  return true;
}

}  // namespace quorvan
