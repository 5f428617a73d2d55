// The request of an upload, and its way to the server.
#include "core/hex.h"
#include "core/string_ops.h"
#include "core/url_operations.h"
#include "crypto/random/quorvan_rand.h"
#include "files/fs/file_sys.h"
#include "net/http/body_decoding.h"
#include "net/http/body_text.h"
#include "net/http/cls_upload.h"
#include "runtime/progress_monitor.h"

namespace quorvan {

namespace {

std::optional<std::string> makeBoundary(LogBase& log) {
  uint8_t random[8];
  if (!QuorvanRand::randomBytes(random, log)) return std::nullopt;
  return std::string(27, '-') + toHex(random);
}

std::string partStart(const std::string& boundary, std::string_view name) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + escapeFormDataName(name) + '"';
}

}  // namespace

// The response of an earlier upload goes too, so that a failure to connect shows no status.
void ClsUpload::beginCounting() {
  m_responseBody.clear();
  m_responseHeader.clear();
  m_responseStatus = 0;
  m_numBytesSent = 0;
  m_totalUploadSize = 0;
  m_uploadSuccess = false;
  ++m_uploadsRunning;
}

bool ClsUpload::endCounting(bool success) {
  setActiveSocket(nullptr);
  m_uploadSuccess = success;
  --m_uploadsRunning;
  return success;
}

std::optional<RequestBody> ClsUpload::composeBody(const std::string& boundary, LogBase& log) const {
  RequestBody body;
  for (const StringPair& param : m_params)
    body.addText(partStart(boundary, param.key) + "\r\n\r\n" + param.value + "\r\n");

  for (const StringPair& file : m_files) {
    const std::string_view filename = stripDirectory(file.value);
    std::string header =
        partStart(boundary, file.key) + "; filename=\"" + escapeFormDataName(filename) + "\"\r\n";
    if (containsChar(filename, '.')) appendField(header, "Content-Type", contentTypeOfFile(filename));

    body.addText(header + "\r\n");
    if (!body.addFile(file.value, 0, 0, log))
      return log.fail("Failed to get file size information", "currentDir", FileSys::getCurrentDir());
    body.addText("\r\n");
  }
  body.addText("--" + boundary + "--\r\n");
  return body;
}

std::string ClsUpload::composeHead(const std::string& boundary, uint64_t contentLength) const {
  const UrlObject server{.host = m_hostname,
                         .port = m_port,
                         .tls = m_ssl,
                         .ipv6 = containsChar(m_hostname, ':') && !m_hostname.starts_with('[')};
  // Over TLS the proxy only opens the tunnel, and the request is the server's own.
  const bool hasProxy = !m_proxyDomain.isEmpty() && !m_ssl;
  const std::string target =
      (hasProxy ? getUrlOrigin(server) : "") + (m_path.view().starts_with('/') ? "" : "/") + m_path.getAnsi();

  std::string head = "POST " + escapeRequestTarget(target) + " HTTP/1.1\r\n";
  appendField(head, "Host", hostFieldValue(server));
  appendField(head, "Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
  appendField(head, "Connection", "keep-alive");
  if (m_expect100Continue) appendField(head, "Expect", "100-continue");
  if (!m_login.isEmpty() && !m_password.isEmpty())
    appendField(head, "Authorization", basicCredentials(m_login.getAnsi(), m_password.getAnsi()));
  if (hasProxy && !m_proxyLogin.isEmpty() && !m_proxyPassword.isEmpty())
    appendField(head, "Proxy-Authorization",
                basicCredentials(m_proxyLogin.getAnsi(), m_proxyPassword.getAnsi()));

  m_customFields.appendAllBut(head, {"Content-Length", "Authorization", m_expect100Continue ? "Expect" : ""});
  appendField(head, "Content-Type", "multipart/form-data; boundary=" + boundary);
  appendField(head, "Content-Length", std::to_string(contentLength));
  return head + "\r\n";
}

// What the caller set is sent as given or not at all: a CR, LF or NUL would end its line, or cut a secret
// short. The values are not logged, since some of them are secrets.
bool ClsUpload::checkCallersValues(LogBase& log) const {
  const auto breaks = [](std::string_view text) { return containsAnyOf(text, lineEndChars); };
  for (const StringPair& field : m_customFields) {
    if (breaks(field.key))
      return log.fail("The name of a header field holds CR, LF or NUL; nothing was sent.");
    if (breaks(field.value))
      return log.fail("The header field holds CR, LF or NUL; nothing was sent.", "field", field.key);
  }
  for (const XString* const value : {&m_login, &m_password, &m_proxyLogin, &m_proxyPassword}) {
    if (breaks(value->getUtf8()))
      return log.fail("A login name or password holds CR, LF or NUL; nothing was sent.");
    if (!holdsAnsi(value->getUtf8()))
      return log.fail(
          "A login name or password has characters that windows-1252, the charset of Basic credentials "
          "here, lacks; nothing was sent.");
  }
  // A parameter's name is escaped and its value is the body of its part: only a NUL is refused there.
  for (const StringPair& param : m_params) {
    if (containsChar(param.key, '\0') || containsChar(param.value, '\0'))
      return log.fail("A parameter holds a NUL; nothing was sent.");
  }
  if (!targetIsWhole(m_path.getUtf8(), log)) return false;
  // The path goes out in ANSI, percent-encoded.
  if (!holdsAnsi(m_path.getUtf8()))
    return failCharsetLacks("", "The Path", "percent-encode their UTF-8 bytes, as in %E2%9C%93,", log);
  return true;
}

// Also starts the counters and the response afresh.
std::optional<RenderedRequest> ClsUpload::composeRequest(LogBase& log) {
  m_responseBody.clear();
  m_responseHeader.clear();
  m_responseStatus = 0;
  m_numBytesSent = 0;
  if (!checkCallersValues(log)) return std::nullopt;

  const auto boundary = makeBoundary(log);
  auto body = boundary ? composeBody(*boundary, log) : std::nullopt;
  if (!body) return std::nullopt;

  RenderedRequest request{composeHead(*boundary, body->size()), {}, std::move(*body)};
  m_totalUploadSize = static_cast<int64_t>(request.head.size() + request.body.size());
  return request;
}

bool ClsUpload::connect(HttpConnection& connection, SocketParams& sp, LogBase& log) {
  if (m_hostname.empty()) return log.fail("Hostname is empty");
  if (!checkCallersValues(log)) return false;

  const bool hasProxy = !m_proxyDomain.isEmpty();
  log.logInfo(hasProxy ? "Connecting to HTTP proxy server" : "Connecting directly to HTTP server");
  // Over TLS the proxy is asked for a CONNECT tunnel to the server, as for any HTTPS request, so that TLS
  // runs with the server itself and its certificate is the one checked; without TLS the request goes to the
  // proxy.
  const bool tunnels = hasProxy && m_ssl;
  const HostPort peer =
      hasProxy && !tunnels ? HostPort{m_proxyDomain.getUtf8(), m_proxyPort} : HostPort{m_hostname, m_port};
  put_ConnectTimeoutMs(m_idleTimeoutMs);
  connection.setTimeout(static_cast<uint32_t>(m_idleTimeoutMs.get()));
  _clsHttpProxyClient& route = tcpSettings().httpProxy;
  const _clsHttpProxyClient ownRoute = route;
  if (tunnels) {
    route.hostname = m_proxyDomain;
    route.port = m_proxyPort;
    route.username = m_proxyLogin;
    route.password = m_proxyPassword;
  }
  const bool opened = connection.openHttpConnection(peer, m_ssl, *this, sp, log);
  if (tunnels) route = ownRoute;
  if (!opened) return false;

  setActiveSocket(connection.socket());
  return true;
}

bool ClsUpload::upload(HttpConnection& connection, SocketParams& sp, LogBase& log) {
  const auto request = composeRequest(log);
  if (!request || !connection.sendRequestHeader(request->head, sp, log)) return false;

  m_numBytesSent = std::ssize(request->head);
  if (containsSubstringNoCase(request->head, "\nExpect: 100-continue")) {
    log.logInfo("Fetching the 100 Continue response...");
    if (connection.waitForContinue(sp, log)) {
      const auto answer = connection.readResponseHeader(true, sp, log);
      if (!answer) return log.fail("Failed to fetch 100 Continue response.");
      if (!answer->isInterim()) {
        readResponse(*answer, connection, sp, log);
        return log.fail("Server responded with a failed status for the Continue response.");
      }
      log.logInfo("Processing 100 CONTINUE response..");
    } else if (sp.aborted) {
      return log.fail("Aborted by application.");
    } else {
      log.logInfo("No 100 Continue response yet, sending the body...");
    }
  }

  using Result = HttpConnection::SendResult;
  sp.progressMonitor->progressReset(static_cast<int64_t>(request->body.size()));
  const Result result =
      connection.sendRequestBody(request->body, sp, log, [&](size_t count) { m_numBytesSent += count; });
  if (result == Result::Failed) return false;

  log.logDataLong("numBytesSent", m_numBytesSent);
  log.logInfo("Upload sent, fetching HTTP response...");
  const auto response = connection.readResponseHeader(false, sp, log);
  if (!response || !readResponse(*response, connection, sp, log) || result != Result::Sent) return false;
  return m_responseStatus == HttpStatus::Ok || log.fail("Failed because response status code is not 200");
}

bool ClsUpload::readResponse(const HttpResponseHeader& header, HttpConnection& connection, SocketParams& sp,
                             LogBase& log) {
  m_responseHeader = connection.lastHeaderText();
  m_responseCharset = header.getCharset();
  m_responseStatus = header.statusCode;

  // A body too large to hold fails whole: a declared one before it is read, and none of it is kept.
  if (!header.hasTransferCoding() && header.contentLength.value_or(0) > maxBodyInMemory) {
    connection.close();
    return log.fail("Response is too large for memory.", "responseSize",
                    static_cast<int64_t>(*header.contentLength));
  }
  bool tooLarge = false;
  const auto keep = [&](ByteView piece) {
    tooLarge = !appendHeldBody(m_responseBody, piece, maxBodyInMemory, log);
    return !tooLarge;
  };
  if (!connection.readResponseBody(header, keep, sp, log)) {
    if (tooLarge) m_responseBody.clearWithDeallocate();
    return log.fail("Failed to fetch response data.");
  }

  // Bytes that merely begin as gzip does are kept as they came; a gzip body too large to hold fails.
  if (m_responseBody.size() < minGzipSize || !hasGzipMagic(m_responseBody)) return true;
  auto inflated = inflateHeldBody(m_responseBody, Framing::Gzip, maxBodyInMemory, tooLarge, log);
  if (tooLarge) return log.fail("Failed to ungzip response data.");
  if (inflated) m_responseBody = std::move(*inflated);
  return true;
}

void ClsUpload::uploadInBackground(HttpConnection& connection) {
  const CritSecExitor lock{*this};
  ProgressMonitor monitor{&m_backgroundEvents};
  SocketParams sp{monitor};
  LogNull log;
  try {
    endCounting(upload(connection, sp, log));
  } catch (const std::exception&) {
    endCounting(false);
  }
}

}  // namespace quorvan
