#pragma once

#include <atomic>
#include <cstdint>

namespace quorvan {

// The library's lock. It is recursive because a method may call another of the same object, directly or
// from a callback. The thread that holds it finds itself named as the owner, so entering it again costs no
// atomic operation: a call that the binding has locked enters it again in each method it reaches.
// Free, it is taken with one atomic operation and given back with another, in line; a thread that finds it
// held sleeps until its holder gives it back, which may be long after, as for a transfer.
class QuorvanCritSec {
public:
  void enterCriticalSection() const {
    if (heldHere()) {
      ++m_depth;
      return;
    }
    uint32_t free = Free;
    if (!m_state.compare_exchange_strong(free, Held, std::memory_order_acquire, std::memory_order_relaxed))
      waitForIt();
    own();
  }

  [[nodiscard]] bool tryEnterCriticalSection() const {
    if (heldHere()) {
      ++m_depth;
      return true;
    }
    uint32_t free = Free;
    if (!m_state.compare_exchange_strong(free, Held, std::memory_order_acquire, std::memory_order_relaxed))
      return false;
    own();
    return true;
  }

  // Lets go of a lock that the calling thread entered once, without freeing it: no thread holds it then,
  // and every other waits for it until a thread that calls `takeOver` leaves it. A queued task keeps its
  // objects so from the call that queues it until a worker has run it.
  void handOver() const { m_owner.store(0, std::memory_order_relaxed); }
  void takeOver() const { own(); }

  // Whether the calling thread holds it.
  bool isHeldHere() const { return heldHere(); }

  // A use of the guarded data without the lock, while a queued run holds it, is counted, so that the run
  // waits for the uses under way before it starts to change the data. A use that waits for the lock stops
  // counting as it starts to wait: it reads nothing more until the lock is let go.
  void beginUnlockedUse() const {
    t_unlockedUse = this;
    m_unlockedUses.fetch_add(1);
  }
  void endUnlockedUse() const {
    if (t_unlockedUse != this) return;
    t_unlockedUse = nullptr;
    if (m_unlockedUses.fetch_sub(1) == 1) m_unlockedUses.notify_all();
  }
  void awaitUnlockedUses() const {
    for (uint32_t uses = m_unlockedUses.load(); uses != 0; uses = m_unlockedUses.load())
      m_unlockedUses.wait(uses);
  }

  // While a thread has asked it, a wait of that thread for this lock is refused: `enterCriticalSection`
  // throws `Refused` instead, having changed nothing. For a use whose wait would never end.
  struct Refused {};
  void refuseWaitsHere() const { t_refusedWait = this; }
  void allowWaitsHere() const {
    if (t_refusedWait == this) t_refusedWait = nullptr;
  }

  void leaveCriticalSection() const {
    if (--m_depth > 0) return;
    m_owner.store(0, std::memory_order_relaxed);
    if (m_state.exchange(Free) == Awaited) m_state.notify_one();
  }

private:
  enum : uint32_t { Free, Held, Awaited };

  // The address of the thread's own control block: distinct for every running thread, and read without a
  // call.
  static uintptr_t thisThread() { return reinterpret_cast<uintptr_t>(__builtin_thread_pointer()); }

  // A thread finds its own name here only while it holds the lock, since only it writes its name.
  bool heldHere() const { return m_owner.load(std::memory_order_relaxed) == thisThread(); }

  void own() const {
    m_owner.store(thisThread(), std::memory_order_relaxed);
    m_depth = 1;
  }

  // Marks the lock as awaited, so that its holder wakes a sleeper when it gives it back. The exchanges are
  // sequentially consistent, as the wait's own count of sleepers needs, which costs nothing more on x86.
  void waitForIt() const {
    if (t_refusedWait == this) [[unlikely]]
      throw Refused{};
    endUnlockedUse();
    while (m_state.exchange(Awaited) != Free) m_state.wait(Awaited, std::memory_order_relaxed);
  }

  mutable std::atomic<uint32_t> m_state = Free;
  mutable std::atomic<uintptr_t> m_owner = 0;
  mutable unsigned m_depth = 0;  // Only its holder reads and writes it.
  mutable std::atomic<uint32_t> m_unlockedUses = 0;
  static inline thread_local const QuorvanCritSec* t_unlockedUse = nullptr;
  static inline thread_local const QuorvanCritSec* t_refusedWait = nullptr;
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
