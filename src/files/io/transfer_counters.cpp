#include "files/io/transfer_counters.h"

#include "platform/clock.h"

namespace quorvan {

void TransferCounters::resetProgressCounters(uint64_t expectedTotal) {
  m_startMs = platform::monotonicMs();
  m_expectedTotal = expectedTotal;
  m_total = 0;
  m_bytesPerSecond = 0;
}

void TransferCounters::add(uint64_t count) {
  const uint64_t total = m_total += count;
  const uint64_t elapsedMs = platform::monotonicMs() - m_startMs;
  if (elapsedMs > 0) m_bytesPerSecond = total * 1000 / elapsedMs;
}

uint64_t TransferCounters::percentDone() const {
  const uint64_t expected = m_expectedTotal;
  return expected == 0 ? 0 : m_total * 100 / expected;
}

}  // namespace quorvan
