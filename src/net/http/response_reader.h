#pragma once

#include <functional>
#include <utility>

#include "core/data_buffer.h"
#include "net/http/http_result.h"
#include "net/socket/socket_params.h"

namespace quorvan {

// Takes the framing off responses: header blocks, lengths, chunks and bodies that end with the connection.
// The bytes come from `receiveMore`, which adds to `m_received`; whatever leaves the stream's place unknown
// closes.
class ResponseReader {
public:
  using BodyConsumer = std::function<bool(ByteView)>;

  virtual ~ResponseReader() = default;

  virtual void close() = 0;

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

protected:
  // False when nothing more can come, with the reason in `sp`.
  virtual bool receiveMore(SocketParams& sp, LogBase& log) = 0;

  DataBuffer m_received;

private:
  std::optional<std::string> readLine(size_t maxSize, SocketParams& sp, LogBase& log);
  std::optional<std::string> readFieldBlock(SocketParams& sp, LogBase& log);
  bool readByLength(uint64_t length, const BodyConsumer& consume, SocketParams& sp, LogBase& log);
  bool readUntilClosed(const BodyConsumer& consume, SocketParams& sp, LogBase& log);
  bool readChunkedResponse(const BodyConsumer& consume, SocketParams& sp, LogBase& log);
  bool readFramedBody(const HttpResponseHeader& header, const BodyConsumer& consume, SocketParams& sp,
                      LogBase& log);

  std::string m_headerText;
};

}  // namespace quorvan
