#pragma once

#include "net/ssh/transport.h"
#include "net/ssh/tunnel/socks_server.h"

namespace quorvan {

struct TunnelSettings {
  bool dynamicPortForwarding = false;
  HostPort destination;
  SocksCredentials socks;
};

struct TunnelTraffic {
  uint64_t bytesFromServer = 0;
  uint64_t bytesToServer = 0;
};

// One local client of a tunnel, from its SOCKS handshake to the end of its channel. It never blocks, reads
// from neither side while the other is full, and passes on each side's EOF after its data. Its end closes
// both.
class TunnelClientEnd {
public:
  // `transport` is null when there is no connection.
  TunnelClientEnd(QuorvanSocket::Handle socket, Ref<SshTransport> transport, const TunnelSettings& settings);
  ~TunnelClientEnd();

  TunnelClientEnd(const TunnelClientEnd&) = delete;
  TunnelClientEnd& operator=(const TunnelClientEnd&) = delete;

  // Moves what can be moved. False once the client is finished.
  [[nodiscard]] bool step(TunnelTraffic& traffic, LogBase& log);

  // Before and after each wait. The first answers whether there is work that needs no wait.
  bool addTo(platform::PollSet& pollSet);
  void noteReadiness(const platform::PollSet& pollSet);

  bool hasChannel() const { return static_cast<bool>(m_channel); }

  // For a client that has a channel.
  void appendStateXml(std::string& xml) const;

private:
  enum class Stage { Handshake, Destined, Opening, Forwarding, Leaving };

  bool wantsInput() const;
  bool receiveFromClient();
  bool sendToClient(DataBuffer& bytes);
  void continueHandshake(LogBase& log);
  void openChannel(LogBase& log);
  void checkOpened(LogBase& log);
  void refuse(SocksProxyServer::Reply reply);
  bool forward(TunnelTraffic& traffic);
  bool isOverdue() const;

  const QuorvanSocket::Handle m_socket;
  const Ref<SshTransport> m_transport;
  Ref<SshChannel> m_channel;
  std::optional<SocksProxyServer> m_socks;
  HostPort m_destination;
  Stage m_stage = Stage::Destined;

  DataBuffer m_toServer;
  DataBuffer m_socksReplies;
  std::optional<size_t> m_placeInPollSet;
  bool m_readable = false;
  bool m_receivedFin = false;
  bool m_sentFin = false;

  const uint64_t m_createdMs;
  uint64_t m_lastReceiveMs = 0;
  uint64_t m_lastSendMs = 0;
  uint64_t m_receivedCount = 0;
  uint64_t m_sentCount = 0;
};

// Each appends a blank and the attribute.
void appendXmlAttribute(std::string& xml, std::string_view name, std::string_view value);
void appendXmlAttribute(std::string& xml, std::string_view name, uint64_t value);

}  // namespace quorvan
