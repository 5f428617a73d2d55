#pragma once

#include <cstddef>
#include <cstdint>

#include "core/atomic_value.h"

namespace quorvan {

class LogBase;
class SocketParams;

// Holds one direction of a transfer to a rate. Bytes that were moved are a debt of time, which is slept off
// before the next ones move; so the first bytes after a pause are never delayed.
class BandwidthThrottle {
public:
  // From any thread. 0 or less sets no limit.
  void setRate(int bytesPerSec) { m_rate = bytesPerSec; }

  // How much of `wanted` should move in one step, for the flow to be even.
  size_t stepSize(size_t wanted) const;

  // Sleeps off the debt. False when the application aborted meanwhile.
  [[nodiscard]] bool throttle(SocketParams& sp, LogBase& log);

  void charge(size_t count);

private:
  AtomicValue<int> m_rate;
  int m_chargedRate = 0;
  uint64_t m_paidOffUs = 0;  // on the monotonic clock
};

}  // namespace quorvan
