// Responses to Rest requests as a server might send them, in pieces: framing by length, chunks or the end of
// the connection, compressed bodies, interim answers, and event streams written block by block.
#include "basics/cls_stream.h"
#include "net/connection/cls_socket.h"
#include "net/rest/cls_rest.h"
#include "replay_stream.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t pieceSize = 1 + data[0];
  const uint8_t mode = data[1];
  const auto stream = makeRef<ReplayStream>(ByteView{data + 2, size - 2}, pieceSize);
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
