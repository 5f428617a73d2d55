#pragma once

#include <map>
#include <vector>

#include "net/ssh/channel.h"

namespace quorvan {

// The channels of a connection until the server has closed them, and what their messages do. It does no I/O.
// The caller holds `guard`.
class ChannelPool {
public:
  ChannelPool(Ref<RefCountedObject> guard, SshMessageSink& sink) : m_guard{std::move(guard)}, m_sink{sink} {}

  // Sends CHANNEL_OPEN.
  Ref<SshChannel> open(const SshChannelOptions& options, const HostPort& originator);

  // Takes the messages from 91 to 100. False for one that must end the connection.
  [[nodiscard]] bool processChannelMsg(ByteView payload, LogBase& log);

  void sendRequest(SshChannel& channel, std::string_view type, bool wantReply, ByteView fields);

  // Each is sent once at most, and nothing follows CLOSE.
  void sendEof(SshChannel& channel);
  void sendClose(SshChannel& channel);

  // Closes the channel, now or as soon as it has opened, and drops its data.
  void abandon(SshChannel& channel);

  // After data was taken from a bounded channel.
  void refillWindow(SshChannel& channel);

  void markAllDisconnected();

  // In the order of their numbers.
  std::vector<Ref<SshChannel>> openChannels() const;

  uint64_t messageCount() const { return m_messageCount; }
  uint32_t lastMessageChannel() const { return m_lastMessageChannel; }

private:
  bool onOpenReply(SshChannel& channel, SshMsg type, ByteReader& in, LogBase& log);
  bool onMessage(SshChannel& channel, SshMsg type, ByteReader& in, LogBase& log);
  bool onData(SshChannel& channel, DataBuffer& pickup, ByteView data, LogBase& log);
  void onRequest(SshChannel& channel, ByteReader& in, LogBase& log);
  void post(const SshChannel& channel, SshMsg type, ByteView fields = {}, std::string_view detail = {});

  const Ref<RefCountedObject> m_guard;
  SshMessageSink& m_sink;
  std::map<uint32_t, Ref<SshChannel>> m_channels;
  uint64_t m_messageCount = 0;
  uint32_t m_lastMessageChannel = 0;
};

// The channel, as the session log names it.
std::string describeChannel(const SshChannel& channel);

}  // namespace quorvan
