#pragma once

#include <functional>
#include <utility>

#include "core/data_buffer.h"
#include "net/http/http_result.h"
#include "net/socket/socket_params.h"

namespace quorvan {

class AnswerDeadline;
class Socket2;

// Why a kept connection is closed before its next request: the server spoke out of turn.
void logBytesPastResponse(LogBase& log);

// Takes the framing off responses: header blocks, lengths, chunks and bodies that end with the connection.
// The bytes come from `receiveMore`, which adds to `m_received`; whatever leaves the stream's place unknown
// closes.
class ResponseReader {
public:
  using BodyConsumer = std::function<bool(ByteView)>;

  // The ways in which a response's framing breaks. Each reader says them in its own class's words.
  enum class FramingFault {
    HeaderCut,         // the connection ended, or stalled, before the header's empty line
    FirstLineUnknown,  // the first line does not begin with "HTTP"
    FirstLineInvalid,  // it has no blank after the version
    StatusMissing,     // no status code follows the version
    HeaderInvalid,     // the fields cannot be taken, such as a Content-Length that is not one number
    ChunkSize,         // the chunk-size line is missing, has no digits or overflows
    ChunkData,         // the chunk's bytes did not all arrive
    ChunkRefused,      // the chunk's bytes arrived and could not be decoded or stored
    ChunkEndMissing,   // nothing arrived after a chunk's bytes
    ChunkEndShort,     // one byte arrived there
    ChunkEndWrong,     // two bytes arrived there, and they are not CR LF
    LastChunkEnd,      // the trailer fields after the last chunk, or its empty line, did not arrive
  };

  virtual ~ResponseReader() = default;

  virtual void close() = 0;

  // How long a request sent with "Expect: 100-continue" waits for an answer before its body goes all the
  // same, as a client may: a proxy may pass the interim answer on only once the body has reached the server.
  static constexpr uint32_t continueWaitMs = 1000;

  // Whether an answer on `socket` has begun within continueWaitMs, or `timeoutMs` where that is shorter and
  // not 0; true too where the connection failed, which reading the answer then reports. False when nothing
  // came, with the connection still open, and after an abort.
  [[nodiscard]] bool answerBegins(Socket2* socket, uint32_t timeoutMs, SocketParams& sp, LogBase& log) const;

  // Skips interim responses, but for a 100 that is expected.
  std::optional<HttpResponseHeader> readResponseHeader(bool expectsContinue, SocketParams& sp, LogBase& log);
  const std::string& lastHeaderText() const { return m_headerText; }

  // Closes the connection when the end of the body can only be guessed.
  [[nodiscard]] bool readResponseBody(const HttpResponseHeader& header, const BodyConsumer& consume,
                                      SocketParams& sp, LogBase& log);

  // For a body that has no framing and so ends with the connection, which is then closed.
  [[nodiscard]] bool readBodyUntilClosed(const BodyConsumer& consume, SocketParams& sp, LogBase& log);

  // Hands on what has arrived and not been read, as the start of whatever follows the response.
  DataBuffer takeReceived() { return std::exchange(m_received, DataBuffer{}); }

  // After a complete response on a connection that is to be kept. A server answers each request once, so
  // bytes past the end of its answer answer nothing that was asked, whatever they say: they may be an answer
  // smuggled in to be taken for the next request's. The connection that carried them is closed, and the next
  // request goes on a new one. True when it was closed.
  bool closeIfBytesPastResponse(LogBase& log);

protected:
  // False when nothing more can come, with the reason in `sp`.
  virtual bool receiveMore(SocketParams& sp, LogBase& log) = 0;

  // The error line for a fault, or nothing when the reader's own lines already say it.
  virtual std::string_view framingMessage(FramingFault fault) const = 0;

  // The longest wait for each piece, 0 for none; a response head as a whole earns its time from it.
  virtual uint32_t idleTimeoutMs() const = 0;

  DataBuffer m_received;

private:
  // `head` is the deadline of the response head being read, which each piece that comes moves on; `before` is
  // what has come of the head ahead of this line.
  std::optional<std::string> readLine(size_t maxSize, SocketParams& sp, LogBase& log,
                                      AnswerDeadline* head = nullptr, uint64_t before = 0);
  std::optional<std::string> readFieldBlock(SocketParams& sp, LogBase& log, AnswerDeadline* head = nullptr,
                                            uint64_t before = 0);
  bool readByLength(uint64_t length, const BodyConsumer& consume, SocketParams& sp, LogBase& log);
  bool readChunkEnd(SocketParams& sp, LogBase& log);
  bool fault(FramingFault fault, LogBase& log) const;
  bool readUntilClosed(const BodyConsumer& consume, SocketParams& sp, LogBase& log);
  bool readChunkedResponse(const BodyConsumer& consume, SocketParams& sp, LogBase& log);
  bool readFramedBody(const HttpResponseHeader& header, const BodyConsumer& consume, SocketParams& sp,
                      LogBase& log);
  bool readCodedBody(const HttpResponseHeader& header, const BodyConsumer& consume, SocketParams& sp,
                     LogBase& log);

  std::string m_headerText;
  bool m_refused = false;  // by the consumer, in the last `readByLength`
};

}  // namespace quorvan
