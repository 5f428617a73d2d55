#include "platform/poll_set.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace quorvan::platform {

// Without a descriptor to spare, `wake` does nothing and a wait lasts its full time.
PollSet::PollSet() : m_wakeUpDescriptor{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)} {}

PollSet::~PollSet() {
  if (m_wakeUpDescriptor >= 0) ::close(m_wakeUpDescriptor);
}

size_t PollSet::add(std::shared_ptr<const Socket> socket, Interest interest) {
  m_entries.push_back({std::move(socket), interest});
  return m_entries.size() - 1;
}

void PollSet::wait(uint32_t timeoutMs) {
  std::vector<pollfd> watched;
  watched.reserve(m_entries.size() + 1);
  for (const auto& [socket, interest, readable] : m_entries) {
    const auto events = static_cast<short>((interest.read ? POLLIN : 0) | (interest.write ? POLLOUT : 0));
    watched.push_back({socket && events ? socket->m_descriptor : -1, events, 0});
  }
  watched.push_back({m_wakeUpDescriptor, POLLIN, 0});

  // A signal only makes the caller look again early.
  ::poll(watched.data(), watched.size(), static_cast<int>(timeoutMs));

  for (size_t i = 0; i < m_entries.size(); ++i) m_entries[i].readable = (watched[i].revents & ~POLLOUT) != 0;
  if (watched.back().revents != 0) {
    eventfd_t count;
    ::eventfd_read(m_wakeUpDescriptor, &count);
    m_woken = false;
  }
}

void PollSet::wake() {
  if (!m_woken.exchange(true)) ::eventfd_write(m_wakeUpDescriptor, 1);
}

}  // namespace quorvan::platform
