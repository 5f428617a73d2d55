// What a local client can send to a tunnel, arriving byte by byte.

#include "core/log_base.h"
#include "net/ssh/tunnel/socks_server.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SocksProxyServer server{{.username = "me"}};
  DataBuffer input;
  DataBuffer output;
  LogNull log;

  SocksProxyServer::Status status = SocksProxyServer::Status::NeedMore;
  // The server is asked again after each added byte, so a request cut at any point is tried. Bytes
  // after the first status other than NeedMore are not read.
  for (const uint8_t byte : ByteView{data, size}) {
    input.appendChar(byte);
    if ((status = server.consume(input, output, log)) != SocksProxyServer::Status::NeedMore) break;
  }
  if (status == SocksProxyServer::Status::NeedMore) server.logShortfall(input, log);
  // Asked for whatever the status, even after empty input.
  server.sendFinalSocksResponse(SocksProxyServer::Reply::Granted, output);
  return 0;
}
