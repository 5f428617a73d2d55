#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace quorvan {

// The library's lock. It is recursive because a method may call another of the same object, directly or
// from a callback. The thread that holds it finds itself named as the owner, so entering it again costs no
// atomic operation: a call that the binding has locked enters it again in each method it reaches.
class QuorvanCritSec {
public:
  void enterCriticalSection() const {
    if (heldHere()) {
      ++m_depth;
      return;
    }
    m_mutex.lock();
    own();
  }

  [[nodiscard]] bool tryEnterCriticalSection() const {
    if (heldHere()) {
      ++m_depth;
      return true;
    }
    if (!m_mutex.try_lock()) return false;
    own();
    return true;
  }

  void leaveCriticalSection() const {
    if (--m_depth > 0) return;
    m_owner.store({}, std::memory_order_relaxed);
    m_mutex.unlock();
  }

private:
  // A thread finds its own name here only while it holds the lock, since only it writes its name.
  bool heldHere() const { return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

  void own() const {
    m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    m_depth = 1;
  }

  mutable std::mutex m_mutex;
  mutable std::atomic<std::thread::id> m_owner{};
  mutable unsigned m_depth = 0;  // Only its holder reads and writes it.
};

// Holds a lock until the end of the scope.
class CritSecExitor {
public:
  explicit CritSecExitor(const QuorvanCritSec& lock) : m_lock{lock} { m_lock.enterCriticalSection(); }
  ~CritSecExitor() { m_lock.leaveCriticalSection(); }

  CritSecExitor(const CritSecExitor&) = delete;
  CritSecExitor& operator=(const CritSecExitor&) = delete;

private:
  const QuorvanCritSec& m_lock;
};

}  // namespace quorvan
