#pragma once

#include <mutex>

namespace quorvan {

// The library's lock. It is recursive because a method may call another of the same object, directly or
// from a callback.
class QuorvanCritSec {
public:
  void enterCriticalSection() const { m_mutex.lock(); }
  [[nodiscard]] bool tryEnterCriticalSection() const { return m_mutex.try_lock(); }
  void leaveCriticalSection() const { m_mutex.unlock(); }

private:
  mutable std::recursive_mutex m_mutex;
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
