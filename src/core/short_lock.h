#pragma once

#include <atomic>
#include <thread>

namespace quorvan {

// A lock for state that is held for a few instructions and seldom wanted by two threads at once, such as a
// log written on every call. Taking it is one atomic exchange and giving it back one store, where a mutex
// costs two atomic operations and two calls. A thread that finds it taken gives way until it is free.
class ShortLock {
public:
  void lock() {
    while (m_taken.exchange(true, std::memory_order_acquire)) {
      while (m_taken.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }

  [[nodiscard]] bool try_lock() { return !m_taken.exchange(true, std::memory_order_acquire); }
  void unlock() { m_taken.store(false, std::memory_order_release); }

private:
  std::atomic<bool> m_taken = false;
};

}  // namespace quorvan
