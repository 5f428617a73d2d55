#include "net/ssh/tunnel/port_forwarder.h"

#include <utility>

#include "platform/clock.h"

namespace quorvan {
namespace {

// Keep-alives and time-outs need no finer clock.
constexpr uint32_t longestWaitMs = 500;

void appendChannelXml(std::string& xml, const SshChannel& channel) {
  xml += "<channel";
  appendXmlAttribute(xml, "num", channel.clientChannelNum);
  appendXmlAttribute(xml, "receivedEof", channel.receivedEof);
  appendXmlAttribute(xml, "receivedClose", channel.receivedClose);
  appendXmlAttribute(xml, "sentEof", channel.sentEof);
  appendXmlAttribute(xml, "sentClose", channel.sentClose);
  appendXmlAttribute(xml, "receivedExitStatus", channel.exitStatus.has_value());
  appendXmlAttribute(xml, "exitStatus", channel.exitStatus.value_or(0));
  appendXmlAttribute(xml, "channelType", channel.options.type);
  appendXmlAttribute(xml, "svrChannelNum", channel.serverChannelNum);
  appendXmlAttribute(xml, "clientMaxPacketSize", channel.options.maxPacketSize);
  appendXmlAttribute(xml, "serverMaxPacketSize", channel.serverMaxPacketSize);
  appendXmlAttribute(xml, "clientWinSize", channel.clientWinSize);
  appendXmlAttribute(xml, "serverWinSize", channel.serverWinSize);
  if (!channel.dataPickup.empty()) appendXmlAttribute(xml, "dataPickupSz", channel.dataPickup.size());
  xml += " />";
}

}  // namespace

TunnelSettings PortForwarder::settings() const {
  const CritSecExitor lock{*this};
  return m_settings;
}

void PortForwarder::changeSettings(const std::function<void(TunnelSettings&)>& change) {
  const CritSecExitor lock{*this};
  change(m_settings);
}

void PortForwarder::manage(Ref<SshTransport> transport) {
  const CritSecExitor lock{*this};
  closeTunnel();
  m_transport = std::move(transport);
  m_transportChanged = true;
  startManaging();
  startThread();
}

void PortForwarder::startManaging() {
  if (m_isManaging || !m_transport || m_transport->ending()) return;

  m_isManaging = true;
  m_traffic = {};
  tunnelLog.resetWithTitle("SSH tunnel thread started");
}

void PortForwarder::beginAccepting(Ref<QuorvanSocket> listener) {
  const CritSecExitor lock{*this};
  m_listener = std::move(listener);
  acceptLog.resetWithTitle("Listen thread started");
  acceptLog.logDataLong("listenPort", m_listener->getLocalAddress().port);
  startThread();
}

bool PortForwarder::isAccepting() const {
  const CritSecExitor lock{*this};
  return static_cast<bool>(m_listener);
}

void PortForwarder::stopAccepting() {
  const CritSecExitor lock{*this};
  if (!m_listener) return;

  acceptLog.logInfo("Background listen thread stopping...");
  std::exchange(m_listener, nullptr)->closeSocket();
  m_pollSet.wake();
}

void PortForwarder::disconnectAllClients() {
  const CritSecExitor lock{*this};
  m_clients.clear();
  m_pollSet.wake();
}

void PortForwarder::closeTunnel() {
  const CritSecExitor lock{*this};
  disconnectAllClients();
  if (!std::exchange(m_isManaging, false)) return;

  tunnelLog.logInfo("closed all client connections.");
  tunnelLog.logInfo("exiting tunnel manager thread...");
}

void PortForwarder::startThread() {
  m_pollSet.wake();
  if (m_threadRunning) return;

  std::thread{[self = Ref{this}] { self->run(); }}.detach();
  m_threadRunning = true;
}

void PortForwarder::run() {
  try {
    for (std::optional<SshWatch> watch; runRound(watch);) {
    }
  } catch (const std::exception& error) {
    const CritSecExitor lock{*this};
    m_threadRunning = false;
    stopAccepting();
    closeTunnel();
    tunnelLog.logError(error.what());
  }
}

// False when there is nothing left to do.
bool PortForwarder::runRound(std::optional<SshWatch>& watch) {
  bool hasWork = false;
  {
    const CritSecExitor lock{*this};
    for (TunnelClientEnd& client : m_clients) client.noteReadiness(m_pollSet);
    if (m_listener && m_placeOfListener && m_pollSet.isReadable(*m_placeOfListener)) acceptClients();
    m_pollSet.clear();

    if (std::exchange(m_transportChanged, false) || !m_isManaging) watch.reset();
    if (m_isManaging && !watch) watch.emplace(*m_transport, m_pollSet);
    if (m_isManaging) hasWork = serveConnection();

    m_clients.remove_if([&](TunnelClientEnd& client) { return !client.step(m_traffic, tunnelLog); });
    m_threadRunning = m_listener || m_isManaging || !m_clients.empty();
    if (!m_threadRunning) return false;

    for (TunnelClientEnd& client : m_clients) hasWork = client.addTo(m_pollSet) || hasWork;
    if (m_isManaging) watch->addSocketToPollSet();

    m_placeOfListener.reset();
    if (m_listener && platform::monotonicMs() >= m_acceptAgainMs) {
      m_placeOfListener = m_pollSet.add(m_listener->getSocketHandle(), {.read = true});
    }
  }
  m_pollSet.wait(hasWork ? 0 : longestWaitMs);
  return true;
}

void PortForwarder::acceptClients() {
  for (;;) {
    const auto socket = std::make_shared<platform::Socket>();
    if (const platform::SocketResult result = m_listener->getSocketHandle()->accept(*socket); !result) {
      // Without descriptors the listener stays readable.
      if (!result.wouldBlock()) m_acceptAgainMs = platform::monotonicMs() + longestWaitMs;
      return;
    }

    acceptLog.logInfo("Accepted new client connection.");
    startManaging();
    m_clients.emplace_back(socket, m_transport, m_settings);
  }
}

// True when more may have arrived. After the connection's end, clients still get what was received for them.
bool PortForwarder::serveConnection() {
  const SshTransport::Progress progress = m_transport->advance([] { return false; }, tunnelLog);
  if (progress == SshTransport::Progress::Ended) {
    tunnelLog.logInfo("Socket connection with SSH server closed");
    m_isManaging = false;
  }
  return progress == SshTransport::Progress::Busy;
}

std::string PortForwarder::stateXml() const {
  const CritSecExitor lock{*this};
  std::string xml = "<CurrentState><tunnelManager ";
  appendXmlAttribute(xml, "rcvByteCount", m_traffic.bytesFromServer);
  appendXmlAttribute(xml, "sndByteCount", m_traffic.bytesToServer);
  appendXmlAttribute(xml, "threadRunning", m_isManaging);
  appendXmlAttribute(xml, "dynamicPortForwarding", m_settings.dynamicPortForwarding);
  if (!m_settings.dynamicPortForwarding) {
    appendXmlAttribute(xml, "staticDestHost", m_settings.destination.host);
    appendXmlAttribute(xml, "staticDestPort", m_settings.destination.port);
  }
  xml += '>';
  appendChannelsXml(xml);

  xml += "</tunnelManager><clients";
  appendXmlAttribute(xml, "count", std::ranges::count_if(m_clients, &TunnelClientEnd::hasChannel));
  xml += '>';
  for (const TunnelClientEnd& client : m_clients) {
    if (client.hasChannel()) client.appendStateXml(xml);
  }
  return xml + "</clients></CurrentState>";
}

// The connection forgets a channel as soon as it has closed.
void PortForwarder::appendChannelsXml(std::string& xml) const {
  if (!m_transport) {
    xml += "<sshTransport />";
    return;
  }

  const CritSecExitor lock{m_transport->guard()};
  const std::vector<Ref<SshChannel>> channels = m_transport->channels().openChannels();
  xml += "<openChannels";
  appendXmlAttribute(xml, "count", channels.size());
  xml += channels.empty() ? " />" : ">";
  for (const Ref<SshChannel>& channel : channels) appendChannelXml(xml, *channel);
  if (!channels.empty()) xml += "</openChannels>";
  xml += "<closedChannels count=\"0\" />";
}

}  // namespace quorvan
