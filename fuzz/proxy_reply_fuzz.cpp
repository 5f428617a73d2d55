// What SOCKS and HTTP proxies answer.

#include "core/log_base.h"
#include "net/socket/proxy_clients.h"
#include "net/socket/quorvan_socket.h"

using namespace quorvan;

namespace {

// A proxy that says its piece in small parts, whatever it is asked, and over however many connections.
class ScriptedProxy final : public ByteStream {
public:
  explicit ScriptedProxy(ByteView script) : m_script{script} {}

  bool receive(DataBuffer& out, size_t, uint32_t, SocketParams& sp, LogBase&) override {
    // The part size follows from what is left: 7 bytes go out as 2, then 3, then 2. An empty
    // script gives an empty part.
    const ByteView part = m_script.first(std::min<size_t>(m_script.size(), 1 + m_script.size() % 3));
    out.append(part);
    m_script = m_script.subspan(part.size());
    // The end of the script is reported as a closed connection together with a failed read, so a
    // client that keeps asking is not fed empty successes.
    sp.connectionClosed = part.empty();
    return !part.empty();
  }

  bool send(ByteView, uint32_t, SocketParams&, LogBase&) override { return true; }
  bool waitReadable(uint32_t, SocketParams&, LogBase&) override { return true; }
  bool hasBufferedData() const override { return false; }
  bool isConnected(LogBase&) override { return true; }
  bool close(const CloseOptions&, SocketParams&, LogBase&) override { return true; }
  Ref<QuorvanSocket> getUnderlyingSocket() override { return nullptr; }

private:
  // The unread rest of the fuzz input, viewed and not copied; each receive moves it forward.
  ByteView m_script;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each call makes a new proxy, so every handshake below reads the script from its start. Within
  // one call the callback returns the same stream each time, so a client that connects again reads
  // on from where it stopped.
  const auto newCall = [&] {
    const Ref<ByteStream> proxy = makeRef<ScriptedProxy>(ByteView{data, size});
    return ProxyCall{{"127.0.0.1", 443}, true, [proxy](const HostPort&) { return proxy; }};
  };
  const _clsSocksClient socks{.hostname = "proxy", .username = "ann", .password = "secret"};
  const _clsHttpProxyClient http{.hostname = "proxy", .username = "ann", .password = "secret"};

  LogNull log;
  SocketParams sp;
  socks4Connect(newCall(), socks, sp, log);
  socks5Connect(newCall(), socks, sp, log);
  httpProxyConnect(newCall(), http, sp, log);
  return 0;
}
