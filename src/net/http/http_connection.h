#pragma once

#include "net/connection/logged_socket2.h"
#include "net/http/request_body.h"
#include "net/http/response_reader.h"

namespace quorvan {

// One connection to an HTTP server or proxy: it sends requests and reads their responses.
class HttpConnection final : public ResponseReader, private SocketDataReceiver {
public:
  enum class SendResult {
    Sent,
    Refused,  // by the peer, which may have said why
    Failed,
  };

  [[nodiscard]] bool openHttpConnection(const HostPort& target, bool tls, _clsTls& settings, SocketParams& sp,
                                        LogBase& log);
  void close() override;
  bool isOpen() const { return static_cast<bool>(m_socket); }
  const Ref<Socket2>& socket() const { return m_socket; }

  // Whether it is open and silent. A peer that has spoken out of turn has said nothing that was asked, and
  // that is logged.
  bool isReusable(LogBase& log);

  void setSessionLogPath(std::string_view path) { m_logged.sessionLogPath = path; }
  void setTimeout(uint32_t milliseconds) { m_timeoutMs = milliseconds; }

  // Starts a request. The head does not count toward `PercentDone`.
  [[nodiscard]] bool sendRequestHeader(std::string_view head, SocketParams& sp, LogBase& log);

  // Keeps what the peer says meanwhile, and stops when that is an error. `onSent` is told of each piece.
  SendResult sendRequestBody(const RequestBody& body, SocketParams& sp, LogBase& log,
                             const std::function<void(size_t)>& onSent = {});

  // Whether anything has arrived since the request began.
  bool hasHeardFromPeer() const { return m_heardFromPeer; }

  // Whether the answer to a request sent with "Expect: 100-continue" has begun, as answerBegins says.
  [[nodiscard]] bool waitForContinue(SocketParams& sp, LogBase& log) {
    return answerBegins(m_socket.get(), m_timeoutMs, sp, log);
  }

private:
  bool onSocketData(ByteView bytes, SocketParams& sp, LogBase& log) override;
  bool receiveMore(SocketParams& sp, LogBase& log) override;
  std::string_view framingMessage(FramingFault fault) const override;
  uint32_t idleTimeoutMs() const override { return m_timeoutMs; }

  Ref<Socket2> m_socket;
  LoggedSocket2 m_logged;  // lets go of the socket when a send fails, while an answer may still be read
  uint32_t m_timeoutMs = 0;
  bool m_heardFromPeer = false;
};

}  // namespace quorvan
