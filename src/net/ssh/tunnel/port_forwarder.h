#pragma once

#include <list>

#include "net/ssh/tunnel/quorvan_log.h"
#include "net/ssh/tunnel/tunnel_client.h"
#include "platform/poll_set.h"

namespace quorvan {

// Accepts local clients and carries them through an SSH connection, all on one thread that waits for every
// socket at once. The thread runs while there is a listener or a connection to manage. It keeps this object
// alive, knows no API object, and is not waited for at exit. Every command takes effect before it returns.
class PortForwarder final : public RefCountedObject {
public:
  QuorvanLog acceptLog;
  QuorvanLog tunnelLog;

  // They apply to the clients that come afterwards.
  TunnelSettings settings() const;
  void changeSettings(const std::function<void(TunnelSettings&)>& change);

  void manage(Ref<SshTransport> transport);
  void beginAccepting(Ref<QuorvanSocket> listener);
  bool isAccepting() const;
  void stopAccepting();
  void disconnectAllClients();

  // Also leaves the connection alone, until the next client comes.
  void closeTunnel();

  std::string stateXml() const;

private:
  void startThread();
  void run();
  bool runRound(std::optional<SshWatch>& watch);
  void acceptClients();
  void startManaging();
  bool serveConnection();
  void appendChannelsXml(std::string& xml) const;

  // The object's lock guards all but the poll set, which is the thread's.
  platform::PollSet m_pollSet;
  TunnelSettings m_settings;
  Ref<SshTransport> m_transport;
  Ref<QuorvanSocket> m_listener;
  std::list<TunnelClientEnd> m_clients;
  TunnelTraffic m_traffic;
  std::optional<size_t> m_placeOfListener;
  uint64_t m_acceptAgainMs = 0;
  bool m_isManaging = false;
  bool m_transportChanged = false;
  bool m_threadRunning = false;
};

}  // namespace quorvan
