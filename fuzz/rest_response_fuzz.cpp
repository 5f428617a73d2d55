// Responses to Rest requests as a server might send them, in pieces: framing by length, chunks or the end of
// the connection, compressed bodies, interim answers, event streams written block by block, and bytes past
// the end of an answer. The input holds one answer for each request, each ended by "\0\0next\0\0".
#include <string_view>
#include <vector>

#include "basics/cls_stream.h"
#include "core/byte_reader.h"
#include "net/connection/cls_socket.h"
#include "net/rest/cls_rest.h"

using namespace quorvan;

namespace {

constexpr std::string_view separator{"\0\0next\0\0", 8};

// A server that gives its next answer once a request has begun, in parts of `pieceSize` bytes, and hangs up
// after the last, or when the client reads past an answer.
class TurnStream final : public ByteStream {
public:
  TurnStream(ByteView bytes, size_t pieceSize) : m_pieceSize{pieceSize} {
    std::string_view text = asText(bytes);
    for (size_t end; (end = text.find(separator)) != std::string_view::npos;
         text.remove_prefix(end + separator.size()))
      m_answers.push_back(asBytes(text.substr(0, end)));
    m_answers.push_back(asBytes(text));
  }

  bool receive(DataBuffer& out, size_t, uint32_t, SocketParams& sp, LogBase&) override {
    // A client that waits for more than the answer finds the server gone.
    if (m_in.atEnd()) {
      m_next = m_answers.size();
      sp.connectionClosed = true;
      return false;
    }
    out.append(m_in.bytes(std::min(m_pieceSize, m_in.remaining())));
    return true;
  }

  bool send(ByteView, uint32_t, SocketParams&, LogBase&) override {
    if (m_in.atEnd() && m_next < m_answers.size()) m_in = ByteReader{m_answers[m_next++]};
    return true;
  }

  bool waitReadable(uint32_t, SocketParams&, LogBase&) override {
    return !m_in.atEnd() || m_next == m_answers.size();
  }
  bool hasBufferedData() const override { return !m_in.atEnd(); }
  bool isConnected(LogBase&) override { return !m_in.atEnd() || m_next < m_answers.size(); }
  bool close(const CloseOptions&, SocketParams&, LogBase&) override { return true; }
  Ref<QuorvanSocket> getUnderlyingSocket() override { return nullptr; }

private:
  std::vector<ByteView> m_answers;
  ByteReader m_in;
  size_t m_next = 0;
  size_t m_pieceSize;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t pieceSize = 1 + data[0];
  const uint8_t mode = data[1];
  const auto stream = makeRef<TurnStream>(ByteView{data + 2, size - 2}, pieceSize);
  const auto socket = makeRef<ClsSocket>(makeRef<Socket2>(stream));

  auto rest = makeRef<ClsRest>();
  rest->put_Host("fuzz.example");
  rest->put_IdleTimeoutMs(10);
  if (!rest->UseConnection(*socket, false)) return 0;
  if (mode & 1) {
    auto sink = makeRef<ClsStream>();
    sink->put_SinkFile("/dev/null");
    rest->SetResponseBodyStream(-200, true, *sink);
  }
  for (int request = 0; request < 3; ++request) {
    if (mode & 2) {
      rest->SendReqNoBody("GET", "/", nullptr);
      if (rest->ReadResponseHeader(nullptr) < 0) break;
      rest->ReadRespBodyBinary(nullptr);
    } else if (!rest->FullRequestNoBody(mode & 4 ? "HEAD" : "GET", "/", nullptr)) {
      break;
    }
  }
  return 0;
}
