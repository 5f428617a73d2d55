#pragma once

#include "net/connection/logged_socket2.h"
#include "net/http/http_result.h"
#include "net/http/request_body.h"

namespace quorvan {

// One connection to an HTTP server or proxy: it sends requests and takes the framing off responses. After any
// failure of a read it is closed, since the place in the stream is lost.
class HttpConnection final : private SocketDataReceiver {
public:
  using BodyConsumer = std::function<bool(ByteView)>;

  enum class SendResult {
    Sent,
    Refused,  // by the peer, which may have said why
    Failed,
  };

  [[nodiscard]] bool openHttpConnection(const HostPort& target, bool tls, _clsTls& settings, SocketParams& sp,
                                        LogBase& log);
  void close();
  bool isOpen() const { return static_cast<bool>(m_socket); }
  const Ref<Socket2>& socket() const { return m_socket; }

  // Whether it is open and silent. A peer that has spoken out of turn is about to hang up.
  bool isReusable();

  void setSessionLogPath(std::string_view path) { m_logged.sessionLogPath = path; }
  void setTimeout(uint32_t milliseconds) { m_timeoutMs = milliseconds; }

  // Starts a request. The head does not count toward `PercentDone`.
  [[nodiscard]] bool sendRequestHeader(std::string_view head, SocketParams& sp, LogBase& log);

  // Keeps what the peer says meanwhile, and stops when that is an error. `onSent` is told of each piece.
  SendResult sendRequestBody(const RequestBody& body, SocketParams& sp, LogBase& log,
                             const std::function<void(size_t)>& onSent = {});

  // Whether anything has arrived since the request began.
  bool hasHeardFromPeer() const { return m_heardFromPeer; }

  // False after a time-out, with the connection still open, and after an abort.
  [[nodiscard]] bool waitForResponse(SocketParams& sp, LogBase& log);

  // Skips interim responses, but for a 100 that is expected.
  std::optional<HttpResponseHeader> readResponseHeader(bool expectsContinue, SocketParams& sp, LogBase& log);
  const std::string& lastHeaderText() const { return m_headerText; }

  // Closes the connection when the end of the body can only be guessed.
  [[nodiscard]] bool readResponseBody(const HttpResponseHeader& header, const BodyConsumer& consume,
                                      SocketParams& sp, LogBase& log);

private:
  bool onSocketData(ByteView bytes, SocketParams& sp, LogBase& log) override;
  bool receiveMore(SocketParams& sp, LogBase& log);
  std::optional<std::string> readLine(size_t maxSize, SocketParams& sp, LogBase& log);
  std::optional<std::string> readFieldBlock(SocketParams& sp, LogBase& log);
  bool readByLength(uint64_t length, const BodyConsumer& consume, SocketParams& sp, LogBase& log);
  bool readUntilClosed(const BodyConsumer& consume, SocketParams& sp, LogBase& log);
  bool readChunkedResponse(const BodyConsumer& consume, SocketParams& sp, LogBase& log);
  bool readFramedBody(const HttpResponseHeader& header, const BodyConsumer& consume, SocketParams& sp,
                      LogBase& log);

  Ref<Socket2> m_socket;
  LoggedSocket2 m_logged;  // lets go of the socket when a send fails, while an answer may still be read
  DataBuffer m_received;
  std::string m_headerText;
  uint32_t m_timeoutMs = 0;
  bool m_heardFromPeer = false;
};

}  // namespace quorvan
