#include "net/ssh/channel_stream.h"

namespace quorvan {

SshChannelStream::~SshChannelStream() {
  abandon();
}

Ref<SshChannelStream> SshChannelStream::openDirectTcpChannel(const Ref<SshTransport>& transport,
                                                             const HostPort& target, uint32_t timeoutMs,
                                                             SocketParams& sp, LogBase& log) {
  if (!transport->isAuthenticated()) return log.fail("Must first authenticate with the SSH server.");

  const Ref<SshChannel> channel = transport->beginOpenChannel(SshChannelOptions::directTcpIp(target), log);
  if (!channel) return nullptr;
  if (!transport->waitUntilOpen(*channel, timeoutMs, sp, log)) {
    sp.connectFailReason = sp.timedOut  ? ConnectFailure::Timeout
                           : sp.aborted ? ConnectFailure::Aborted
                                        : ConnectFailure::Rejected;
    return log.fail("Failed to open direct-tcpip channel");
  }

  log.logDataLong("clientChannelNum", channel->clientChannelNum);
  return makeRef<SshChannelStream>(transport, channel);
}

bool SshChannelStream::isReadable() const {
  return !m_channel->dataPickup.empty() || m_channel->receivedEof || m_channel->receivedClose ||
         m_channel->abandoned;
}

bool SshChannelStream::waitReadable(uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  return m_transport->waitUntil([this] { return isReadable(); }, timeoutMs, sp, log);
}

bool SshChannelStream::receive(DataBuffer& out, size_t, uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  if (!waitReadable(timeoutMs, sp, log)) {
    // Without the channel's EOF, the data was cut short.
    if (sp.connectionClosed) sp.fatalError = true;
    return false;
  }

  const CritSecExitor lock{m_transport->guard()};
  DataBuffer& pickup = m_channel->dataPickup;
  if (pickup.empty()) {
    sp.connectionClosed = true;
    sp.sshChannelEof = m_channel->receivedEof;
    sp.sshChannelClosed = m_channel->receivedClose;
    return false;
  }

  // A reader that has taken everything gets the channel's buffer itself, not a copy of it.
  if (out.empty()) {
    out.swapWith(pickup);
  } else {
    out.append(pickup);
  }
  pickup.clear();
  m_transport->channels().refillWindow(*m_channel);
  return true;
}

bool SshChannelStream::send(ByteView bytes, uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  if (m_transport->channelSendData(*m_channel, bytes, timeoutMs, nullptr, sp, log)) return true;

  if (sp.sshChannelClosed) sp.connectionClosed = true;
  return false;
}

std::optional<size_t> SshChannelStream::sendSome(ByteView bytes) {
  const CritSecExitor lock{m_transport->guard()};
  if (!m_channel->isOpen()) return std::nullopt;
  return m_transport->channelSendSome(*m_channel, bytes);
}

// The socket's readiness says nothing about one channel, so this looks at what has arrived.
bool SshChannelStream::hasBufferedData() const {
  LogNull quiet;
  return m_transport->advance([this] { return isReadable(); }, quiet) == SshTransport::Progress::ConditionMet;
}

bool SshChannelStream::isConnected(LogBase&) {
  const CritSecExitor lock{m_transport->guard()};
  if (hasBufferedData()) return !m_channel->dataPickup.empty();
  return m_channel->isOpen();
}

bool SshChannelStream::close(const CloseOptions& options, SocketParams& sp, LogBase& log) {
  abandon();
  if (options.abortive || options.maxWaitMs == pollOnly) return true;
  return m_transport->waitUntil([this] { return m_channel->isGone(); }, options.maxWaitMs, sp, log);
}

void SshChannelStream::abandon() {
  const CritSecExitor lock{m_transport->guard()};
  m_transport->channels().abandon(*m_channel);
}

}  // namespace quorvan
