#pragma once

#include <deque>
#include <functional>
#include <thread>

#include "net/socket/quorvan_socket.h"
#include "net/ssh/channel_pool.h"
#include "net/ssh/key_exchange.h"

namespace quorvan {

class SshChannelStream;

namespace platform {
class PollSet;
}

// One SSH-2 client connection, which any number of objects and threads may share.
//
// It has no thread of its own. Whoever waits for something does the work of the connection meanwhile: sends
// what is queued, and hands each arriving message to the key exchange, to its channel or to the login. None
// of that blocks, and `guard` is never held across a wait. A protocol error ends the connection for everyone.
class SshTransport final : public RefCountedObject, public SshMessageSink {
public:
  // Why the connection ended.
  struct Ending {
    bool isError = false;
    bool serverDisconnected = false;
    uint32_t disconnectCode = 0;
    std::string disconnectReason;
  };

  explicit SshTransport(const SshSettings& settings);
  ~SshTransport() override;

  // Connecting: transport_connect.cpp

  // Up to the end of the first key exchange, through a channel of `jump` if there is one. A server that wants
  // compression, another group request or an RSA host key gets a further attempt, and `settings` keeps what
  // worked.
  static Ref<SshTransport> sshConnectAndSetup(const HostPort& server, SshSettings& settings, TcpSettings& tcp,
                                              const Ref<SshTransport>& jump, SocketParams& sp, LogBase& log);

  [[nodiscard]] bool reKey(SocketParams& sp, LogBase& log);
  [[nodiscard]] bool sendIgnore(SocketParams& sp, LogBase& log);

  // Neither waits. The second does not say goodbye.
  void sendDisconnect();
  void forceSocketClose();

  bool isConnected();
  std::optional<Ending> ending() const;

  const std::string& serverVersion() const { return m_kex.serverVersion(); }
  const DataBuffer& sessionId() const { return m_kex.sessionId(); }
  std::string hostKeyFingerprint() const;

  // At the bottom of all jumps.
  const Ref<QuorvanSocket>& getUnderlyingSocket() const { return m_socket; }

  uint32_t getIdleTimeoutMs() const { return m_idleTimeoutMs; }
  void setIdleTimeoutMs(uint32_t milliseconds) { m_idleTimeoutMs = milliseconds; }

  // Moving messages: transport.cpp

  // Guards the transport and all its channels.
  const QuorvanCritSec& guard() const { return *m_guard; }

  void post(ByteView payload, std::string_view detail = {}) override;

  // Until `condition` holds, which is asked under `guard`, before the first message and after each.
  [[nodiscard]] bool waitUntil(const std::function<bool()>& condition, uint32_t timeoutMs, SocketParams& sp,
                               LogBase& log);

  // Until all that was posted has left. The time-out starts anew whenever some of it does.
  [[nodiscard]] bool waitUntilSent(uint32_t timeoutMs, SocketParams& sp, LogBase& log);

  enum class Progress { ConditionMet, Busy, Idle, Ended };

  // For an event loop: one round of the work of `waitUntil`. After `Idle`, wait with an SshWatch.
  Progress advance(const std::function<bool()>& condition, LogBase& log);

  // The login, for SshUserAuth

  // Sends a request and forgets the replies to earlier ones.
  void postAuthRequest(ByteView payload, std::string_view detail);
  std::optional<DataBuffer> readAuthReply(SocketParams& sp, LogBase& log);

  bool isAuthServiceAccepted() const { return m_authServiceAccepted; }
  bool isAuthenticated() const { return m_authenticated; }
  std::string authBanner() const;

  // The signature algorithms of the server's EXT_INFO, separated by commas; none without one.
  std::optional<std::string> serverSigAlgs() const;

  // The methods that the last USERAUTH_FAILURE lets the login of the last request go on with, separated by
  // commas, so that a later call need not ask with a "none" request, which sshd counts as a try after the
  // first.
  void noteAuthMethods(std::string_view methods);
  std::optional<std::string> authMethodsFor(std::string_view login) const;

  // Channels: transport_channels.cpp

  // Under `guard`.
  ChannelPool& channels() { return m_channels; }

  // Without waiting for the answer. Null, with nothing sent, for a "direct-tcpip" destination whose host
  // holds CR, LF or NUL: the server would log it, or resolve another name.
  Ref<SshChannel> beginOpenChannel(const SshChannelOptions& options, LogBase& log);
  [[nodiscard]] bool waitUntilOpen(SshChannel& channel, uint32_t timeoutMs, SocketParams& sp, LogBase& log);

  // `label` names the request in the log.
  struct Request {
    std::string_view type;
    std::string_view label;
    bool wantReply = true;
  };

  [[nodiscard]] bool sendRequest(SshChannel& channel, const Request& request, ByteView fields,
                                 uint32_t timeoutMs, SocketParams& sp, LogBase& log);

  // All the bytes, waiting for the server's window as needed. They count toward `progress`, if there is one.
  [[nodiscard]] bool channelSendData(SshChannel& channel, ByteView bytes, uint32_t timeoutMs,
                                     ProgressMonitor* progress, SocketParams& sp, LogBase& log);

  // As many bytes as can go without waiting; returns their number.
  size_t channelSendSome(SshChannel& channel, ByteView bytes);
  bool canSend(const SshChannel& channel) const;

private:
  friend class SshWatch;

  struct Watcher {
    platform::PollSet* pollSet;
    std::thread::id thread;
  };

  bool sshConnect(const HostPort& server, TcpSettings& tcp, const Ref<SshTransport>& jump, SocketParams& sp,
                  LogBase& log);
  bool sshSetupConnection(SocketParams& sp, LogBase& log);
  bool readServerVersion(SocketParams& sp, LogBase& log);
  bool exchangeKeys(SocketParams& sp, LogBase& log);
  bool changeSettingsForRetry(SshSettings& settings, bool& triedOtherGexRequest) const;

  void writePacket(ByteView head, ByteView body, std::string_view detail);
  void flush();
  std::optional<size_t> sendSome(ByteView bytes);
  bool receiveSome(LogBase& log);
  bool dispatchUntil(const std::function<bool()>& condition, LogBase& log);
  void checkSendIgnore();
  void wakeWatchers();
  void end(bool isError);
  bool failEnded(SocketParams& sp, LogBase& log) const;

  // transport_dispatch.cpp
  bool dispatch(ByteView payload, LogBase& log);
  bool onKexMessage(ByteView payload, LogBase& log);
  void onDisconnect(ByteReader& in, LogBase& log);
  bool onExtInfo(ByteView payload, LogBase& log);
  bool onAuthReply(ByteView payload, LogBase& log);
  bool refuseGlobalRequest(ByteReader& in, LogBase& log);
  bool refuseChannelOpen(ByteReader& in, LogBase& log);

  const Ref<RefCountedObject> m_guard = makeRef<RefCountedObject>();
  SshSettings m_settings;
  std::atomic<uint32_t> m_idleTimeoutMs;

  // Fixed once connected.
  Ref<ByteStream> m_stream;
  Ref<SshChannelStream> m_jump;  // the same stream, when it is a channel
  Ref<QuorvanSocket> m_socket;

  SshPacketWriter m_writer;
  SshPacketReader m_reader;
  SshKeyExchange m_kex{m_settings, *this, m_writer, m_reader};
  ChannelPool m_channels{m_guard, *this};

  DataBuffer m_outbox;
  std::vector<std::pair<SshFields, std::string>> m_heldBack;  // until the key exchange is over
  uint64_t m_sentCount = 0;                                   // the bytes that have left the outbox
  uint64_t m_lastSendMs = 0;
  bool m_sendFailed = false;
  std::vector<Watcher> m_watchers;
  std::optional<Ending> m_ending;

  std::deque<DataBuffer> m_authReplies;
  std::string m_authBanner;
  std::optional<std::string> m_serverSigAlgs;
  std::string m_authLogin;                                           // of the last request
  std::optional<std::pair<std::string, std::string>> m_authMethods;  // a login, and its methods
  bool m_loginRequested = false;
  std::atomic<bool> m_authServiceAccepted = false;
  std::atomic<bool> m_authenticated = false;
};

// While it exists, a thread's poll set is woken whenever another thread does work on the connection, and so
// may have taken from the socket what this one is waiting for.
class SshWatch {
public:
  SshWatch(SshTransport& transport, platform::PollSet& pollSet);
  ~SshWatch();

  SshWatch(const SshWatch&) = delete;
  SshWatch& operator=(const SshWatch&) = delete;

  void addSocketToPollSet() const;

private:
  std::vector<Ref<SshTransport>> m_chain;  // the transport and its jumps
  platform::PollSet& m_pollSet;
};

}  // namespace quorvan
