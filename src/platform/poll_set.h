#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/socket.h"

namespace quorvan::platform {

// One thread's wait for any of several sockets, which other threads can cut short.
class PollSet {
public:
  struct Interest {
    bool read = false;
    bool write = false;
  };

  PollSet();
  ~PollSet();

  void clear() { m_entries.clear(); }

  // The set keeps the socket alive until `clear`. Returns its place, for `isReadable`.
  size_t add(std::shared_ptr<const Socket> socket, Interest interest);

  void wait(uint32_t timeoutMs);

  // After `wait`. A socket that has failed or was closed by the peer is readable.
  bool isReadable(size_t place) const { return place < m_entries.size() && m_entries[place].readable; }

  // From any thread. Ends the running wait, or else the next one.
  void wake();

private:
  struct Entry {
    std::shared_ptr<const Socket> socket;
    Interest interest;
    bool readable = false;
  };

  std::vector<Entry> m_entries;
  const int m_wakeUpDescriptor;
  std::atomic<bool> m_woken = false;
};

}  // namespace quorvan::platform
