#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "files/io/io_params.h"

namespace quorvan {

enum class WaitResult { Ready, TimedOut, Aborted };

// Waits for `isReady`, which `changed` announces, and meanwhile asks whether the application wants to abort.
// The lock is released for that, because the application's callback may use the same object.
template <class Condition>
WaitResult waitAbortably(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                         uint32_t timeoutMs, Condition isReady, _qvIoParams& io, LogBase& log) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds abortCheckInterval{10};

  if (isReady()) return WaitResult::Ready;

  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds{timeoutMs};
  while (!changed.wait_until(lock, std::min(deadline, Clock::now() + abortCheckInterval), isReady)) {
    lock.unlock();
    const bool aborted = io.abortCheck(log);
    lock.lock();

    if (aborted) return WaitResult::Aborted;
    if (Clock::now() >= deadline && !isReady()) return WaitResult::TimedOut;
  }
  return WaitResult::Ready;
}

}  // namespace quorvan
