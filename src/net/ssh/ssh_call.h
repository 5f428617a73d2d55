// What the files of ClsSsh share.
#pragma once

#include "net/ssh/cls_ssh.h"
#include "runtime/method_frame.h"

namespace quorvan {

// The frame of a method that talks to the server.
class ClsSsh::Call : public MethodFrame {
public:
  Call(ClsSsh& ssh, std::string_view method, ProgressEvent* events)
      : MethodFrame{ssh, method, events}, sp{monitor()}, m_ssh{ssh} {}

  // Sets `transport`, or says why there is none.
  [[nodiscard]] bool checkConnected() {
    if (!transport) transport = m_ssh.checkConnected(log());
    return static_cast<bool>(transport);
  }

  // Passes on the result of an operation of the transport, and notices if the connection was lost in it.
  bool settle(bool success) {
    if (!success) m_ssh.handleLostConnection(log());
    return success;
  }

  int finishWithChannel(int number) {
    log().logDataLong("retval", number);
    finish(number != noChannel);
    return number;
  }

  SocketParams sp;
  Ref<SshTransport> transport;

private:
  ClsSsh& m_ssh;
};

// A channel with its guard held, or none.
class ClsSsh::LockedChannel {
public:
  explicit LockedChannel(Ref<SshChannel> channel) : m_channel{std::move(channel)} {
    if (m_channel) m_lock.emplace(*m_channel->guard);
  }

  explicit operator bool() const { return m_lock.has_value(); }
  SshChannel& operator*() const { return *m_channel; }
  SshChannel* operator->() const { return m_channel.get(); }

private:
  Ref<SshChannel> m_channel;
  std::optional<CritSecExitor> m_lock;
};

// The time-out for a poll argument, in which 0 means not to wait.
constexpr uint32_t pollTimeout(int milliseconds) {
  return milliseconds > 0 ? milliseconds : pollOnly;
}

}  // namespace quorvan
