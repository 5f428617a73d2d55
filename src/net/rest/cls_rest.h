/*
 * Keeps the state of an HTTP client whose requests are put together piece by piece and sent over a
 * connection that it opens itself or takes from a socket. The composing methods fill the header,
 * parameters, parts and credentials; a connection comes from `Connect` or `UseConnection`. A full
 * request then sends and reads in one call, while the split form sends, reads the header and reads
 * the body in separate calls. What links those calls is kept here: the queue of awaited answers,
 * the last response and the mark of a body not yet read.
 */
#pragma once

#include <deque>
#include <functional>

#include "compress/deflate/deflate.h"
#include "core/data_buffer.h"
#include "net/connection/socket2.h"
#include "net/http/http_fields.h"
#include "net/http/http_result.h"
#include "net/rest/rest_request_head.h"
#include "net/rest/rest_request_part.h"
#include "net/rest/rest_response_reader.h"
#include "net/socket/cls_tls.h"
#include "text/strings/param_set.h"

namespace quorvan {

class ClsAuthAws;
class ClsAuthAzureAD;
class ClsAuthAzureSAS;
class ClsAuthAzureStorage;
class ClsAuthGoogle;
class ClsBinData;
class ClsOAuth1;
class ClsOAuth2;
class ClsSecureString;
class ClsSocket;
class ClsStream;
class ClsStringBuilder;
class ClsUrl;

// `Rest`: requests that the application composes itself, over one connection that stays open between them.
// The request header, the parameters and the credentials persist from one request to the next.
class ClsRest final : public _clsTls {
  // Its token requests read the answer as bytes, for the JSON parser to judge.
  friend class ClsOAuth2;

public:
  // Gives the reader the same idle timeout that `m_idleTimeoutMs` starts with, and sets the advice
  // that belongs to a failed certificate check.
  ClsRest();
  // Wipes the basic login and password with `secureClear` before the members are destroyed.
  ~ClsRest() override;

  // Properties
  bool get_AllowHeaderFolding() const { return m_allowHeaderFolding; }
  void put_AllowHeaderFolding(bool allow) { setLocked(m_allowHeaderFolding, allow); }
  bool get_AllowHeaderQB() const { return m_allowHeaderQb; }
  void put_AllowHeaderQB(bool allow) { setLocked(m_allowHeaderQb, allow); }
  XString get_Authorization() const { return headerField("Authorization"); }
  // Not a field of its own but an entry of the request header, so it persists like the others
  // there. A value of blanks alone removes it.
  void put_Authorization(const XString& value) { setHeaderField("Authorization", value); }
  XString get_Host() const { return headerField("Host"); }
  // `Connect` removes this field, so that a Host meant for the last server does not reach the new
  // one. A Host of the application's own has to be set after `Connect`.
  void put_Host(const XString& value) { setHeaderField("Host", value); }
  bool get_DebugMode() const { return m_debugMode; }
  void put_DebugMode(bool on) { setLocked(m_debugMode, on); }
  int get_IdleTimeoutMs() const { return static_cast<int>(m_idleTimeoutMs); }
  void put_IdleTimeoutMs(int milliseconds) {
    // Raised to 0 before the conversion, because -1 as an unsigned number would be 4294967295 ms,
    // a wait of more than 49 days.
    setLocked(m_idleTimeoutMs, milliseconds < 0 ? 0u : static_cast<uint32_t>(milliseconds));
  }
  bool get_PercentDoneOnSend() const { return m_percentDoneOnSend; }
  void put_PercentDoneOnSend(bool on) { setLocked(m_percentDoneOnSend, on); }
  bool get_StreamNonChunked() const { return m_streamNonChunked; }
  void put_StreamNonChunked(bool on) { setLocked(m_streamNonChunked, on); }
  XString get_LastRequestHeader() const;
  XString get_LastRequestStartLine() const;
  // Gives 0 both where no response is stored and where the response has no fields.
  int get_NumResponseHeaders() const;
  XString get_ResponseHeader() const;
  int get_ResponseStatusCode() const { return locked(m_statusCode); }
  XString get_ResponseStatusText() const;

  // Connecting: cls_rest.cpp
  bool Connect(const XString& hostname, int port, bool tls, bool autoReconnect, ProgressEvent* events);
  // Drops the current connection before it looks at the socket, so a failed call leaves the object
  // without either. Host, port and TLS come from the socket's own target, not from an earlier
  // `Connect`. A target host with exactly one ':' is cut there, so "server:8443" gives "server",
  // while an IPv6 address with its several colons stays whole.
  bool UseConnection(ClsSocket& socket, bool autoReconnect);
  // Succeeds at once when there is no connection, and also returns true whatever the closing
  // brings. A negative wait counts as 0.
  bool Disconnect(int maxWaitMs, ProgressEvent* events);

  // Composing: cls_rest_compose.cpp
  bool AddHeader(const XString& name, const XString& value);
  bool RemoveHeader(const XString& name);
  bool ClearAllHeaders();
  bool AddQueryParam(const XString& name, const XString& value);
  bool AddQueryParamSb(const XString& name, ClsStringBuilder& value);
  bool AddQueryParams(const XString& queryString);
  bool RemoveQueryParam(const XString& name);
  bool ClearAllQueryParams();
  bool AddPathParam(const XString& name, const XString& value);
  bool ClearAllPathParams();
  XString get_PartSelector() const;
  void put_PartSelector(const XString& selector);
  bool SetMultipartBodyBd(ClsBinData& body);
  bool SetMultipartBodyBinary(ByteView body);
  bool SetMultipartBodySb(ClsStringBuilder& body);
  bool SetMultipartBodyString(const XString& body);
  bool SetMultipartBodyStream(ClsStream& body);
  bool ClearAllParts();
  bool SetAuthBasic(const XString& login, const XString& password);
  bool SetAuthBasicSecure(ClsSecureString& login, ClsSecureString& password);
  bool SetAuthOAuth1(ClsOAuth1& provider, bool useQueryParams);
  bool SetAuthAws(ClsAuthAws& provider);
  bool SetAuthOAuth2(ClsOAuth2& provider);
  bool SetAuthAzureAD(ClsAuthAzureAD& provider);
  bool SetAuthAzureSas(ClsAuthAzureSAS& provider);
  bool SetAuthAzureStorage(ClsAuthAzureStorage& provider);
  bool SetAuthGoogle(ClsAuthGoogle& provider);
  bool ClearAuth();
  bool AddMwsSignature(const XString& httpVerb, const XString& uriPath, const XString& domain,
                       const XString& mwsSecretKey);
  bool SetResponseBodyStream(int expectedStatus, bool autoSetStreamCharset, ClsStream& stream);
  void ClearResponseBodyStream();

  // Requests: cls_rest_requests.cpp
  std::optional<XString> FullRequestNoBody(const XString& verb, const XString& uriPath,
                                           ProgressEvent* events);
  bool FullRequestNoBodySb(const XString& verb, const XString& uriPath, ClsStringBuilder& responseBody,
                           ProgressEvent* events);
  bool FullRequestNoBodyBd(const XString& verb, const XString& uriPath, ClsBinData& responseBody,
                           ProgressEvent* events);
  std::optional<XString> FullRequestString(const XString& verb, const XString& uriPath,
                                           const XString& bodyText, ProgressEvent* events);
  bool FullRequestSb(const XString& verb, const XString& uriPath, ClsStringBuilder& requestBody,
                     ClsStringBuilder& responseBody, ProgressEvent* events);
  std::optional<XString> FullRequestBinary(const XString& verb, const XString& uriPath, ByteView bodyBytes,
                                           ProgressEvent* events);
  bool FullRequestBd(const XString& verb, const XString& uriPath, ClsBinData& requestBody,
                     ClsStringBuilder& responseBody, ProgressEvent* events);
  std::optional<XString> FullRequestFormUrlEncoded(const XString& verb, const XString& uriPath,
                                                   ProgressEvent* events);
  std::optional<XString> FullRequestMultipart(const XString& verb, const XString& uriPath,
                                              ProgressEvent* events);
  bool SendReqMultipart(const XString& verb, const XString& uriPath, ProgressEvent* events);
  std::optional<XString> FullRequestStream(const XString& verb, const XString& uriPath, ClsStream& stream,
                                           ProgressEvent* events);

  // The split form of a request: one of these sends, then `ReadResponseHeader`, then one of the
  // body reads. Several requests may be sent before the first answer is read; the answers belong
  // to them in the order of sending.
  bool SendReqNoBody(const XString& verb, const XString& uriPath, ProgressEvent* events);
  bool SendReqStringBody(const XString& verb, const XString& uriPath, const XString& bodyText,
                         ProgressEvent* events);
  bool SendReqSb(const XString& verb, const XString& uriPath, ClsStringBuilder& bodySb,
                 ProgressEvent* events);
  bool SendReqBinaryBody(const XString& verb, const XString& uriPath, ByteView body, ProgressEvent* events);
  bool SendReqBd(const XString& verb, const XString& uriPath, ClsBinData& body, ProgressEvent* events);
  bool SendReqFormUrlEncoded(const XString& verb, const XString& uriPath, ProgressEvent* events);
  bool SendReqStreamBody(const XString& verb, const XString& uriPath, ClsStream& stream,
                         ProgressEvent* events);

  int ReadResponseHeader(ProgressEvent* events);
  std::optional<XString> ReadRespBodyString(ProgressEvent* events);
  bool ReadRespSb(ClsStringBuilder& responseBody, ProgressEvent* events);
  std::optional<DataBuffer> ReadRespBodyBinary(ProgressEvent* events);
  bool ReadRespBd(ClsBinData& responseBody, ProgressEvent* events);
  bool ReadRespBodyStream(ClsStream& stream, bool autoSetStreamCharset, ProgressEvent* events);

  std::optional<XString> ResponseHdrByName(const XString& name);
  std::optional<XString> ResponseHdrName(int index);
  std::optional<XString> ResponseHdrValue(int index);
  Ref<ClsUrl> RedirectUrl();
  bool GetLastDebugRequest(ClsBinData& bd);

  // For `WebSocket`, which takes the connection over once the server has switched protocols.
  void setRequestField(std::string_view name, std::string_view value) { setHeaderField(name, value); }
  bool hasConnectionForWebSocket() const;
  // Points into `m_response` and takes no lock, unlike the getters. It is null while no response
  // is stored, and the pointer must not be kept past the next request or read, which may replace
  // the response.
  const HttpResponseHeader* lastResponse() const { return m_response ? &*m_response : nullptr; }
  // The connection, with the bytes that arrived after the response; this object then has none.
  Ref<Socket2> takeConnectionForWebSocket(DataBuffer& early);

private:
  // The body of a request, in the forms that the sending paths take.
  enum class Output { Text, Bytes };

  XString headerField(std::string_view name) const;
  // Only the test for emptiness trims: a value of blanks alone removes the field, while any other
  // is handed on with its blanks.
  void setHeaderField(std::string_view name, std::string_view value);

  // The connection: rest_connection.cpp
  bool checkEstablishConnection(SocketParams& sp, LogBase& log);
  bool isIdle();
  // The closing that can wait and be aborted, by `maxWaitMs` and the monitor in `sp`.
  // `dropConnection` takes neither and is what a change of server uses.
  void disconnect(uint32_t maxWaitMs, SocketParams& sp, LogBase& log);
  // Which request, when the connection ends, fails by itself rather than in a later read.
  enum class Settled { None, Oldest, Newest };
  void dropConnection(Settled settled = Settled::None);
  // Called last by `Connect` and `UseConnection`, after host, port and TLS are set, so that the
  // connection never stands beside the details of another server.
  void adoptConnection(Ref<Socket2> connection);
  bool isLostConnection(const SocketParams& sp) const;

  // Sending: rest_sending.cpp
  std::string requestTarget(std::string_view path, LogBase& log) const;
  bool ensureHostHeader(LogBase& log);
  // `path` can be changed here, so authorization may alter the request target and not only the
  // header. The start line has to be written from the path as it is afterwards.
  bool applyAuthorization(std::string_view verb, std::string& path, std::string_view form, LogBase& log);
  bool applyBearer(HttpFields& fields, LogBase& log);
  bool applyProviders(std::string_view verb, std::string_view target, const BodyFraming& framing,
                      HttpFields& fields, LogBase& log);
  bool hasTokenProvider() const;
  // An AWS signature covers the verb, the target, signed header fields and a digest of the body. A
  // change to one of these after the signing makes the server refuse the request.
  bool applyAws(std::string_view verb, std::string_view target, const BodyFraming& framing,
                HttpFields& fields, LogBase& log);
  // Reads `m_host`, so both ways of connecting call it only after setting that. It does nothing
  // without an AWS provider or for a host outside the AWS domain; the host is lowered first, as
  // host names ignore case. The provider is locked during the correction because the application
  // holds the same object.
  void matchAwsToHost(LogBase& log);
  bool checkCallersFields(const BodyFraming& framing, LogBase& log) const;
  bool checkProviders(LogBase& log) const;
  static bool checkPartFields(const RestRequestPart::Parts& parts, LogBase& log);
  bool sendReqHeader(std::string_view verb, std::string_view path, const BodyFraming& framing,
                     std::string_view form, SocketParams& sp, LogBase& log);
  bool sendHeaderWithRetry(std::string_view verb, std::string_view path, const BodyFraming& framing,
                           std::string_view form, SocketParams& sp, LogBase& log);
  // For a request with "Expect: 100-continue", the server may send its final answer at once
  // instead of asking for the body. `m_expectAnswered` records that case, so that the answer
  // already read is not awaited again.
  bool awaitContinue(const BodyFraming& framing, SocketParams& sp, LogBase& log);
  bool sendBytes(ByteView bytes, SocketParams& sp, LogBase& log);
  bool sendReqNoBody(std::string_view verb, std::string_view path, SocketParams& sp, LogBase& log);
  bool sendReqBody(std::string_view verb, std::string_view path, ByteView body, SocketParams& sp,
                   LogBase& log, bool encodesParts = false);
  bool sendReqText(std::string_view verb, std::string_view path, const XString& text, SocketParams& sp,
                   LogBase& log);
  // An empty string is a form without parameters; only a missing value means failure.
  std::optional<std::string> formBody(LogBase& log) const;
  bool sendReqFormUrlEncoded(std::string_view verb, std::string_view path, SocketParams& sp, LogBase& log);
  bool sendReqStreamBody(std::string_view verb, std::string_view path, ClsStream& stream, SocketParams& sp,
                         LogBase& log);
  // In chunked coding a chunk of length zero ends the body, so empty data has a meaning of its own
  // here.
  bool sendChunk(ByteView data, SocketParams& sp, LogBase& log);
  bool streamChunks(_qvDataSource& source, std::optional<Framing> compression, SocketParams& sp,
                    LogBase& log);

  // Multipart: rest_multipart.cpp
  class SendSink;
  RestRequestPart* selectedPart();
  HttpFields& currentHeader();
  const DataBuffer* preparedBody(RestRequestPart& part, LogBase& log);
  bool prepareBodies(RestRequestPart::Parts& parts, LogBase& log);
  bool writeLevel(RestRequestPart::Parts& parts, HttpFields& header, PartSink& sink, LogBase& log,
                  bool nested = false);
  bool writePart(RestRequestPart& part, PartSink& sink, LogBase& log);
  bool containsStreamPart() const;
  bool sendReqMultipart(std::string_view verb, std::string_view path, SocketParams& sp, LogBase& log);
  bool setPartBody(std::string_view method, const std::function<void(RestRequestPart&)>& set);

  // Reading: rest_reading.cpp
  int readResponseHeader(bool expectsContinue, SocketParams& sp, LogBase& log);
  bool readResponseBody(DataBuffer& out, SocketParams& sp, LogBase& log);
  bool readEventStream(_qvOutput& output, const ClsStream& stream, SocketParams& sp, LogBase& log);
  bool readResponseToStream(ClsStream& stream, bool setCharset, SocketParams& sp, LogBase& log);
  bool responseBodyToString(ByteView body, XString& out, LogBase& log) const;
  bool streamTakesResponse() const;
  // Inside a full request the percentage covers either the sending or the response body.
  bool progressCoversSend() const { return !m_insideFullRequest || m_percentDoneOnSend; }
  // Inside a full request exactly one of the two is true, so the percentage runs from 0 to 100
  // once. With `m_percentDoneOnSend` false, the sending is not counted and the response is.
  // Outside a full request both are true, as each call has a progress of its own.
  bool progressCoversResponse() const { return !m_insideFullRequest || !m_percentDoneOnSend; }
  void beginResponseProgress(SocketParams& sp) const;
  bool requestExpectsContinue(LogBase& log) const;
  bool awsDigestGiven() const;  // the AWS provider carries the digest of a body that it cannot read
  bool readFullResponse(bool isHead, Output kind, XString& text, DataBuffer& bytes, SocketParams& sp,
                        LogBase& log);
  // A "Connection: close" in the answer means that the server ends the connection after it, so a
  // further request needs a new one.
  void closeIfConnectionClose(LogBase& log);
  void endResponse(LogBase& log);

  // Requests: cls_rest_requests.cpp
  using BodySender =
      std::function<bool(std::string_view verb, std::string_view path, SocketParams&, LogBase&)>;
  // Returns a new string and changes neither the given path nor the stored parameters, so one path
  // with placeholders serves many requests.
  std::string substitutePath(const XString& uriPath) const;
  // Marked `[[nodiscard]]` because a false result has to stop the caller before anything is sent.
  [[nodiscard]] bool beginRequest(std::string_view verb, const XString& uriPath, LogBase& log);
  // The sending comes as a function so that it can be run a second time on a new connection. A
  // body that can be read only once cannot be repeated that way, which is what `canResend` tells.
  bool fullRequest(std::string_view verb, const std::function<bool(SocketParams&)>& send, bool canResend,
                   Output kind, XString& text, DataBuffer& bytes, SocketParams& sp, LogBase& log);
  // `method` is the name of the public method, as a `MethodFrame` takes it, while `verb` is the
  // HTTP method, such as GET.
  std::optional<XString> textRequest(std::string_view method, const XString& verb, const XString& uriPath,
                                     const BodySender& body, bool canResend, ProgressEvent* events);
  std::optional<DataBuffer> bytesRequest(std::string_view method, const XString& verb, const XString& uriPath,
                                         const BodySender& body, ProgressEvent* events);
  bool sendOnly(std::string_view method, const XString& verb, const XString& uriPath, const BodySender& body,
                ProgressEvent* events);
  std::optional<DataBuffer> readBody(std::string_view method, ProgressEvent* events);
  std::optional<XString> readBodyText(std::string_view method, ProgressEvent* events);
  BodySender noBody();
  // The view owns no bytes, so the caller's buffer has to live until the sender has run for the
  // last time.
  BodySender bytesBody(ByteView body);
  BodySender textBodySender(const XString& text);
  BodySender formBodySender();
  BodySender streamBody(ClsStream& stream);
  BodySender multipartBody();

  // Settings
  bool m_debugMode = false;
  bool m_percentDoneOnSend = false;
  bool m_allowHeaderQb = true;
  bool m_allowHeaderFolding = true;
  bool m_streamNonChunked = true;
  // Half a minute. `Connect` also passes it to the connecting itself, so it limits more than the
  // waits for an answer.
  uint32_t m_idleTimeoutMs = 30'000;

  // The connection
  std::string m_host;
  // Together with `m_tls`, the defaults are those of HTTPS. Both ways of connecting replace the
  // two.
  int m_port = 443;
  bool m_tls = true;
  bool m_autoReconnect = false;
  // Taken from the proxy settings of a socket handed over; `Connect` sets it back to false, so it
  // does not carry over from an earlier socket.
  bool m_viaHttpProxy = false;
  // Kept after a successful TLS connect, so that a later connect to the same server can resume the
  // session. `Connect` clears it when the host differs from the session's, since a session is of
  // use only to the server that made it.
  TlsSessionInfo m_tlsSession;
  // Null when the object makes its own connections. Otherwise reconnects go through this socket,
  // which is why `Connect` clears it before dropping the old connection.
  Ref<ClsSocket> m_usedSocket;
  // Null while there is no connection. The old one is dropped before a new one is tried, so a
  // failed `Connect` does not fall back to the previous server.
  Ref<Socket2> m_connection;
  RestResponseReader m_reader;
  // The requests sent on the connection whose answers are not yet read, oldest first: true for a HEAD, whose
  // answer has no body. Bytes past an answer are the next of these answers.
  std::deque<bool> m_awaitedAnswers;
  // Requests whose connection ended before their answers came: the next reads are theirs, and fail.
  size_t m_unanswered = 0;

  // The request
  HttpFields m_requestHeader;
  _qvParamSet m_queryParams;
  _qvParamSet m_pathParams;
  XString m_basicLogin = XString::secure();
  XString m_basicPassword = XString::secure();
  Ref<ClsOAuth1> m_oauth1;
  // Shared with the application, which may change the provider between requests; whoever alters it
  // here takes the provider's own lock.
  Ref<ClsAuthAws> m_aws;
  Ref<ClsOAuth2> m_oauth2;
  Ref<ClsAuthAzureAD> m_azureAd;
  Ref<ClsAuthAzureSAS> m_azureSas;
  Ref<ClsAuthAzureStorage> m_azureStorage;
  Ref<ClsAuthGoogle> m_google;
  bool m_oauth1InQuery = false;
  RestRequestPart::Parts m_parts;
  std::string m_partSelector;
  DataBuffer m_chunk;                // one chunk with its framing, reused
  std::string m_oauthAuthorization;  // for the request being sent

  Ref<ClsStream> m_responseStream;
  int m_streamStatusLow = 0;
  int m_streamStatusHigh = 0;
  bool m_streamSetsCharset = true;

  // What the last request left behind
  bool m_insideFullRequest = false;
  // The last request went on a connection that had answered before, which its server may since have closed.
  bool m_sentOnKeptConnection = false;
  bool m_expectAnswered = false;  // a final answer came in place of 100 Continue
  DataBuffer m_debugBuffer;
  std::string m_lastStartLine;
  std::string m_lastHeader;
  // Without a value until a response header has been stored. The getters then report 0 fields and
  // empty text rather than fail.
  std::optional<HttpResponseHeader> m_response;
  int m_statusCode = 0;
  std::string m_statusText;
  std::string m_lastVerb;
  std::string m_derivedHost;   // the Host that the last request made for itself
  bool m_bodyPending = false;  // a response header was read, and its body not yet
};

}  // namespace quorvan
