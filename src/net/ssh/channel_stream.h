#pragma once

#include "net/ssh/transport.h"

namespace quorvan {

// A channel as one layer of a connection. Closing it leaves the transport and its other channels alone.
class SshChannelStream final : public ByteStream {
public:
  SshChannelStream(Ref<SshTransport> transport, Ref<SshChannel> channel)
      : m_transport{std::move(transport)}, m_channel{std::move(channel)} {}
  ~SshChannelStream() override;

  // A TCP connection that the server makes.
  static Ref<SshChannelStream> openDirectTcpChannel(const Ref<SshTransport>& transport,
                                                    const HostPort& target, uint32_t timeoutMs,
                                                    SocketParams& sp, LogBase& log);

  const Ref<SshTransport>& transport() const { return m_transport; }

  // Never waits, and so may take nothing. Fails once the channel has closed.
  std::optional<size_t> sendSome(ByteView bytes);

  bool receive(DataBuffer& out, size_t wanted, uint32_t timeoutMs, SocketParams& sp, LogBase& log) override;
  bool send(ByteView bytes, uint32_t timeoutMs, SocketParams& sp, LogBase& log) override;
  bool waitReadable(uint32_t timeoutMs, SocketParams& sp, LogBase& log) override;
  bool hasBufferedData() const override;
  bool isConnected(LogBase& log) override;
  bool close(const CloseOptions& options, SocketParams& sp, LogBase& log) override;
  Ref<QuorvanSocket> getUnderlyingSocket() override { return m_transport->getUnderlyingSocket(); }

private:
  bool isReadable() const;
  void abandon();

  const Ref<SshTransport> m_transport;
  const Ref<SshChannel> m_channel;
};

}  // namespace quorvan
