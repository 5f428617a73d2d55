#include "net/ssh/tunnel/tunnel_client.h"

#include "core/xml_text.h"
#include "net/socket/tcp_stream.h"
#include "platform/clock.h"
#include "platform/poll_set.h"

namespace quorvan {
namespace {

constexpr size_t handshakeReceiveSize = 1024;
constexpr size_t receiveSize = 128 * 1024;
constexpr uint64_t maxHandshakeMs = 30'000;

std::string secondsSince(uint64_t momentMs) {
  return momentMs == 0 ? "never" : std::to_string((platform::monotonicMs() - momentMs) / 1000);
}

}  // namespace

void appendXmlAttribute(std::string& xml, std::string_view name, std::string_view value) {
  xml.append(" ").append(name).append("=\"");
  appendXmlEscapedWithQuot(xml, value);
  xml += '"';
}

void appendXmlAttribute(std::string& xml, std::string_view name, uint64_t value) {
  appendXmlAttribute(xml, name, std::to_string(value));
}

TunnelClientEnd::TunnelClientEnd(QuorvanSocket::Handle socket, Ref<SshTransport> transport,
                                 const TunnelSettings& settings)
    : m_socket{std::move(socket)}, m_transport{std::move(transport)}, m_createdMs{platform::monotonicMs()} {
  m_socket->setOption(platform::SocketOption::NoDelay, 1);
  m_socket->setOption(platform::SocketOption::KeepAlive, 1);

  if (settings.dynamicPortForwarding) {
    m_socks.emplace(settings.socks);
    m_stage = Stage::Handshake;
  } else {
    m_destination = settings.destination;
  }
}

TunnelClientEnd::~TunnelClientEnd() {
  m_socket->shutdownBoth();
  if (!m_channel) return;

  const CritSecExitor lock{m_transport->guard()};
  m_transport->channels().abandon(*m_channel);
}

bool TunnelClientEnd::step(TunnelTraffic& traffic, LogBase& log) {
  if (m_readable && wantsInput() && !receiveFromClient()) return false;

  if (m_stage == Stage::Handshake) continueHandshake(log);
  if (m_stage == Stage::Destined) openChannel(log);
  if (m_stage == Stage::Opening) checkOpened(log);

  if (!sendToClient(m_socksReplies)) return log.fail("Failed to send the final SOCKS response.");
  if (!m_socksReplies.empty()) return true;
  return m_stage == Stage::Forwarding ? forward(traffic) : m_stage != Stage::Leaving;
}

bool TunnelClientEnd::wantsInput() const {
  return !m_receivedFin &&
         (m_stage == Stage::Handshake || (m_stage == Stage::Forwarding && m_toServer.empty()));
}

bool TunnelClientEnd::receiveFromClient() {
  const size_t size = m_stage == Stage::Handshake ? handshakeReceiveSize : receiveSize;
  const platform::SocketResult result = m_socket->receive(m_toServer.extend(size));
  m_toServer.shorten(size - result.count);
  m_readable = false;
  if (!result) return result.wouldBlock();

  m_receivedFin = result.count == 0;
  m_receivedCount += result.count;
  m_lastReceiveMs = platform::monotonicMs();
  return true;
}

bool TunnelClientEnd::sendToClient(DataBuffer& bytes) {
  if (bytes.empty()) return true;

  const platform::SocketResult result = m_socket->send(bytes);
  if (!result) return result.wouldBlock();

  bytes.removeHead(result.count);
  m_sentCount += result.count;
  m_lastSendMs = platform::monotonicMs();
  return true;
}

bool TunnelClientEnd::isOverdue() const {
  const uint64_t limitMs = m_stage == Stage::Handshake ? maxHandshakeMs : m_transport->getIdleTimeoutMs();
  return limitMs != 0 && platform::monotonicMs() - m_createdMs > limitMs;
}

void TunnelClientEnd::continueHandshake(LogBase& log) {
  const SocksProxyServer::Status status = m_socks->consume(m_toServer, m_socksReplies, log);
  if (status == SocksProxyServer::Status::Requested) {
    m_destination = m_socks->destination();
    m_stage = Stage::Destined;
  } else if (status == SocksProxyServer::Status::Refused || m_receivedFin || isOverdue()) {
    if (status == SocksProxyServer::Status::NeedMore) m_socks->logShortfall(m_toServer, log);
    log.logInfo("Client decided to disconnect...");
    log.logError("Unsuccessful SOCKS5 handshake.");
    m_stage = Stage::Leaving;
  }
}

void TunnelClientEnd::openChannel(LogBase& log) {
  const LogContextExitor context{log, "startNewClient"};
  if (!hostNameIsClean(m_destination.host, log)) return refuse(SocksProxyServer::Reply::ConnectionRefused);
  log.logData("destIP", m_destination.host);
  log.logDataLong("destPort", m_destination.port);

  if (!m_transport || !m_transport->isAuthenticated() || m_transport->ending()) {
    log.logError("No connection to SSH server..");
    return refuse(SocksProxyServer::Reply::NotSupported);
  }
  m_channel = m_transport->beginOpenChannel(SshChannelOptions::directTcpIp(m_destination), log);
  if (!m_channel) return refuse(SocksProxyServer::Reply::ConnectionRefused);
  m_stage = Stage::Opening;
}

void TunnelClientEnd::checkOpened(LogBase& log) {
  const CritSecExitor lock{m_transport->guard()};
  if (m_channel->state == SshChannel::State::Open) {
    log.logInfo("Opened new SSH channel.");
    if (m_socks) m_socks->sendFinalSocksResponse(SocksProxyServer::Reply::Granted, m_socksReplies);
    m_stage = Stage::Forwarding;
  } else if (m_channel->isGone() || isOverdue()) {
    log.logError("failed to open direct-tcp SSH channel");
    log.logData("failReason", m_channel->openFailReason);
    refuse(SocksProxyServer::Reply::ConnectionRefused);
  }
}

void TunnelClientEnd::refuse(SocksProxyServer::Reply reply) {
  if (m_socks) m_socks->sendFinalSocksResponse(reply, m_socksReplies);
  m_stage = Stage::Leaving;
}

bool TunnelClientEnd::forward(TunnelTraffic& traffic) {
  const CritSecExitor lock{m_transport->guard()};
  ChannelPool& pool = m_transport->channels();

  const size_t sent = m_transport->channelSendSome(*m_channel, m_toServer);
  m_toServer.removeHead(sent);
  traffic.bytesToServer += sent;
  if (m_receivedFin && m_toServer.empty()) pool.sendEof(*m_channel);

  DataBuffer& toClient = m_channel->dataPickup;
  if (const size_t waiting = toClient.size()) {
    if (!sendToClient(toClient)) return false;
    traffic.bytesFromServer += waiting - toClient.size();
    pool.refillWindow(*m_channel);
  }
  if (!toClient.empty()) return true;

  if (m_channel->receivedEof && !m_sentFin) {
    m_socket->shutdownSending();
    m_sentFin = true;
  }
  return !m_channel->isGone() && !(m_sentFin && m_channel->sentEof);
}

bool TunnelClientEnd::addTo(platform::PollSet& pollSet) {
  platform::PollSet::Interest interest{.read = wantsInput(), .write = !m_socksReplies.empty()};
  bool hasWork = false;

  if (m_stage == Stage::Forwarding) {
    const CritSecExitor lock{m_transport->guard()};
    interest.write = interest.write || !m_channel->dataPickup.empty();
    hasWork = m_socksReplies.empty() && !m_toServer.empty() && m_transport->canSend(*m_channel);
  }
  m_placeInPollSet = pollSet.add(m_socket, interest);
  return hasWork;
}

void TunnelClientEnd::noteReadiness(const platform::PollSet& pollSet) {
  m_readable = m_placeInPollSet && pollSet.isReadable(*m_placeInPollSet);
}

void TunnelClientEnd::appendStateXml(std::string& xml) const {
  const CritSecExitor lock{m_transport->guard()};
  xml += "<client";
  appendXmlAttribute(xml, "destIp", m_destination.host);
  appendXmlAttribute(xml, "destPort", m_destination.port);
  appendXmlAttribute(xml, "sshChannelNum", m_channel->clientChannelNum);
  appendXmlAttribute(xml, "sentClose", m_channel->sentClose);
  appendXmlAttribute(xml, "receivedClose", m_channel->receivedClose);
  appendXmlAttribute(xml, "receivedEof", m_channel->receivedEof);
  appendXmlAttribute(xml, "threadRunning", m_stage == Stage::Forwarding);
  appendXmlAttribute(xml, "hasPendingToServer", !m_toServer.empty());
  appendXmlAttribute(xml, "hasPendingToClient", !m_channel->dataPickup.empty());
  appendXmlAttribute(xml, "numSecondsOld", secondsSince(m_createdMs));
  appendXmlAttribute(xml, "rcvNumSecAgo", secondsSince(m_lastReceiveMs));
  appendXmlAttribute(xml, "sndNumSecAgo", secondsSince(m_lastSendMs));
  appendXmlAttribute(xml, "rcvByteCount", m_receivedCount);
  appendXmlAttribute(xml, "sndByteCount", m_sentCount);
  xml += " />";
}

}  // namespace quorvan
