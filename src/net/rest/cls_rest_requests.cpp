// The public request methods of `Rest`: a full request sends and reads in one call, the others do one half.
#include "basics/cls_bin_data.h"
#include "basics/cls_stream.h"
#include "basics/cls_string_builder.h"
#include "core/string_ops.h"
#include "net/http/http_request.h"
#include "net/rest/cls_rest.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

using Send = std::function<bool(SocketParams&)>;

}  // namespace

std::string ClsRest::substitutePath(const XString& uriPath) const {
  std::string path = uriPath.getUtf8();
  m_pathParams.substituteParams(path);
  return path;
}

// A request whose send met a connection that the server had closed goes once more on a new one, and so does
// one whose read found closed a kept connection that had answered before; but only while nothing of its
// answer has arrived, and never with a body that cannot be read twice. A new connection closed without an
// answer may have carried the request to a server that acted on it, so the request is not sent again.
bool ClsRest::fullRequest(std::string_view verb, const Send& send, bool canResend, Output kind, XString& text,
                          DataBuffer& bytes, SocketParams& sp, LogBase& log) {
  log.logDataBool("autoReconnect", m_autoReconnect);
  // The next answer on the connection belongs to a request sent earlier, whose reader would lose it. An
  // answer whose header was read and whose body was not ends with the connection, as before any request.
  if (std::ssize(m_awaitedAnswers) > (m_bodyPending ? 1 : 0)) {
    log.logDataLong("unreadAnswers", std::ssize(m_awaitedAnswers));
    return log.fail("Answers to requests sent earlier are still unread: read them before a full request.");
  }
  m_insideFullRequest = true;
  const bool isHead = equalsIgnoreCase(verb, "HEAD");
  const auto retry = [&](std::string_view place) {
    { const LogContextExitor context{log, place}; }
    disconnect(100, sp, log);
    return send(sp);
  };

  bool done = send(sp);
  if (!done && canResend && isLostConnection(sp) && m_reader.bytesReceived == 0)
    done = retry("retryWithNewConnection");
  if (done) {
    log.logInfo("Sent request.");
    done = readFullResponse(isHead, kind, text, bytes, sp, log);
    if (!done && canResend && isLostConnection(sp) && m_sentOnKeptConnection && m_reader.bytesReceived == 0 &&
        m_statusCode < 0 && retry("retryWithNewConnection")) {
      log.logInfo("Sent request.");
      done = readFullResponse(isHead, kind, text, bytes, sp, log);
    }
  }
  m_insideFullRequest = false;
  return done;
}

// A request that fails before its answer shows no status of an earlier one. The caller's path goes into the
// request line whole or not at all: a CR, LF or NUL in it fails the request. A path parameter's value is
// percent-encoded in its place.
bool ClsRest::beginRequest(std::string_view verb, const XString& uriPath, LogBase& log) {
  log.logData("uriPath", uriPath);
  m_statusCode = 0;
  m_statusText.clear();
  m_debugBuffer.clear();
  m_expectAnswered = false;
  m_lastVerb = verb;
  if (containsAnyOf(uriPath.getUtf8(), lineEndChars))
    return log.fail("The path holds CR, LF or NUL; nothing was sent.");
  return true;
}

std::optional<XString> ClsRest::textRequest(std::string_view method, const XString& verbText,
                                            const XString& uriPath, const BodySender& body, bool canResend,
                                            ProgressEvent* events) {
  MethodFrame call{*this, method, events};
  LogBase& log = call.log();
  const std::string_view verb = requestVerb(verbText.getUtf8());
  if (!beginRequest(verb, uriPath, log)) return call.fail();
  const std::string path = substitutePath(uriPath);
  SocketParams sp{call.monitor()};
  XString text;
  DataBuffer bytes;
  const auto send = [&](SocketParams& params) { return body(verb, path, params, log); };
  if (!fullRequest(verb, send, canResend, Output::Text, text, bytes, sp, log)) return call.fail();
  return call.finish(std::optional<XString>{std::move(text)});
}

std::optional<DataBuffer> ClsRest::bytesRequest(std::string_view method, const XString& verbText,
                                                const XString& uriPath, const BodySender& body,
                                                ProgressEvent* events) {
  MethodFrame call{*this, method, events};
  LogBase& log = call.log();
  const std::string_view verb = requestVerb(verbText.getUtf8());
  if (!beginRequest(verb, uriPath, log)) return call.fail();
  const std::string path = substitutePath(uriPath);
  SocketParams sp{call.monitor()};
  XString text;
  DataBuffer bytes;
  const auto send = [&](SocketParams& params) { return body(verb, path, params, log); };
  if (!fullRequest(verb, send, true, Output::Bytes, text, bytes, sp, log)) return call.fail();
  return call.finish(std::optional<DataBuffer>{std::move(bytes)});
}

bool ClsRest::sendOnly(std::string_view method, const XString& verbText, const XString& uriPath,
                       const BodySender& body, ProgressEvent* events) {
  MethodFrame call{*this, method, events};
  LogBase& log = call.log();
  const std::string_view verb = requestVerb(verbText.getUtf8());
  if (!beginRequest(verb, uriPath, log)) return call.fail();
  SocketParams sp{call.monitor()};
  return call.finish(body(verb, substitutePath(uriPath), sp, log));
}

ClsRest::BodySender ClsRest::noBody() {
  return [this](std::string_view verb, std::string_view path, SocketParams& sp, LogBase& log) {
    log.logInfo("Sending request with no body...");
    return sendReqNoBody(verb, path, sp, log);
  };
}

ClsRest::BodySender ClsRest::bytesBody(ByteView body) {
  if (body.empty()) return noBody();
  return [this, body](std::string_view verb, std::string_view path, SocketParams& sp, LogBase& log) {
    log.logInfo("Sending request with body...");
    return sendReqBody(verb, path, body, sp, log);
  };
}

ClsRest::BodySender ClsRest::textBodySender(const XString& text) {
  return [this, &text](std::string_view verb, std::string_view path, SocketParams& sp, LogBase& log) {
    return sendReqText(verb, path, text, sp, log);
  };
}

ClsRest::BodySender ClsRest::formBodySender() {
  return [this](std::string_view verb, std::string_view path, SocketParams& sp, LogBase& log) {
    return sendReqFormUrlEncoded(verb, path, sp, log);
  };
}

ClsRest::BodySender ClsRest::streamBody(ClsStream& stream) {
  return [this, &stream](std::string_view verb, std::string_view path, SocketParams& sp, LogBase& log) {
    return sendReqStreamBody(verb, path, stream, sp, log);
  };
}

ClsRest::BodySender ClsRest::multipartBody() {
  return [this](std::string_view verb, std::string_view path, SocketParams& sp, LogBase& log) {
    if (!sendReqMultipart(verb, path, sp, log)) return false;
    if (m_insideFullRequest && log.isVerbose()) {
      {
        const LogContextExitor context{log, "httpRequestSent"};
        log.logData("httpRequest", maskedHeader(m_lastStartLine + m_lastHeader));
      }
      log.logInfo("Getting response...");
    }
    return true;
  };
}

std::optional<XString> ClsRest::FullRequestMultipart(const XString& verb, const XString& uriPath,
                                                     ProgressEvent* events) {
  const bool rereadable = !containsStreamPart();
  return textRequest("FullRequestMultipart", verb, uriPath, multipartBody(), rereadable, events);
}

bool ClsRest::SendReqMultipart(const XString& verb, const XString& uriPath, ProgressEvent* events) {
  return sendOnly("SendReqMultipart", verb, uriPath, multipartBody(), events);
}

std::optional<XString> ClsRest::FullRequestNoBody(const XString& verb, const XString& uriPath,
                                                  ProgressEvent* events) {
  return textRequest("FullRequestNoBody", verb, uriPath, noBody(), true, events);
}

bool ClsRest::FullRequestNoBodySb(const XString& verb, const XString& uriPath, ClsStringBuilder& responseBody,
                                  ProgressEvent* events) {
  responseBody.text().clear();
  auto text = textRequest("FullRequestNoBodySb", verb, uriPath, noBody(), true, events);
  if (text) responseBody.text() = std::move(*text);
  return text.has_value();
}

bool ClsRest::FullRequestNoBodyBd(const XString& verb, const XString& uriPath, ClsBinData& responseBody,
                                  ProgressEvent* events) {
  responseBody.data().clear();
  auto bytes = bytesRequest("FullRequestNoBodyBd", verb, uriPath, noBody(), events);
  if (bytes) responseBody.data() = std::move(*bytes);
  return bytes.has_value();
}

std::optional<XString> ClsRest::FullRequestString(const XString& verb, const XString& uriPath,
                                                  const XString& bodyText, ProgressEvent* events) {
  return textRequest("FullRequestString", verb, uriPath, textBodySender(bodyText), true, events);
}

bool ClsRest::FullRequestSb(const XString& verb, const XString& uriPath, ClsStringBuilder& requestBody,
                            ClsStringBuilder& responseBody, ProgressEvent* events) {
  const XString body = requestBody.text();
  responseBody.text().clear();
  auto text = textRequest("FullRequestSb", verb, uriPath, textBodySender(body), true, events);
  if (text) responseBody.text() = std::move(*text);
  return text.has_value();
}

std::optional<XString> ClsRest::FullRequestBinary(const XString& verb, const XString& uriPath,
                                                  ByteView bodyBytes, ProgressEvent* events) {
  return textRequest("FullRequestBinary", verb, uriPath, bytesBody(bodyBytes), true, events);
}

bool ClsRest::FullRequestBd(const XString& verb, const XString& uriPath, ClsBinData& requestBody,
                            ClsStringBuilder& responseBody, ProgressEvent* events) {
  const DataBuffer body{requestBody.data().view()};
  responseBody.text().clear();
  auto text = textRequest("FullRequestBd", verb, uriPath, bytesBody(body.view()), true, events);
  if (text) responseBody.text() = std::move(*text);
  return text.has_value();
}

std::optional<XString> ClsRest::FullRequestFormUrlEncoded(const XString& verb, const XString& uriPath,
                                                          ProgressEvent* events) {
  return textRequest("FullRequestFormUrlEncoded", verb, uriPath, formBodySender(), true, events);
}

std::optional<XString> ClsRest::FullRequestStream(const XString& verb, const XString& uriPath,
                                                  ClsStream& stream, ProgressEvent* events) {
  return textRequest("FullRequestStream", verb, uriPath, streamBody(stream), false, events);
}

bool ClsRest::SendReqNoBody(const XString& verb, const XString& uriPath, ProgressEvent* events) {
  return sendOnly("SendReqNoBody", verb, uriPath, noBody(), events);
}

bool ClsRest::SendReqStringBody(const XString& verb, const XString& uriPath, const XString& bodyText,
                                ProgressEvent* events) {
  return sendOnly("SendReqStringBody", verb, uriPath, textBodySender(bodyText), events);
}

bool ClsRest::SendReqSb(const XString& verb, const XString& uriPath, ClsStringBuilder& bodySb,
                        ProgressEvent* events) {
  const XString body = bodySb.text();
  return sendOnly("SendReqSb", verb, uriPath, textBodySender(body), events);
}

bool ClsRest::SendReqBinaryBody(const XString& verb, const XString& uriPath, ByteView body,
                                ProgressEvent* events) {
  return sendOnly("SendReqBinaryBody", verb, uriPath, bytesBody(body), events);
}

bool ClsRest::SendReqBd(const XString& verb, const XString& uriPath, ClsBinData& body,
                        ProgressEvent* events) {
  const DataBuffer bytes{body.data().view()};
  return sendOnly("SendReqBd", verb, uriPath, bytesBody(bytes.view()), events);
}

bool ClsRest::SendReqFormUrlEncoded(const XString& verb, const XString& uriPath, ProgressEvent* events) {
  return sendOnly("SendReqFormUrlEncoded", verb, uriPath, formBodySender(), events);
}

bool ClsRest::SendReqStreamBody(const XString& verb, const XString& uriPath, ClsStream& stream,
                                ProgressEvent* events) {
  return sendOnly("SendReqStreamBody", verb, uriPath, streamBody(stream), events);
}

// The oldest request not yet answered is one whose connection ended first, or else the oldest on this one.
int ClsRest::ReadResponseHeader(ProgressEvent* events) {
  MethodFrame call{*this, "ReadResponseHeader", events};
  if (m_unanswered != 0) {
    --m_unanswered;
    m_statusCode = -1;
    m_statusText.clear();
    m_response.reset();
    m_bodyPending = false;
    call.log().logDataLong("unansweredAfterThis", static_cast<int64_t>(m_unanswered));
    call.log().logError("The connection that this request was sent on ended before its answer came.");
    return -1;
  }
  SocketParams sp{call.monitor()};
  return readResponseHeader(false, sp, call.log());
}

// The read-only methods count the response body against its Content-Length.
std::optional<DataBuffer> ClsRest::readBody(std::string_view method, ProgressEvent* events) {
  MethodFrame call{*this, method, events};
  SocketParams sp{call.monitor()};
  beginResponseProgress(sp);
  DataBuffer body;
  if (streamTakesResponse()) {
    const Ref<ClsStream> stream = m_responseStream;
    if (!readResponseToStream(*stream, m_streamSetsCharset, sp, call.log())) return call.fail();
  } else if (!readResponseBody(body, sp, call.log())) {
    return call.fail();
  }
  return call.finish(std::optional<DataBuffer>{std::move(body)});
}

std::optional<XString> ClsRest::readBodyText(std::string_view method, ProgressEvent* events) {
  MethodFrame call{*this, method, events};
  SocketParams sp{call.monitor()};
  beginResponseProgress(sp);
  DataBuffer body;
  XString text;
  if (!readResponseBody(body, sp, call.log()) || !responseBodyToString(body.view(), text, call.log()))
    return call.fail();
  return call.finish(std::optional<XString>{std::move(text)});
}

std::optional<XString> ClsRest::ReadRespBodyString(ProgressEvent* events) {
  return readBodyText("ReadRespBodyString", events);
}

bool ClsRest::ReadRespSb(ClsStringBuilder& responseBody, ProgressEvent* events) {
  const auto text = readBodyText("ReadRespSb", events);
  if (text) responseBody.append(*text);
  return text.has_value();
}

std::optional<DataBuffer> ClsRest::ReadRespBodyBinary(ProgressEvent* events) {
  return readBody("ReadRespBodyBinary", events);
}

bool ClsRest::ReadRespBd(ClsBinData& responseBody, ProgressEvent* events) {
  responseBody.data().clear();
  auto body = readBody("ReadRespBd", events);
  if (body) responseBody.data() = std::move(*body);
  return body.has_value();
}

bool ClsRest::ReadRespBodyStream(ClsStream& stream, bool autoSetStreamCharset, ProgressEvent* events) {
  MethodFrame call{*this, "ReadRespBodyStream", events};
  SocketParams sp{call.monitor()};
  beginResponseProgress(sp);
  if (!readResponseToStream(stream, autoSetStreamCharset, sp, call.log())) return call.fail();
  return call.finish(true);
}

}  // namespace quorvan
