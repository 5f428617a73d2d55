#include "net/socket/performance_mon.h"

#include <algorithm>

#include "platform/clock.h"
#include "runtime/progress_event.h"
#include "runtime/progress_monitor.h"

namespace quorvan {
namespace {

constexpr uint64_t minEventIntervalMs = 400;

uint64_t rateOf(uint64_t bytes, uint64_t milliseconds) {
  return bytes * 1000 / std::max<uint64_t>(milliseconds, 1);
}

void fireRateEvent(Direction direction, int64_t bytes, uint32_t rate, ProgressMonitor& monitor) {
  if (direction == Direction::Send) {
    monitor.getProgressEvent()->SendRate(bytes, rate);
    monitor.progressInfoInt64("SendByteCount", bytes);
    monitor.progressInfoInt64("SendBytesPerSec", rate);
  } else {
    monitor.getProgressEvent()->ReceiveRate(bytes, rate);
    monitor.progressInfoInt64("RcvByteCount", bytes);
    monitor.progressInfoInt64("RcvBytesPerSec", rate);
  }
}

}  // namespace

PerformanceMon::PerformanceMon(Direction direction)
    : m_direction{direction}, m_accounts{platform::monotonicMs()} {}

void PerformanceMon::beginPerformanceChunk() {
  const std::lock_guard lock{m_mutex};
  m_accounts.chunkStartMs = platform::monotonicMs();
  m_accounts.lastEventMs = 0;
}

void PerformanceMon::addBytes(uint64_t count, ProgressMonitor* monitor) {
  {
    const std::lock_guard lock{m_mutex};
    m_accounts.bytes += count;
  }
  checkFireEvent(false, monitor);
}

void PerformanceMon::endPerformanceChunk(ProgressMonitor* monitor) {
  checkFireEvent(true, monitor);

  const std::lock_guard lock{m_mutex};
  const uint64_t now = platform::monotonicMs();
  m_accounts.earlierChunksMs += now - m_accounts.chunkStartMs;
  m_accounts.chunkStartMs = now;
}

void PerformanceMon::forcePerfUpdate(ProgressMonitor* monitor) {
  checkFireEvent(true, monitor);
}

void PerformanceMon::resetPerformanceMon() {
  const std::lock_guard lock{m_mutex};
  m_accounts = {platform::monotonicMs()};
}

uint64_t PerformanceMon::computeRate() const {
  const std::lock_guard lock{m_mutex};
  return rateOf(m_accounts.bytes,
                m_accounts.earlierChunksMs + platform::monotonicMs() - m_accounts.chunkStartMs);
}

void PerformanceMon::checkFireEvent(bool forced, ProgressMonitor* monitor) {
  if (!monitor || !monitor->getProgressEvent()) return;

  std::unique_lock lock{m_mutex};
  const uint64_t now = platform::monotonicMs();
  if (!forced && (now - m_accounts.lastEventMs < minEventIntervalMs || now == m_accounts.chunkStartMs))
    return;
  m_accounts.lastEventMs = now;

  const uint64_t bytes = m_accounts.bytes;
  const uint64_t rate = rateOf(bytes, m_accounts.earlierChunksMs + now - m_accounts.chunkStartMs);
  if (rate > UINT32_MAX || (bytes == m_accounts.reportedBytes && rate == m_accounts.reportedRate)) return;
  m_accounts.reportedBytes = bytes;
  m_accounts.reportedRate = rate;

  // The callback may ask for the rate.
  lock.unlock();
  fireRateEvent(m_direction, static_cast<int64_t>(bytes), static_cast<uint32_t>(rate), *monitor);
}

}  // namespace quorvan
