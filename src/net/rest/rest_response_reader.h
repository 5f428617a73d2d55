#pragma once

#include "core/ref_counted_object.h"
#include "net/http/response_reader.h"

namespace quorvan {

class Socket2;

// Reads the responses that arrive on a REST connection. An event stream may be silent for long: while
// `waitsThroughSilence` is set, a time-out only means that no event came yet, and the reading goes on until
// the peer closes or the application aborts.
class RestResponseReader final : public ResponseReader {
public:
  void attach(Ref<Socket2> connection);
  void close() override;
  size_t bufferedSize() const { return m_received.size(); }

  bool waitsThroughSilence = false;
  bool decodesChunks = false;  // the chunks' bytes are compressed, and decoded as they arrive
  uint32_t timeoutMs = 30'000;
  uint64_t bytesReceived = 0;            // since the request was sent
  uint64_t connectionBytesReceived = 0;  // since the connection was attached

private:
  bool receiveMore(SocketParams& sp, LogBase& log) override;
  std::string_view framingMessage(FramingFault fault) const override;
  uint32_t idleTimeoutMs() const override { return timeoutMs; }

  Ref<Socket2> m_connection;
};

}  // namespace quorvan
